// Checkpoints of shapes that Entire never writes but git can store, built by
// hand: both readers (one git call per read, and the report's batch reader)
// give the same record for each, and the single-commit commands say what is
// true about them.
#include "entire/entire_fixture.hpp"
#include "support/run_torvan.hpp"
#include "torvan_precommit/agents/entire/stores/held_bounds.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

namespace entire_test {
namespace {

using torvan_test::run_torvan;

// FOLDER is this id split after its second character, and both must change together. A ref for a
// single checkpoint is filed under the last two characters instead, here 56.
const std::string ID = "ab12cd34ef56";
const std::string FOLDER = "ab/12cd34ef56/";
// One transcript line with a single Bash call, so a reading that takes it in counts exactly one
// tool.
const std::string LINE =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{}}]}})";

// Session metadata with a model and uncached input alone. The model's name lets a test tell which
// session or which copy was read.
std::string session(const std::string& model, int input) {
    return R"({"model": ")" + model + R"(", "session_id": "s", "token_usage": {"input_tokens": )" +
           std::to_string(input) + "}}";
}

// Lists the sessions in the order given and carries no token usage of its own. The paths are tied
// to FOLDER, so checkpoints with other ids need a manifest written by hand.
std::string manifest(const std::vector<std::string>& session_folders) {
    std::string list;
    for (auto folder : session_folders) {
        // A line break in a JSON string is written as an escape.
        for (auto at = folder.find('\n'); at != std::string::npos; at = folder.find('\n', at)) {
            // The replacement is a backslash and the letter n, with no line break in it, so the
            // search can go on from the same place without finding it again.
            folder.replace(at, 1, "\\n");
        }
        // Folder names other than line breaks go in unescaped, so they must hold no quote or
        // backslash.
        list += std::string(list.empty() ? "" : ",") + R"({"metadata": "/)" + FOLDER + folder +
                R"(/metadata.json", "transcript": "/)" + FOLDER + folder + R"(/full.jsonl"})";
    }
    return R"({"cli_version": "0.8.1", "sessions": [)" + list + "]}";
}

// The record `agent report` gives the newest commit, and what `agent telemetry`
// prints for it (null when it prints none).
std::pair<Json, Json> both_records(const CheckpointRepo& repo) {
    // Takes the path of the batch reader; -n 1 limits it to the newest commit, the one the single
    // command below reads as well.
    const auto report = run_torvan(
        {"agent", "report", "-n", "1", "--format", "jsonl", "--no-progress"}, repo.path());
    EXPECT_EQ(report.exit_status, 0) << report.err;
    const auto line = torvan_precommit::util::parse_json(report.out);
    EXPECT_TRUE(line) << report.out;
    const auto single = run_torvan({"agent", "telemetry"}, repo.path());
    // A failure is no test error here, since some shapes have no record. It becomes null, to be
    // compared with the report's null.
    const auto record = single.exit_status == 0 ? Json::parse(single.out) : Json();
    return {line ? (*line)["record"] : Json(), record};
}

// GoogleTest uses name as part of the test's name, so it may hold just letters, digits and
// underscores. build must store its checkpoint under ID, the one the test's commit names.
struct ShapeCase {
    std::string name;
    std::function<void(const CheckpointRepo&)> build;
    bool has_record;
    std::string model;  // of the record, when there is one
};

class HostileShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(HostileShapes, BothReadersGiveTheSameRecord) {
    CheckpointRepo repo;
    GetParam().build(repo);
    repo.commit_for(ID);
    const auto [from_report, from_telemetry] = both_records(repo);
    EXPECT_EQ(from_report, from_telemetry);
    // Two nulls are equal too, so agreement alone would pass if both readers failed. This says
    // whether a record has to be there.
    EXPECT_EQ(!from_telemetry.is_null(), GetParam().has_record) << from_telemetry;
    if (GetParam().has_record) {
        EXPECT_EQ(from_telemetry["model"], GetParam().model);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileShapes,
    testing::Values(
        ShapeCase{"a_folder_with_a_line_break",
                  [](const CheckpointRepo& repo) {
                      // The odd folder lies beside the session and is not in the manifest. Git
                      // quotes a path with a line break unless asked for NUL-separated output, so
                      // a listing read line by line would go astray here.
                      repo.checkpoints({{FOLDER + "metadata.json", manifest({"0"})},
                                        {FOLDER + "0/metadata.json", session("m-zero", 5)},
                                        {FOLDER + "0/full.jsonl", LINE},
                                        {FOLDER + "notes\nold/x.txt", "x"}});
                  },
                  true, "m-zero"},
        ShapeCase{"a_session_folder_with_a_line_break",
                  [](const CheckpointRepo& repo) {
                      // The session whose folder has the line break is listed first and supplies
                      // the record's model. Were it lost, m-zero would show instead.
                      repo.checkpoints({{FOLDER + "metadata.json", manifest({"s\n1", "0"})},
                                        {FOLDER + "s\n1/metadata.json", session("m-break", 5)},
                                        {FOLDER + "s\n1/full.jsonl", LINE},
                                        {FOLDER + "0/metadata.json", session("m-zero", 5)},
                                        {FOLDER + "0/full.jsonl", LINE}});
                  },
                  true, "m-break"},
        ShapeCase{"chunks_after_a_gap_and_a_folder",
                  [](const CheckpointRepo& repo) {
                      // Chunk 001 is a folder, 002 is absent and 003 is a file. The test asks that
                      // both readers draw the same line, whatever they count beyond it.
                      repo.checkpoints({{FOLDER + "metadata.json", manifest({"0"})},
                                        {FOLDER + "0/metadata.json", session("m", 0)},
                                        {FOLDER + "0/full.jsonl", LINE},
                                        {FOLDER + "0/full.jsonl.001/x", LINE},
                                        {FOLDER + "0/full.jsonl.003",
                                         R"({"type":"tool_use","name":"mcp__torvan__sync"})"}});
                  },
                  true, "m"},
        ShapeCase{"a_stale_local_branch",
                  [](const CheckpointRepo& repo) {
                      // The local branch exists but holds another checkpoint, so a reader that
                      // stopped there would find nothing. The model m-origin proves that origin's
                      // copy was read.
                      repo.checkpoints({{"zz/other/metadata.json", "{}"}});
                      repo.ref("refs/remotes/origin/entire/checkpoints/v1",
                               {{FOLDER + "metadata.json", manifest({"0"})},
                                {FOLDER + "0/metadata.json", session("m-origin", 7)},
                                {FOLDER + "0/full.jsonl", LINE}});
                  },
                  true, "m-origin"},
        ShapeCase{"a_ref_at_a_blob",
                  [](const CheckpointRepo& repo) {
                      // The ref exists under the right name but leads to no commit or tree, so
                      // neither reader may make a record of it.
                      repo.repo.git({"update-ref", "refs/entire/checkpoints/56/" + ID,
                                     repo.repo.blob("not a checkpoint")});
                  },
                  false, ""}),
    [](const auto& test_info) { return test_info.param.name; });

// A tree that names the same sub-tree twice at every level: a few dozen
// objects whose listing would hold 2^depth files.
std::string doubled_tree(const torvan_test::GitRepo& repo, int depth) {
    auto tree = repo.tree({{"leaf", "x"}});
    // Each round doubles the paths and adds one object: after 18 rounds 18 trees and their leaf
    // tree stand for 2^18 = 262,144 files.
    for (int level = 0; level < depth; ++level) {
        std::string listing = "040000 tree " + tree + "\ta\n040000 tree " + tree + "\tb\n";
        // Kept inside .git, where it does not show up as a file of the working tree.
        const auto file = repo.path() / ".git" / "doubled-listing";
        {
            // Written and closed before git mktree reads it, so no part of the listing is still in
            // a buffer.
            std::FILE* out = std::fopen(file.c_str(), "w");
            std::fputs(listing.c_str(), out);
            std::fclose(out);
        }
        tree =
            torvan_test::run_command({"sh", "-c", "git mktree < .git/doubled-listing"}, repo.path())
                .out;
        // The id goes into the middle of the next listing's lines, where a line break would spoil
        // the format.
        while (!tree.empty() && tree.back() == '\n') {
            tree.pop_back();
        }
    }
    return tree;
}

TEST(HostileShapesTooLarge, ADoubledTreeIsTooLargeToListInBothReaders) {
    CheckpointRepo repo;
    repo.checkpoints({{FOLDER + "metadata.json", manifest({"0"})},
                      {FOLDER + "0/metadata.json", session("m", 5)},
                      {FOLDER + "0/full.jsonl", LINE}});
    // Graft the doubled tree in as the checkpoint's folder x.
    const auto tree = doubled_tree(repo.repo, 18);
    // Git objects cannot be changed in place, so grafting one folder in means rebuilding each tree
    // above it: the checkpoint's folder, the outer folder ab and the root.
    const auto branch = "refs/heads/" + std::string(entire::CHECKPOINT_BRANCH);
    const auto folder = repo.repo.git({"rev-parse", branch + ":ab/12cd34ef56"});
    const auto run_mktree = [&](const std::string& listing) {
        const auto file = repo.path() / ".git" / "graft-listing";
        std::FILE* out = std::fopen(file.c_str(), "w");
        std::fputs(listing.c_str(), out);
        std::fclose(out);
        auto id =
            torvan_test::run_command({"sh", "-c", "git mktree < .git/graft-listing"}, repo.path())
                .out;
        id.pop_back();
        return id;
    };
    // The existing entries are kept and x is added, so manifest and session stay readable and size
    // alone is at fault. The helper strips the final line break of ls-tree, hence the one put in
    // before the new entry.
    const auto new_folder =
        run_mktree(repo.repo.git({"ls-tree", folder}) + "\n040000 tree " + tree + "\tx\n");
    const auto shard = run_mktree("040000 tree " + new_folder + "\t12cd34ef56\n");
    const auto root = run_mktree("040000 tree " + shard + "\tab\n");
    // The new trees count for nothing until the branch points at a commit that holds them.
    repo.repo.git({"update-ref", branch, repo.repo.commit(root, "Checkpoint")});
    repo.commit_for(ID);

    // The single command names the cause, while the report states the reason "unreadable" and
    // still prints its line.
    const auto single = run_torvan({"agent", "telemetry"}, repo.path());
    EXPECT_EQ(single.exit_status, 1);
    EXPECT_NE(single.err.find("checkpoint " + ID +
                              " could not be read: checkpoint too large to "
                              "list in the branch entire/checkpoints/v1"),
              std::string::npos)
        << single.err;
    const auto report = run_torvan(
        {"agent", "report", "-n", "1", "--format", "jsonl", "--no-progress"}, repo.path());
    const auto line = torvan_precommit::util::parse_json(report.out);
    ASSERT_TRUE(line) << report.out << report.err;
    EXPECT_EQ((*line)["reason"], "unreadable");
}

// A transcript line or document past the bound of what a reading holds whole
// makes its checkpoint unreadable with a reason that says so, in the single
// commit's command and in the report, which goes on with the others.
TEST(HostileShapesTooLarge, ALineOrDocumentPastTheBoundIsUnreadableAndTheReportGoesOn) {
    // One byte over, the smallest size that must be refused.
    const std::size_t past = entire::detail::MAX_TRANSCRIPT_LINE + 1;
    // A document spread over many lines, so that the bound for a whole document is met and not the
    // one for a line.
    std::string document = "{\n  \"sessionId\": \"s\",\n  \"messages\": [\n";
    // Each round adds one line of a little over 1 MiB, far below the bound for a line, until the
    // total has passed the bound for a document.
    while (document.size() <= entire::detail::MAX_TRANSCRIPT_DOCUMENT) {
        document += R"(    {"content": ")" + std::string(1 << 20, 'g') + "\"},\n";
    }
    // Ends the JSON properly, so its size is all that can be held against it.
    document += R"(    {"toolCalls": [{"name": "run_shell_command"}]})"
                "\n  ]\n}\n";
    // An empty reason marks the checkpoint that must be readable.
    struct Case {
        std::string id;
        std::string transcript;
        std::string reason;
    };
    // The first has no line break at all. In the second a good line follows the long one, and
    // still the checkpoint is refused whole and not counted in part. The last is the ordinary one
    // that has to survive its neighbours.
    const std::vector<Case> cases = {
        {"aa0001", std::string(past, 'x'), "a transcript line is larger than 64 MiB"},
        {"aa0002", "{\"type\": \"" + std::string(past, 'x') + "\n" + LINE + "\n",
         "a transcript line is larger than 64 MiB"},
        {"aa0003", document, "a transcript document is larger than 64 MiB"},
        {"aa0004", LINE + "\n", ""},
    };
    CheckpointRepo repo;
    FileTree files;
    std::map<std::string, std::string> commits;
    for (const auto& c : cases) {
        const auto folder = c.id.substr(0, 2) + "/" + c.id.substr(2) + "/";
        // Written out here because manifest() is bound to the folder of ID.
        files[folder + "metadata.json"] =
            R"({"cli_version": "0.8.1", "sessions": [{"metadata": "/)" + folder +
            R"(0/metadata.json", "transcript": "/)" + folder + R"(0/full.jsonl"}]})";
        files[folder + "0/metadata.json"] = session("m", 5);
        files[folder + "0/full.jsonl"] = c.transcript;
    }
    repo.checkpoints(files);
    for (const auto& c : cases) {
        commits[c.id] = repo.commit_for(c.id);
    }

    // Three checkpoints that cannot be read do not make the report fail: it exits with 0 and has a
    // line for each commit.
    const auto report =
        run_torvan({"agent", "report", "--format", "jsonl", "--no-progress"}, repo.path());
    EXPECT_EQ(report.exit_status, 0) << report.err;
    std::map<std::string, Json> lines;
    std::istringstream out(report.out);
    for (std::string text; std::getline(out, text);) {
        const auto line = torvan_precommit::util::parse_json(text);
        ASSERT_TRUE(line) << text;
        // Keyed by checkpoint id, so the order of the report's lines does not matter below.
        lines[(*line)["checkpoint_id"].get<std::string>()] = *line;
    }
    for (const auto& c : cases) {
        const auto single = run_torvan({"agent", "telemetry", commits[c.id]}, repo.path());
        if (c.reason.empty()) {
            EXPECT_EQ(single.exit_status, 0) << single.err;
            // One Bash call from the one transcript line, proof that the good checkpoint was
            // really read.
            EXPECT_EQ(lines[c.id]["record"]["tool_breakdown"], Json::parse(R"({"Bash": 1})"));
            continue;
        }
        EXPECT_EQ(single.exit_status, 1) << c.id;
        EXPECT_NE(single.err.find("checkpoint " + c.id + " could not be read: " + c.reason),
                  std::string::npos)
            << single.err;
        EXPECT_EQ(lines[c.id]["reason"], "unreadable") << lines[c.id];
    }
}

// A reading that runs out of memory makes the checkpoint unreadable with that
// reason: never read as another format (a document that found no room is not
// a text that is no document), and never kept in the cache, so a later run
// with room reads it whole. Only torvan runs under the limit; its git does not.
TEST(HostileShapesTooLarge, AWantOfMemoryMakesTheCheckpointUnreadableAndIsNeverCached) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer maps its shadow memory beyond any address-space limit";
#endif
    // A document within the bound, whose reading needs more than the limit.
    std::string document = "{\n  \"sessionId\": \"s\",\n  \"messages\": [\n";
    const std::string message = R"(    {"content": ")" + std::string(1000, 'g') + "\"},\n";
    // Stops at about 60 million bytes, under the 64 MiB (67,108,864 bytes) bound for a document,
    // so that memory and not the bound ends the reading.
    while (document.size() < 60'000'000) {
        document += message;
    }
    document += R"(    {"toolCalls": [{"name": "run_shell_command"}]})"
                "\n  ]\n}\n";
    CheckpointRepo repo;
    repo.checkpoints({{FOLDER + "metadata.json", manifest({"0"})},
                      {FOLDER + "0/metadata.json", session("m", 5)},
                      {FOLDER + "0/full.jsonl", document}});
    const auto commit = repo.commit_for(ID);
    // A cache of the test's own, shared by all three runs through env. Had a limited run stored
    // its failure, the last run would pick it up.
    const torvan_test::TempDir cache_home;
    std::filesystem::create_directory(cache_home.path() / "cache");
    std::filesystem::permissions(cache_home.path() / "cache", std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"XDG_CACHE_HOME=" +
                                          (cache_home.path() / "cache").string()};
    // A child process inherits the limits of its parent, so git would run under torvan's. This
    // wrapper lifts them again before it starts the real git.
    const FakeGit unlimited_git("exec prlimit --as=unlimited " + FakeGit::real_git() + " \"$@\"");
    const auto limited = [&](std::vector<std::string> args) {
        // 83886080 bytes are 80 MiB of address space. Just the soft limit is lowered; the hard one
        // stays unlimited, and that is what allows the git wrapper to raise its own again.
        args.insert(args.begin(), {"prlimit", "--as=83886080:unlimited", TORVAN_BINARY_PATH});
        return torvan_test::run_command(args, repo.path(), env);
    };

    // One job, because each further thread would claim address space of its own and blur what the
    // limit tests.
    const auto report =
        limited({"agent", "report", "-j", "1", "--format", "jsonl", "--no-progress", "--no-cost"});
    EXPECT_EQ(report.exit_status, 0) << report.err;
    const auto line = torvan_precommit::util::parse_json(report.out);
    ASSERT_TRUE(line) << report.out << report.err;
    // Running short of memory is a matter of this checkpoint alone: the run itself has ended with
    // 0.
    EXPECT_EQ((*line)["reason"], "unreadable") << *line;
    const auto single = limited({"agent", "telemetry", commit});
    EXPECT_EQ(single.exit_status, 1);
    EXPECT_NE(
        single.err.find("checkpoint " + ID + " could not be read: out of memory while reading it"),
        std::string::npos)
        << single.err;

    // The same command and the same cache, without the limit.
    const auto roomy = run_torvan(
        {"agent", "report", "-j", "1", "--format", "jsonl", "--no-progress", "--no-cost"},
        repo.path(), env);
    const auto read = torvan_precommit::util::parse_json(roomy.out);
    ASSERT_TRUE(read) << roomy.out << roomy.err;
    // The call stands at the very end of the document, so counting it shows that the reading
    // reached the end.
    EXPECT_EQ((*read)["record"]["tool_breakdown"], Json::parse(R"({"run_shell_command": 1})"))
        << *read;
    EXPECT_EQ((*read)["part"]["sessions"][0]["agent"], "Gemini CLI");
}

// A commit with two trailers has no single record. Each output form has to say so in its own way
// without calling it a failure to read.
TEST(SeveralTrailers, EveryFormSaysTheSameAndTheCommandsListTheCheckpoints) {
    CheckpointRepo repo;
    // The first manifest lists no sessions although folder 0 holds one, and the second checkpoint
    // has just a usage, so the two are unlike in shape as well.
    repo.checkpoints({{"aa/0001/metadata.json", manifest({})},
                      {"aa/0001/0/metadata.json", session("m", 3)},
                      {"bb/0002/metadata.json", R"({"token_usage": {"input_tokens": 4}})"}});
    const auto commit =
        repo.commit("Squash\n\nEntire-Checkpoint: aa0001\nEntire-Checkpoint: bb0002\n");

    const auto single = run_torvan({"agent", "telemetry"}, repo.path());
    // The command refuses to choose one of the two; it names both and points to the report, which
    // can read each.
    EXPECT_EQ(single.exit_status, 1);
    EXPECT_NE(single.err.find("No agent telemetry for commit HEAD: the commit names several "
                              "checkpoints, each in an Entire-Checkpoint trailer: aa0001, bb0002.\n"
                              "There is no single record for such a commit; torvan agent report "
                              "-n 1 HEAD reads each checkpoint"),
              std::string::npos)
        << single.err;

    const auto jsonl =
        run_torvan({"agent", "report", "--format", "jsonl", "--no-progress"}, repo.path());
    const auto line = torvan_precommit::util::parse_json(jsonl.out);
    ASSERT_TRUE(line) << jsonl.out;
    // Both the record and the reason are null: nothing went wrong, and the records stand one by
    // one under "checkpoints".
    EXPECT_TRUE((*line)["record"].is_null());
    EXPECT_TRUE((*line)["reason"].is_null()) << *line;
    EXPECT_FALSE((*line)["checkpoints"][1]["record"].is_null());
    const auto csv =
        run_torvan({"agent", "report", "--format", "csv", "--no-progress"}, repo.path());
    EXPECT_NE(csv.out.find(commit + ","), std::string::npos) << csv.out;
    // The ids share one CSV field, joined by a semicolon since the comma separates fields.
    EXPECT_NE(csv.out.find(",aa0001;bb0002,,,m"), std::string::npos) << csv.out;
    const auto table = run_torvan({"agent", "report", "--commits", "--no-progress"}, repo.path());
    EXPECT_EQ(table.out.find("not stored here"), std::string::npos) << table.out;

    const auto doctor = run_torvan({"agent", "doctor"}, repo.path());
    // Doctor goes through the trailers one at a time and says for each where its checkpoint was
    // found.
    for (const std::string_view text :
         {"  trailers Entire-Checkpoint: aa0001, bb0002\n", "  checkpoint aa0001:\n",
          "    found in the branch entire/checkpoints/v1, folder aa/0001\n",
          "  checkpoint bb0002:\n", "    record: 4 input tokens"}) {
        EXPECT_NE(doctor.out.find(text), std::string::npos) << text << doctor.out;
    }
}

}  // namespace
}  // namespace entire_test

namespace entire_test {
namespace {

// One repository with several oddities at once; doctor is then asked about two commits and a name
// that does not exist, and must report each oddity as it is.
TEST(DoctorSaysWhatIsTrue, MergesStaleBranchesRefsAtBlobsGapsAndBadRevisions) {
    CheckpointRepo repo;
    repo.checkpoints({{"aa/0001/metadata.json", R"({"cli_version": "0.5.0"})"}});
    // Origin's copy, older than the local tip, holds a checkpoint the local
    // branch lacks.
    repo.ref("refs/remotes/origin/entire/checkpoints/v1",
             {{"cc/0003/metadata.json", R"({"token_usage": {"input_tokens": 2}})"}});
    // The branch tip is a merge that brings checkpoint bb0002, whose
    // transcript lacks its first chunk.
    const auto branch = "refs/heads/" + std::string(entire::CHECKPOINT_BRANCH);
    const auto tip = repo.repo.git({"rev-parse", branch});
    // A second parent with a tree of its own, which makes the new tip a true merge.
    const auto side = repo.repo.commit(repo.repo.tree({{"zz/0009/metadata.json", "{}"}}), "Side");
    // bb0002 is in neither parent, so it enters with the merge commit itself, and doctor must
    // still find it as the newest. Its chunks go from full.jsonl straight to 002, which leaves 001
    // as the one to report missing.
    const auto merged =
        repo.repo.tree({{"aa/0001/metadata.json", R"({"cli_version": "0.5.0"})"},
                        {"bb/0002/metadata.json",
                         R"({"cli_version": "0.7.0", "token_usage": {"input_tokens": 1}})"},
                        {"bb/0002/0/full.jsonl", LINE},
                        {"bb/0002/0/full.jsonl.002", LINE}});
    repo.repo.git({"update-ref", branch, repo.repo.commit(merged, "Merge", {tip, side})});
    // The odd ref belongs to a checkpoint that no commit here names, yet it is reported.
    repo.repo.git({"update-ref", "refs/entire/checkpoints/56/" + ID, repo.repo.blob("x")});
    const auto gap = repo.commit_for("bb0002");
    // cc0003 lies in origin's copy alone.
    const auto stale = repo.commit_for("cc0003");

    auto run = run_torvan({"agent", "doctor", gap}, repo.path());
    for (const std::string_view text :
         {"  newest checkpoint: bb0002 in the branch entire/checkpoints/v1, written by Entire CLI "
          "0.7.0\n",
          "  the ref refs/entire/checkpoints/56/ab12cd34ef56 is there but points at a blob, which "
          "cannot be read as a checkpoint\n",
          "  Entire transcript bb/0002/0/full.jsonl is missing full.jsonl.001 (the chunks go on "
          "with full.jsonl.002): the telemetry lacks what it held\n"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << run.out;
    }
    run = run_torvan({"agent", "doctor", stale}, repo.path());
    // A checkpoint found in origin's copy counts as found, so the status is 0 although the local
    // branch is behind.
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_NE(run.out.find("  found in origin's branch refs/remotes/origin/entire/checkpoints/v1, "
                           "folder cc/0003\n  the local branch entire/checkpoints/v1 lacks it: "
                           "the local branch is behind origin's, which was read instead\n"),
              std::string::npos)
        << run.out;
    run = run_torvan({"agent", "doctor", "no-such-rev"}, repo.path());
    EXPECT_EQ(run.exit_status, 1);
    // Doctor answers on stdout in its own words; git's "fatal" message must not show through
    // there.
    EXPECT_NE(run.out.find("no-such-rev names no commit in this repository."), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("fatal"), std::string::npos) << run.out;
}

TEST(DoctorSaysWhatIsTrue, AfterACloneNoFetchOfTheBranchItReadsAlready) {
    // dd0004 is named by a commit but stored nowhere, not even in the origin, so the clone cannot
    // find it.
    CheckpointRepo origin;
    origin.checkpoints({{"aa/0001/metadata.json", R"({"token_usage": {"input_tokens": 1}})"}});
    origin.commit_for("dd0004");
    torvan_test::TempDir parent;
    const auto clone = parent.path() / "clone";
    // A clone makes a local branch for the origin's HEAD alone. The checkpoint branch arrives just
    // as refs/remotes/origin/entire/checkpoints/v1, and that is the copy doctor has to consult.
    torvan_test::run_command({"git", "clone", "-q", origin.path().string(), clone.string()}, "/",
                             torvan_test::GitRepo::fixed_env());
    const auto run = run_torvan({"agent", "doctor"}, clone);
    EXPECT_EQ(run.exit_status, 1);
    // dd0004 is no id Entire keeps in a ref of its own: the branch is all.
    EXPECT_NE(run.out.find("  It is not on origin either, as last fetched: origin's copy of the "
                           "branch entire/checkpoints/v1 (refs/remotes/origin/entire/checkpoints/"
                           "v1) here lacks it; git fetch origin brings it if it was pushed "
                           "since.\n"),
              std::string::npos)
        << run.out;
    // Advice to fetch the branch by name would be idle, as its copy is already here and has been
    // searched.
    EXPECT_EQ(run.out.find("git fetch origin entire/checkpoints/v1:"), std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace entire_test
