// `torvan agent report` run as a user would, on repositories built here and on
// the real sample bundle: every per-commit record equals what
// `torvan agent telemetry` prints for that commit.
#include "entire/entire_fixture.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/json.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace entire_test {
namespace {

using torvan_test::run_torvan;
namespace report = entire::report;

std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        auto parsed = torvan_precommit::util::parse_json(line);
        EXPECT_TRUE(parsed) << line;
        if (parsed) {
            lines.push_back(std::move(*parsed));
        }
    }
    return lines;
}

std::vector<std::string> rev_list(const torvan_test::GitRepo& repo, const std::string& range) {
    std::vector<std::string> hashes;
    std::istringstream in(repo.git({"rev-list", range}));
    for (std::string line; std::getline(in, line);) {
        hashes.push_back(line);
    }
    return hashes;
}

// Each line's record is exactly the output of `agent telemetry` for its commit,
// and a commit without one is one that `agent telemetry` refuses.
void expect_records_match_telemetry(const std::filesystem::path& repo,
                                    const std::vector<Json>& lines) {
    for (const auto& line : lines) {
        const auto hash = line["commit"].get<std::string>();
        const auto single = run_torvan({"agent", "telemetry", hash}, repo);
        if (line["record"].is_null()) {
            EXPECT_EQ(single.exit_status, 1) << hash << "\n" << single.out;
            EXPECT_EQ(single.out, "");
        } else {
            ASSERT_EQ(single.exit_status, 0) << hash << "\n" << single.err;
            EXPECT_EQ(line["record"], Json::parse(single.out)) << hash;
        }
    }
}

const std::string TRANSCRIPT =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list --json"}},{"type":"tool_use","name":"Read"}]}})"
    "\n";

std::string manifest(const std::string& folder, int sessions, int input, int api) {
    std::string list;
    for (int s = 0; s < sessions; ++s) {
        list += std::string(s ? "," : "") + R"({"metadata": "/)" + folder + "/" +
                std::to_string(s) + R"(/metadata.json", "transcript": "/)" + folder + "/" +
                std::to_string(s) + R"(/full.jsonl"})";
    }
    return R"({"cli_version": "0.8.1", "files_touched": ["a.cpp"], "sessions": [)" + list +
           R"(], "token_usage": {"input_tokens": )" + std::to_string(input) +
           R"(, "output_tokens": 5, "api_call_count": )" + std::to_string(api) +
           R"(}, "initial_attribution": {"agent_lines": 3, "human_added": 1, "agent_percentage": 75.0}})";
}

// A history of every kind of commit the report meets.
class GeneratedHistory : public testing::Test {
  protected:
    void SetUp() override {
        FileTree files;
        const auto add_checkpoint = [&](const std::string& id, int sessions, int input,
                                        const std::string& model) {
            const auto folder = id.substr(0, 2) + "/" + id.substr(2);
            files[folder + "/metadata.json"] = manifest(folder, sessions, input, sessions + 1);
            for (int s = 0; s < sessions; ++s) {
                const auto session = folder + "/" + std::to_string(s);
                files[session + "/metadata.json"] =
                    model.empty() ? R"({"session_id": "s"})"
                                  : R"({"model": ")" + model + R"(", "session_id": "s"})";
                files[session + "/full.jsonl"] = TRANSCRIPT;
            }
        };
        add_checkpoint("a1b2c3d4e5f6", 1, 100, "claude-opus-4-6");
        add_checkpoint("b2c3d4e5f6a1", 3, 200, "gpt-5.5");
        add_checkpoint("c3d4e5f6a1b2", 2, 300, "");
        add_checkpoint("d4e5f6a1b2c3", 1, 400, "claude-opus-4-6");
        add_checkpoint("e5f6a1b2c3d4", 1, 500, "claude-opus-4-6");
        // Older layout: no manifest, one session folder.
        files["f6/a1b2c3d4e5/0/metadata.json"] =
            R"({"model": "old", "token_usage": {"input_tokens": 7, "output_tokens": 1}})";
        files["f6/a1b2c3d4e5/0/full.jsonl"] = TRANSCRIPT;
        // Nothing usable: all counters zero, no product tool.
        files["aa/0000000000/metadata.json"] = R"({"token_usage": {"input_tokens": 0}})";
        repo.checkpoints(files);

        commits.push_back(repo.commit_for("a1b2c3d4e5f6"));
        commits.push_back(repo.commit("Plain commit without a trailer"));
        commits.push_back(repo.commit_for("b2c3d4e5f6a1"));
        commits.push_back(repo.commit_for("a1b2c3d4e5f6"));  // an amend: shares the id
        commits.push_back(repo.commit_for("c3d4e5f6a1b2"));
        // A squash merge keeping both ids as trailers.
        commits.push_back(repo.commit(
            "Squash\n\nEntire-Checkpoint: d4e5f6a1b2c3\nEntire-Checkpoint: e5f6a1b2c3d4\n"));
        // An id in the body, outside the trailer block: not a trailer.
        commits.push_back(
            repo.commit("Body\n\nEntire-Checkpoint: d4e5f6a1b2c3\n\nsomething after\n"));
        commits.push_back(repo.commit_for("f6a1b2c3d4e5"));
        commits.push_back(repo.commit_for("0123456789ab"));  // not stored here
        commits.push_back(repo.commit_for("aa0000000000"));
    }

    CheckpointRepo repo;
    std::vector<std::string> commits;  // oldest first
};

// One Claude Code session stored in four checkpoints: each full.jsonl is the
// whole session so far, and checkpoint_transcript_start says where the
// checkpoint's own part begins.
TEST(ReportParts, ASessionInFourCheckpointsCountsEachCallOnce) {
    const auto call = [](const std::string& tool, const std::string& command) {
        return R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":")" +
               tool + R"(","input":{"command":")" + command + R"("}}]}})";
    };
    // Calls added by each checkpoint: 2, 1, 3 and 1 lines (with a text line each).
    const std::vector<std::vector<std::string>> added = {
        {call("Bash", "torvan findings list --json"), call("Read", "")},
        {call("Bash", "ls")},
        {call("Read", ""), call("Edit", ""), call("Bash", "torvan setup /p")},
        {call("Read", "")},
    };
    CheckpointRepo repo;
    std::vector<std::string> so_far;
    const std::vector<std::string> ids = {"a1b2c3d4e5f1", "a1b2c3d4e5f2", "a1b2c3d4e5f3",
                                          "a1b2c3d4e5f4"};
    FileTree files;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto start = so_far.size();
        so_far.emplace_back(R"({"type":"user","message":{"content":"go on"}})");
        so_far.insert(so_far.end(), added[i].begin(), added[i].end());
        std::string transcript;
        for (const auto& line : so_far) {
            transcript += line + "\n";
        }
        const auto folder = ids[i].substr(0, 2) + "/" + ids[i].substr(2) + "/";
        files[folder + "metadata.json"] =
            Json{{"cli_version", "0.9.0"},
                 {"sessions", Json::array({{{"metadata", "/" + folder + "0/metadata.json"},
                                            {"transcript", "/" + folder + "0/full.jsonl"}}})}}
                .dump();
        files[folder + "0/metadata.json"] =
            Json{{"agent", "Claude Code"},
                 {"model", "claude-sonnet-4-5"},
                 {"checkpoint_transcript_start", start},
                 {"token_usage", {{"output_tokens", 10}, {"api_call_count", 1}}}}
                .dump();
        files[folder + "0/full.jsonl"] = transcript;
    }
    repo.checkpoints(files);
    for (const auto& id : ids) {
        repo.commit_for(id);
    }
    const auto run = run_torvan({"agent", "report", "--format", "json"}, repo.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto doc = torvan_precommit::util::parse_json(run.out);
    ASSERT_TRUE(doc);
    // Counted by hand from `added`: Read 3, torvan:cli:findings list 1, torvan:cli:setup 1,
    // Bash 1, Edit 1.
    std::map<std::string, std::int64_t> tools;
    for (const auto& row : (*doc)["tools"]) {
        tools[row["name"].get<std::string>()] = row["calls"].get<std::int64_t>();
    }
    EXPECT_EQ(tools, (std::map<std::string, std::int64_t>{{"Read", 3},
                                                          {"torvan:cli:findings list", 1},
                                                          {"torvan:cli:setup", 1},
                                                          {"Bash", 1},
                                                          {"Edit", 1}}));
    // The newest commit's record is still the whole transcript, as `agent
    // telemetry` prints it; its part holds the last checkpoint's call only.
    const auto& newest = (*doc)["commits"][0];
    EXPECT_EQ(newest["record"]["tool_breakdown"], (Json{{"torvan:cli:findings list", 1},
                                                        {"Read", 3},
                                                        {"Bash", 1},
                                                        {"Edit", 1},
                                                        {"torvan:cli:setup", 1}}));
    EXPECT_EQ(newest["part"]["tool_breakdown"], (Json{{"Read", 1}}));
    ASSERT_EQ((*doc)["agents"].size(), 1u);
    EXPECT_EQ((*doc)["agents"][0]["agent"], "Claude Code");
    EXPECT_EQ((*doc)["agents"][0]["sessions"], 4);
    EXPECT_EQ((*doc)["agents"][0]["tool_calls"], 7);
}

TEST_F(GeneratedHistory, EveryRecordEqualsAgentTelemetryAndSharedIdsCountOnce) {
    const auto run = run_torvan({"agent", "report", "--format", "jsonl", "-j", "3"}, repo.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = json_lines(run.out);
    ASSERT_EQ(lines.size(), commits.size());
    // History order: newest first, as git log lists them.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["commit"], commits[commits.size() - 1 - i]);
    }
    expect_records_match_telemetry(repo.path(), lines);

    const auto json = run_torvan({"agent", "report", "--format", "json"}, repo.path());
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const auto doc = Json::parse(json.out);
    EXPECT_EQ(doc["commits_scanned"], 10);
    // a1b2 (once), b2c3, c3d4, d4e5 and e5f6 from the squash, f6a1.
    EXPECT_EQ(doc["unique_checkpoints"], 6);
    EXPECT_EQ(doc["commits_sharing"], 1);
    EXPECT_EQ(doc["totals"]["input_uncached"], 100 + 200 + 300 + 400 + 500 + 7);
    EXPECT_EQ(doc["without_record"]["no_trailer"], 2);
    EXPECT_EQ(doc["without_record"]["not_stored_here"], 1);
    EXPECT_EQ(doc["without_record"]["no_usable_telemetry"], 1);
    EXPECT_EQ(doc["attribution"]["agent_lines"], 15);
    EXPECT_EQ(doc["attribution"]["human_added"], 5);

    // The oldest commit counts the shared id; the newer one shares it.
    const auto& amend = doc["commits"][6];
    EXPECT_EQ(amend["commit"], commits[3]);
    const auto& original = doc["commits"][9];
    EXPECT_TRUE(original["checkpoints"][0]["shared_with"].is_null());
    EXPECT_EQ(amend["checkpoints"][0]["shared_with"], commits[0]);
    EXPECT_EQ(original["record"], amend["record"]);

    const auto& squash = doc["commits"][4];
    EXPECT_EQ(squash["commit"], commits[5]);
    EXPECT_TRUE(squash["record"].is_null());  // as agent telemetry: no single record
    ASSERT_EQ(squash["checkpoints"].size(), 2u);
    EXPECT_EQ(squash["checkpoints"][1]["id"], "e5f6a1b2c3d4");
    EXPECT_FALSE(squash["checkpoints"][1]["record"].is_null());
    EXPECT_EQ(doc["commits"][3]["reason"], "no_trailer");  // the body line is no trailer
}

// A long history whose commits share a few checkpoints: the whole document's
// commits (put together side by side at the end) are the streamed lines (put
// together one by one as they come), with and without the cache.
TEST(LongHistory, CommitsSharingCheckpointsAreTheSameWholeAndStreamed) {
    CheckpointRepo repo;
    FileTree files;
    const std::vector<std::string> ids = {"a1b2c3d4e5f6", "b2c3d4e5f6a1", "c3d4e5f6a1b2"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto folder = ids[i].substr(0, 2) + "/" + ids[i].substr(2) + "/";
        files[folder + "metadata.json"] =
            Json{{"cli_version", "0.9.0"},
                 {"files_touched", Json::array({"f" + std::to_string(i)})},
                 {"token_usage", {{"input_tokens", 100 * (i + 1)}, {"api_call_count", 1}}}}
                .dump();
    }
    repo.checkpoints(files);
    const auto& git = repo.repo;
    const auto tree = git.tree({{"README.md", "x"}});
    std::vector<std::string> parents;
    for (int c = 0; c < 700; ++c) {
        std::string message = "Change " + std::to_string(c);
        if (c % 5 != 4) {
            message += "\n\nEntire-Checkpoint: " + ids[static_cast<std::size_t>(c) % ids.size()];
        }
        parents = {git.commit(tree, message, parents)};
    }
    git.git({"update-ref", "refs/heads/main", parents[0]});

    torvan_test::TempDir cache;
    const std::vector<std::string> env{"XDG_CACHE_HOME=" + cache.path().string()};
    const auto streamed = run_torvan(
        {"agent", "report", "--format", "jsonl", "--no-cache", "--no-progress"}, repo.path(), env);
    ASSERT_EQ(streamed.exit_status, 0) << streamed.err;
    const auto lines = json_lines(streamed.out);
    ASSERT_EQ(lines.size(), 700u);
    for (const auto* cached : {"--no-cache", "--no-progress", "--no-progress"}) {
        const auto whole = run_torvan({"agent", "report", "--format", "json", "-j", "4", cached},
                                      repo.path(), env);
        ASSERT_EQ(whole.exit_status, 0) << whole.err;
        const auto doc = Json::parse(whole.out);
        ASSERT_EQ(doc["commits"].size(), lines.size());
        for (std::size_t c = 0; c < lines.size(); ++c) {
            ASSERT_EQ(doc["commits"][c], lines[c]) << cached << ", commit " << c;
        }
        EXPECT_EQ(doc["unique_checkpoints"], 3);
    }
}

// Settings of the user's or the repository's configuration that change what
// git prints (a signature check before each commit, a recoding log encoding, a
// comment character or trailer separator that hides the trailer, colours,
// quoted or relative paths, ...) change nothing that any agent command prints.
TEST_F(GeneratedHistory, GitSettingsThatChangeItsOutputChangeNoRecord) {
    // The newest commit signed with an ssh key made here.
    torvan_test::TempDir keys;
    const auto key = keys.path() / "key";
    ASSERT_EQ(torvan_test::run_command(
                  {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", key.string()},
                  keys.path())
                  .exit_status,
              0);
    const auto tree = repo.repo.git({"rev-parse", "main^{tree}"});
    const auto signed_commit = repo.repo.git(
        {"-c", "gpg.format=ssh", "-c", "user.signingkey=" + key.string(), "commit-tree", "-S", tree,
         "-p", "main", "-m", "Signed\n\nEntire-Checkpoint: b2c3d4e5f6a1"},
        {"GIT_AUTHOR_DATE=1700009000 +0100", "GIT_COMMITTER_DATE=1700009000 +0100"});
    repo.repo.git({"update-ref", "refs/heads/main", signed_commit});
    ASSERT_NE(repo.repo.git({"cat-file", "commit", signed_commit}).find("gpgsig"),
              std::string::npos);
    // One subfolder, so that relative paths would show.
    std::filesystem::create_directories(repo.path() / "sub");

    const std::vector<std::vector<std::string>> commands{
        {"agent", "report", "--format", "jsonl"},
        {"agent", "report", "--format", "json", "--by", "day"},
        {"agent", "report", "--commits"},
        {"agent", "telemetry", signed_commit},
        {"agent", "telemetry", commits[0]},
        {"agent", "session-id", "HEAD"},
        {"agent", "doctor", "HEAD"},
        {"agent", "doctor", commits[8]},
        {"agent", "status"},
    };
    const auto outputs = [&](const std::vector<std::string>& env) {
        std::vector<std::string> all;
        for (const auto& command : commands) {
            for (const auto& folder : {repo.path(), repo.path() / "sub"}) {
                const auto run = run_torvan(command, folder, env);
                all.push_back(std::to_string(run.exit_status) + "\n" + run.out + run.err);
            }
        }
        return all;
    };
    const auto plain = outputs({});
    ASSERT_EQ(plain[6].substr(0, 2), "0\n") << plain[6];  // the signed commit's record
    const auto record = Json::parse(plain[6].substr(2));
    EXPECT_EQ(record["tokens"]["input_uncached"], 200);

    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"log.showSignature", "true"},
             {"gpg.format", "ssh"},
             {"i18n.logOutputEncoding", "UTF-16"},
             {"i18n.commitEncoding", "ISO-8859-1"},
             {"core.commentChar", "E"},
             {"trailer.separators", "#"},
             {"color.ui", "always"},
             {"color.diff", "always"},
             {"log.decorate", "full"},
             {"core.quotePath", "false"},
             {"log.showRoot", "false"},
             {"diff.relative", "true"},
             {"diff.renames", "false"},
             {"log.abbrevCommit", "true"},
             {"log.date", "relative"},
             {"format.pretty", "oneline"},
             {"grep.patternType", "perl"},
             {"grep.extendedRegexp", "true"},
             {"log.mailmap", "true"},
         }) {
        repo.repo.git({"config", name, value});
    }
    const auto expect_plain = [&](const std::vector<std::string>& seen, const char* where) {
        ASSERT_EQ(seen.size(), plain.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i], plain[i]) << where << ": " << commands[i / 2][1] << " "
                                         << commands[i / 2].back() << (i % 2 ? " in sub" : "");
        }
    };
    expect_plain(outputs({}), "repository configuration");
    // The same settings given through the environment, as `git -c` passes them on.
    repo.repo.git({"config", "--remove-section", "log"});
    repo.repo.git({"config", "--remove-section", "i18n"});
    expect_plain(
        outputs({"GIT_CONFIG_COUNT=2", "GIT_CONFIG_KEY_0=log.showSignature",
                 "GIT_CONFIG_VALUE_0=true", "GIT_CONFIG_KEY_1=i18n.logOutputEncoding",
                 "GIT_CONFIG_VALUE_1=UTF-16", "GIT_CONFIG_PARAMETERS='core.commentChar'='E'"}),
        "environment");
}

// Commits whose committer date git prints in another shape keep their
// records, count in no period but an "undated" row, and the rest of the report
// stands.
TEST_F(GeneratedHistory, CommitsWithDatesOfAnotherShapeAreUndated) {
    const auto tree = repo.repo.git({"rev-parse", "main^{tree}"});
    std::string parent = repo.repo.git({"rev-parse", "main"});
    const std::vector<std::string> dates{"253402300800 +0000", "1700000000 +12345", "-5 +0000", ""};
    for (const auto& date : dates) {
        // git commit-tree refuses such dates; the object is written as it stands.
        const std::string object = "tree " + tree + "\nparent " + parent +
                                   "\nauthor A <a@example.com> 1700000000 +0000\ncommitter C "
                                   "<c@example.com> " +
                                   date + "\n\nOdd date\n\nEntire-Checkpoint: c3d4e5f6a1b2\n";
        const auto file = repo.dir.write_file("commit.txt", object);
        parent = repo.repo.git({"hash-object", "-t", "commit", "-w", "--literally", file.string()});
    }
    repo.repo.git({"update-ref", "refs/heads/main", parent});

    const auto jsonl = run_torvan({"agent", "report", "--format", "jsonl"}, repo.path());
    ASSERT_EQ(jsonl.exit_status, 0) << jsonl.err;
    const auto lines = json_lines(jsonl.out);
    ASSERT_EQ(lines.size(), commits.size() + dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i) {
        EXPECT_TRUE(lines[i]["committed_at"].is_null()) << dates[dates.size() - 1 - i];
        EXPECT_FALSE(lines[i]["record"].is_null());
    }
    expect_records_match_telemetry(repo.path(), lines);

    const auto json = run_torvan({"agent", "report", "--format", "json", "--by", "month"},
                                 repo.path(), {"TZ=UTC"});
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const auto doc = Json::parse(json.out);
    EXPECT_EQ(doc["commits_scanned"], 14);
    EXPECT_EQ(doc["period"]["first"], "2023-11-14T22:14:20+00:00");
    EXPECT_EQ(doc["period"]["last"], "2023-11-14T22:23:20+00:00");
    ASSERT_EQ(doc["periods"].size(), 2u);
    EXPECT_EQ(doc["periods"][0]["period"], "2023-11");
    EXPECT_EQ(doc["periods"][0]["commits"], 10);
    EXPECT_EQ(doc["periods"][1]["period"], "undated");
    EXPECT_EQ(doc["periods"][1]["commits"], 4);

    const auto table =
        run_torvan({"agent", "report", "--by", "day", "--commits"}, repo.path(), {"TZ=UTC"});
    ASSERT_EQ(table.exit_status, 0) << table.err;
    EXPECT_NE(table.out.find("Period    2023-11-14 to 2023-11-14\n"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("4 commits without a readable date, in no period."),
              std::string::npos);
    EXPECT_NE(table.out.find("\n  undated  "), std::string::npos) << table.out;
    const auto csv = run_torvan({"agent", "report", "--format", "csv"}, repo.path());
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_NE(csv.out.find("\r\n" + parent + ",,c3d4e5f6a1b2,"), std::string::npos) << csv.out;
}

// An id named twice in one trailer block is one checkpoint of that commit:
// counted once, never shared with the commit itself.
TEST_F(GeneratedHistory, AnIdTwiceInOneTrailerBlockCountsOnce) {
    const auto twice =
        repo.commit("Twice\n\nEntire-Checkpoint: b2c3d4e5f6a1\nEntire-Checkpoint: b2c3d4e5f6a1\n");
    const auto lines =
        json_lines(run_torvan({"agent", "report", "--format", "jsonl"}, repo.path()).out);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0]["commit"], twice);
    ASSERT_EQ(lines[0]["checkpoints"].size(), 1u);
    // The oldest commit that names it counts it; the new one shares it, once.
    EXPECT_EQ(lines[0]["checkpoints"][0]["shared_with"], commits[2]);

    const auto doc =
        Json::parse(run_torvan({"agent", "report", "--format", "json"}, repo.path()).out);
    EXPECT_EQ(doc["unique_checkpoints"], 6);
    EXPECT_EQ(doc["totals"]["input_uncached"], 100 + 200 + 300 + 400 + 500 + 7);
    // The amend of the fixture shares a1b2, the new commit b2c3.
    EXPECT_EQ(doc["commits_sharing"], 2);
    const auto csv = run_torvan({"agent", "report", "--format", "csv"}, repo.path()).out;
    const auto row = csv.substr(csv.find("\r\n") + 2);
    EXPECT_EQ(row.rfind(twice + ",", 0), 0u);
    EXPECT_NE(row.substr(0, row.find("\r\n")).find(",b2c3d4e5f6a1," + commits[2] + ","),
              std::string::npos)
        << row;
    EXPECT_NE(row.substr(0, row.find("\r\n")).find(",gpt-5.5,200,5,"), std::string::npos) << row;
}

TEST_F(GeneratedHistory, SelectsRangesAsGitLogDoes) {
    const auto hashes_of = [&](const std::vector<std::string>& args) {
        std::vector<std::string> words{"agent", "report", "--format", "jsonl"};
        words.insert(words.end(), args.begin(), args.end());
        const auto run = run_torvan(words, repo.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> hashes;
        for (const auto& line : json_lines(run.out)) {
            hashes.push_back(line["commit"].get<std::string>());
        }
        return hashes;
    };
    const auto range = commits[2] + ".." + commits[6];
    EXPECT_EQ(hashes_of({range}), rev_list(repo.repo, range));
    EXPECT_EQ(hashes_of({"-n", "2"}), (std::vector<std::string>{commits[9], commits[8]}));
    // Commits are a minute apart from 1700000000 (2023-11-14 22:13:20 UTC).
    EXPECT_EQ(hashes_of({"--since", "@1700000420", "--until", "@1700000480"}),
              (std::vector<std::string>{commits[7], commits[6]}));
    EXPECT_EQ(hashes_of({commits[0]}), std::vector<std::string>{commits[0]});
}

// Revisions, "--" and paths, and branch patterns, taken as git log takes them:
// each listing is the one git rev-list gives for the same words.
TEST_F(GeneratedHistory, PathsAndBranchPatternsAsGitTakesThem) {
    repo.repo.git({"branch", "feature", commits[4]});
    // Checkpoint data beside the branch: origin's copy and a ref of its own.
    const auto data = *repo.repo.resolve("entire/checkpoints/v1");
    repo.repo.git({"update-ref", "refs/remotes/origin/entire/checkpoints/v1", data});
    repo.repo.git({"update-ref", "refs/entire/checkpoints/f6/a1b2c3d4e5f6", data});
    const auto hashes_of = [&](const std::vector<std::string>& args) {
        std::vector<std::string> words{"agent", "report", "--format", "jsonl"};
        words.insert(words.end(), args.begin(), args.end());
        const auto run = run_torvan(words, repo.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> hashes;
        for (const auto& line : json_lines(run.out)) {
            hashes.push_back(line["commit"].get<std::string>());
        }
        return hashes;
    };
    const auto git_lists = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "rev-list");
        std::vector<std::string> hashes;
        std::istringstream in(repo.repo.git(args));
        for (std::string line; std::getline(in, line);) {
            hashes.push_back(line);
        }
        return hashes;
    };
    const auto range = commits[2] + ".." + commits[6];
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> git_args;  // when they differ: git rev-list needs a revision
    };
    const Case cases[] = {
        {{"main", "--", "README.md"}, {}},
        {{"main", "feature", "--", "README.md"}, {}},
        {{range, "--", "README.md"}, {}},
        {{"--", "README.md"}, {"HEAD", "--", "README.md"}},
        {{"main", "--", "no-such-path"}, {}},
        {{"main", "--"}, {}},
        // A second "--" is a path.
        {{"main", "--", "--", "README.md"}, {}},
        {{"--branches=ma*"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hashes_of(c.args), git_lists(c.git_args.empty() ? c.args : c.git_args))
            << ::testing::PrintToString(c.args);
    }
    EXPECT_FALSE(hashes_of({"main", "--", "README.md"}).empty());
    // An empty pattern is no pattern; the checkpoint branch, its copy and the
    // checkpoint refs are data, not history: every ref and every branch list
    // main's commits alone (feature is one of them).
    for (const auto* every : {"--branches", "--branches=", "--all", "--branches=*"}) {
        EXPECT_EQ(hashes_of({every}), git_lists({"main"})) << every;
    }
    const auto all_and_branch = hashes_of({"--all", "--first-parent"});
    EXPECT_EQ(all_and_branch, git_lists({"main", "--first-parent"}));
}

TEST_F(GeneratedHistory, BadRevisionsGiveGitsReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"nope"}, "bad revision 'nope'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"agent", "report"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const auto run = run_torvan(words, repo.path());
        EXPECT_EQ(run.exit_status, 1) << c.reason;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
    const auto outside = run_torvan({"agent", "report"}, "/");
    EXPECT_EQ(outside.exit_status, 1);
    EXPECT_EQ(outside.err,
              "Error: / is not inside a git repository; run torvan in the folder of one.\n");
    // Counts are plain decimal numbers: no other base, sign, exponent or space.
    for (const auto& [option, value, status] :
         std::vector<std::tuple<std::string, std::string, int>>{{"-j", "0", 2},
                                                                {"-j", "0x10", 2},
                                                                {"-j", " 4", 2},
                                                                {"-j", "4 ", 2},
                                                                {"-j", "+4", 2},
                                                                {"-j", "1e1", 2},
                                                                {"-j", "257", 2},
                                                                {"-j", "010", 0},
                                                                {"-j", "256", 0},
                                                                {"-n", "0x10", 2},
                                                                {"-n", " 4", 2},
                                                                {"-n", "010", 0}}) {
        const auto run =
            run_torvan({"agent", "report", "--format", "csv", option, value}, repo.path());
        EXPECT_EQ(run.exit_status, status) << option << " '" << value << "'\n" << run.err;
    }
    // 010 is ten, not eight.
    EXPECT_EQ(
        json_lines(
            run_torvan({"agent", "report", "--format", "jsonl", "-n", "010"}, repo.path()).out)
            .size(),
        10u);
    EXPECT_EQ(run_torvan({"agent", "report", "-n", "x"}, repo.path()).exit_status, 2);
    EXPECT_EQ(run_torvan({"agent", "report", "--by", "year"}, repo.path()).exit_status, 2);
    // After "--" a word beginning with "-" is a path, never an option: no
    // commit touches it.
    for (const auto* word : {"--all", "-n1"}) {
        const auto run =
            run_torvan({"agent", "report", "--format", "jsonl", "--", word}, repo.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "") << word;
    }
}

// A history with nothing in it says why: no commits yet, or no commit that
// the paths or the dates select; never a pointer to the doctor.
TEST_F(GeneratedHistory, AnEmptySelectionSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"--", "no-such-path"}, "No commit in this history touches 'no-such-path'.\n"},
        {{"main", "--", "a", "b\x1b[2J"}, "No commit in this history touches 'a', 'b\\x1b[2J'.\n"},
        {{"--until", "@1600000000"}, "No commit matches the revisions, dates and filters given.\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"agent", "report", "--format", "jsonl"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const auto run = run_torvan(words, repo.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }

    torvan_test::TempDir empty;
    const torvan_test::GitRepo fresh(empty.path());
    const auto report = run_torvan({"agent", "report"}, empty.path());
    EXPECT_EQ(report.exit_status, 1);
    EXPECT_EQ(report.out, "");
    EXPECT_EQ(report.err,
              "Error: This repository has no commits yet: there is nothing to report yet.\n");
    const auto telemetry = run_torvan({"agent", "telemetry"}, empty.path());
    EXPECT_EQ(telemetry.err,
              "Error: No agent telemetry for commit HEAD: this repository has no commits yet.\n");
    // A branch of its own without commits, beside others that have some.
    repo.repo.git({"symbolic-ref", "HEAD", "refs/heads/fresh"});
    EXPECT_EQ(run_torvan({"agent", "report"}, repo.path()).err,
              "Error: The branch fresh has no commits yet: there is nothing to report yet.\n");
    EXPECT_EQ(run_torvan({"agent", "report", "main", "-n", "1", "--format", "jsonl"}, repo.path())
                  .exit_status,
              0);
}

TEST_F(GeneratedHistory, TableAndCsvForms) {
    const auto table = run_torvan({"agent", "report", "--commits", "--by", "day"}, repo.path());
    ASSERT_EQ(table.exit_status, 0) << table.err;
    for (const auto* expected :
         {"Unique checkpoints     6", "Input", "claude-opus-4-6", "*  torvan:cli:findings list",
          "By day", "By commit", "2 checkpoints", "shares "}) {
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << "\n" << table.out;
    }
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
    // No progress bar without a terminal; the one checkpoint not stored here
    // gets its next step.
    EXPECT_EQ(table.err,
              "Some checkpoints are not stored in this repository.\n"
              "This repository has no remote to fetch checkpoints from.\n");

    const auto csv = run_torvan({"agent", "report", "--format", "csv"}, repo.path());
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 11);  // header and ten rows
    EXPECT_EQ(csv.out.rfind("commit,committed_at,checkpoint_ids,", 0), 0u);
}

// An option the chosen form has no place for is a usage error rather than
// silently nothing; the ones that fit change what is shown.
TEST_F(GeneratedHistory, OptionsThatWouldChangeNothingAreRefused) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--json", "--format", "csv"}, "--json and --format csv ask for two output forms"},
        {{"--sort", "tools"}, "--sort orders the per-commit rows of the table: add --commits."},
        {{"--top", "3"}, "--top cuts the per-commit rows of the table: add --commits."},
        {{"--json", "--sort", "cost"}, "the json form lists every commit in history order"},
        {{"--format", "csv", "--top", "1"}, "the csv form lists every commit in history order"},
        {{"--format", "jsonl", "--commits", "--sort", "date"}, "--sort orders the rows"},
        {{"--format", "json", "--commits"}, "--commits adds a row per commit to the table"},
        {{"--format", "csv", "--by", "day"}, "the csv form has one line per commit"},
        {{"--format", "jsonl", "--by", "author"}, "the jsonl form has one line per commit"},
        {{"--format", "markdown", "--wide"}, "the markdown form is never cut"},
        {{"--json", "--breakdown"}, "--breakdown adds model rows to the table"},
        {{"--format", "markdown", "--commits"}, "the markdown form lists the commits itself"},
        {{"--format", "markdown", "--sort", "cost"}, "(past 50 the most costly)"},
    };
    for (const auto& [args, reason] : refused) {
        std::vector<std::string> words{"agent", "report"};
        words.insert(words.end(), args.begin(), args.end());
        const auto run = run_torvan(words, repo.path());
        EXPECT_EQ(run.exit_status, 2) << reason;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    for (const auto& fits :
         std::vector<std::vector<std::string>>{{"--json", "--format", "json"},
                                               {"--json", "--by", "week"},
                                               {"--commits", "--top", "1"},
                                               {"--format", "markdown", "--by", "week"},
                                               {"--wide", "--breakdown"}}) {
        std::vector<std::string> words{"agent", "report"};
        words.insert(words.end(), fits.begin(), fits.end());
        EXPECT_EQ(run_torvan(words, repo.path()).exit_status, 0) << fits.back();
    }

    // By author: every author with input, output and API calls apart, in
    // place of the short table the report always shows.
    const auto plain = run_torvan({"agent", "report", "--no-cost"}, repo.path());
    const auto by_author =
        run_torvan({"agent", "report", "--no-cost", "--by", "author"}, repo.path());
    ASSERT_EQ(by_author.exit_status, 0) << by_author.err;
    const auto section_of = [](const std::string& out) {
        const auto at = out.find("By author\n");
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find("By author\n", at + 1), std::string::npos) << out;
        const auto header = out.substr(at + 10);
        return header.substr(0, header.find('\n'));
    };
    EXPECT_EQ(section_of(plain.out).find("API calls"), std::string::npos);
    EXPECT_NE(section_of(by_author.out).find("Input"), std::string::npos);
    EXPECT_NE(section_of(by_author.out).find("API calls"), std::string::npos);

    // Sorted by tool calls, which the rows then show. Each session's
    // transcript holds two calls: b2c3 has three sessions, c3d4 two, the
    // squash two checkpoints of one; of equal figures the newer comes first.
    const auto by_tools =
        run_torvan({"agent", "report", "--no-cost", "--commits", "--sort", "tools"}, repo.path());
    ASSERT_EQ(by_tools.exit_status, 0) << by_tools.err;
    std::istringstream rows(by_tools.out.substr(by_tools.out.find("By commit\n") + 10));
    std::string header;
    std::getline(rows, header);
    EXPECT_NE(header.find("API calls"), std::string::npos) << header;
    const auto tools_at = header.find("Tool calls");
    ASSERT_NE(tools_at, std::string::npos) << header;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {commits[2], "6"}, {commits[5], "4"}, {commits[4], "4"}};
    for (const auto& [commit, calls] : expected) {
        std::string row;
        ASSERT_TRUE(std::getline(rows, row));
        EXPECT_EQ(row.substr(2, 7), commit.substr(0, 7)) << row;
        // Right-aligned under its header.
        const auto end = tools_at + std::string("Tool calls").size();
        EXPECT_EQ(row.substr(end - calls.size(), calls.size()), calls) << row;
        EXPECT_EQ(row[end - calls.size() - 1], ' ') << row;
    }
}

TEST_F(GeneratedHistory, ProgressBarOnlyOnATerminal) {
    // script gives the command a terminal for both streams.
    const auto on_terminal = [&](const std::string& extra) {
        return torvan_test::run_command(
            {"script", "-qfec",
             std::string(TORVAN_BINARY_PATH) + " agent report --format json " + extra, "/dev/null"},
            repo.path());
    };
    const auto shown = on_terminal("");
    ASSERT_EQ(shown.exit_status, 0) << shown.out;
    EXPECT_NE(shown.out.find("/10 commits"), std::string::npos) << shown.out;
    // Erased before the document is written.
    EXPECT_LT(shown.out.rfind("\r\033[K"), shown.out.find('{'));
    const auto hidden = on_terminal("--no-progress");
    ASSERT_EQ(hidden.exit_status, 0);
    EXPECT_EQ(hidden.out.find("commits\r"), std::string::npos);
    EXPECT_EQ(hidden.out.find("\033[K"), std::string::npos);
    // A terminal that cannot move the cursor gets no bar either.
    const auto dumb = torvan_test::run_command(
        {"script", "-qfec", std::string(TORVAN_BINARY_PATH) + " agent report --format json",
         "/dev/null"},
        repo.path(), {"TERM=dumb"});
    ASSERT_EQ(dumb.exit_status, 0) << dumb.out;
    EXPECT_EQ(dumb.out.find("/10 commits"), std::string::npos);
    EXPECT_EQ(dumb.out.find('\033'), std::string::npos);
}

// Lines of `text` without ANSI styles and carriage returns.
std::vector<std::string> plain_lines(const std::string& text) {
    const std::string plain =
        std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m|\r"), std::string());
    std::vector<std::string> lines;
    std::istringstream in(plain);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ReportWidth, TablesFitTheTerminalAndAreCutOnlyThere) {
    CheckpointRepo repo;
    const std::string model = "claude-opus-4-6-" + std::string(70, 'x');
    repo.checkpoints({{"a1/b2c3d4e5f6/metadata.json", manifest("a1/b2c3d4e5f6", 1, 100, 2)},
                      {"a1/b2c3d4e5f6/0/metadata.json", R"({"model": ")" + model + R"("})"},
                      {"a1/b2c3d4e5f6/0/full.jsonl", TRANSCRIPT}});
    repo.commit_for("a1b2c3d4e5f6");
    const std::size_t columns = 100;
    const auto terminal =
        torvan_test::run_command({"script", "-qfec",
                                  "stty cols " + std::to_string(columns) + " rows 40; " +
                                      TORVAN_BINARY_PATH + " agent report --commits --no-progress",
                                  "/dev/null"},
                                 repo.path(), {"TERM=xterm"});
    ASSERT_EQ(terminal.exit_status, 0) << terminal.out;
    for (const std::string& line : plain_lines(terminal.out)) {
        EXPECT_LE(torvan_precommit::util::display_width(line), columns) << line;
    }
    EXPECT_EQ(terminal.out.find(model), std::string::npos);
    // Cut in the middle: its start and its end stay.
    EXPECT_TRUE(std::regex_search(terminal.out, std::regex("claude-opus-4-6[-x]*\u2026x+ ")))
        << terminal.out;
    EXPECT_NE(terminal.out.find("\u2026"), std::string::npos);

    // Into a pipe, and in the data forms, every name is whole.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"agent", "report", "--commits"},
                                               {"agent", "report", "--format", "json"},
                                               {"agent", "report", "--format", "jsonl"},
                                               {"agent", "report", "--format", "csv"}}) {
        const auto piped = run_torvan(args, repo.path());
        ASSERT_EQ(piped.exit_status, 0) << piped.err;
        EXPECT_NE(piped.out.find(model), std::string::npos) << args.back();
        EXPECT_EQ(piped.out.find("\u2026"), std::string::npos) << args.back();
    }
}

// A model name and a session id that would set the window title and write the
// clipboard (OSC), and clear the screen (CSI), reach no terminal raw: neither
// the table (its unpriced line too, cut to the width), nor the session id, nor
// JSON Lines. (CSV keeps its cells' bytes: it is data for files and scripts.)
TEST(HostileNames, NoEscapeReachesTheOutputRaw) {
    CheckpointRepo repo;
    const std::string hostile =
        "m\x1b]0;owned\x07\x1b]52;c;" + std::string(120, 'A') + "\x07\x1b[2J\xc2\x9b" + "1m";
    const auto quoted = Json(hostile).dump();
    repo.checkpoints({{"a1/b2c3d4e5f6/metadata.json", manifest("a1/b2c3d4e5f6", 1, 100, 2)},
                      {"a1/b2c3d4e5f6/0/metadata.json",
                       R"({"model": )" + quoted + R"(, "session_id": )" + quoted + "}"},
                      {"a1/b2c3d4e5f6/0/full.jsonl", TRANSCRIPT}});
    repo.commit_for("a1b2c3d4e5f6");
    const auto no_raw_controls = [](const std::string& text, const std::string& what) {
        EXPECT_EQ(text.find('\x07'), std::string::npos) << what;
        EXPECT_EQ(text.find("\x1b]"), std::string::npos) << what;
        EXPECT_EQ(text.find("\x1b[2J"), std::string::npos) << what;
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << what;
    };
    const std::string escaped_start = "m\\x1b]0;owned\\x07\\x1b]52;c;AAA";

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"agent", "report", "--commits"},
                                               {"agent", "report", "--format", "jsonl"},
                                               {"agent", "session-id"}}) {
        const auto run = run_torvan(args, repo.path());
        ASSERT_EQ(run.exit_status, 0) << args.back() << "\n" << run.err;
        no_raw_controls(run.out + run.err, args.back());
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << args.back();
    }
    const auto table = run_torvan({"agent", "report"}, repo.path());
    EXPECT_NE(table.out.find("  no price for " + escaped_start), std::string::npos) << table.out;
    const auto session = run_torvan({"agent", "session-id"}, repo.path());
    EXPECT_EQ(session.out.rfind(escaped_start, 0), 0u) << session.out;
    EXPECT_EQ(std::count(session.out.begin(), session.out.end(), '\n'), 1);

    const std::size_t columns = 60;
    const auto terminal =
        torvan_test::run_command({"script", "-qfec",
                                  "stty cols " + std::to_string(columns) + " rows 40; " +
                                      TORVAN_BINARY_PATH + " agent report --no-progress",
                                  "/dev/null"},
                                 repo.path(), {"TERM=xterm"});
    ASSERT_EQ(terminal.exit_status, 0) << terminal.out;
    no_raw_controls(terminal.out, "terminal");
    bool saw_unpriced = false;
    for (const std::string& line : plain_lines(terminal.out)) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        if (line.find("no price for") != std::string::npos) {
            saw_unpriced = true;
            EXPECT_LE(torvan_precommit::util::display_width(line), columns) << line;
            EXPECT_NE(line.find("\u2026"), std::string::npos) << line;
            EXPECT_NE(line.find(": 105 tokens (input + output) not priced"), std::string::npos)
                << line;
        }
    }
    EXPECT_TRUE(saw_unpriced) << terminal.out;
}

// The real sample bundle, unpacked with every ref as it was.
TEST(ReportOnRealSample, EveryRecordEqualsAgentTelemetry) {
    const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
    if (!std::filesystem::exists(bundle)) {
        GTEST_SKIP() << "real data not present at " << bundle;
    }
    torvan_test::TempDir dir;
    torvan_test::GitRepo git(dir.path());
    git.git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
    const auto run = run_torvan({"agent", "report", "--format", "jsonl"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto lines = json_lines(run.out);
    EXPECT_EQ(lines.size(), 12u);
    expect_records_match_telemetry(dir.path(), lines);
    // 336e938 and 8a3a138 link one id: the newer carries it.
    const auto json =
        Json::parse(run_torvan({"agent", "report", "--format", "json"}, dir.path()).out);
    EXPECT_EQ(json["commits_sharing"], 1);
}

// The agent share as Entire computes it: agent lines over the lines committed,
// the lines people modified included. From the sample's metadata:
//   3e1ec44 (bd247e41d7dd)  agent_lines 445, human_added 0, human_modified 5,
//                           total_committed 450: 445 / 450 = 98.89 %
//   138472a (2ea0c2a8161d)  agent_lines 22, human_added 0, human_modified 0,
//                           total_committed 22: 100 %
// Both: 467 / 472 = 98.94 %, 5 lines modified.
TEST(ReportOnRealSample, AgentShareCountsTheLinesModified) {
    const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
    if (!std::filesystem::exists(bundle)) {
        GTEST_SKIP() << "real data not present at " << bundle;
    }
    torvan_test::TempDir dir;
    torvan_test::GitRepo git(dir.path());
    git.git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
    const auto doc = Json::parse(
        run_torvan({"agent", "report", "--json", "--no-cost", "3e1ec44^..138472a"}, dir.path())
            .out);
    ASSERT_EQ(doc["commits_scanned"], 2);
    const auto& totals = doc["attribution"];
    EXPECT_EQ(totals["agent_lines"], 467);
    EXPECT_EQ(totals["human_added"], 0);
    EXPECT_EQ(totals["human_modified"], 5);
    EXPECT_EQ(totals["total_committed"], 472);
    EXPECT_NEAR(totals["agent_percentage"].get<double>(), 467.0 / 472.0 * 100.0, 1e-9);
    // The record keeps its three members, as agent telemetry prints them.
    const auto& record = doc["commits"][1]["record"]["agent_attribution"];
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(record["agent_lines"], 445);

    const auto table = run_torvan(
        {"agent", "report", "--commits", "--by", "day", "--no-cost", "--utc", "3e1ec44^..3e1ec44"},
        dir.path());
    ASSERT_EQ(table.exit_status, 0) << table.err;
    for (const auto* expected : {"  Human modified       5\n", "  Lines committed    450\n",
                                 "  Agent share      98.9%\n"}) {
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << table.out;
    }
    // The row by day and the commit's row say the same.
    const auto by_day = plain_lines(table.out.substr(table.out.find("By day")));
    EXPECT_EQ(std::count_if(
                  by_day.begin(), by_day.end(),
                  [](const std::string& line) { return line.find("98.9%") != std::string::npos; }),
              2)
        << table.out;
    const auto csv =
        run_torvan({"agent", "report", "--format", "csv", "3e1ec44^..3e1ec44"}, dir.path());
    EXPECT_NE(csv.out.find(",445,0,5,450,98.88888888888889,"), std::string::npos) << csv.out;
}

// A fake git whose `command` (cat-file, log) writes its pid and then answers
// nothing.
std::string hanging_git(const std::filesystem::path& pid_file,
                        const std::string& command = "cat-file") {
    return "case \" $* \" in *' " + command + " '*) echo $$ >> \"" + pid_file.string() +
           "\"; exec sleep 60;; esac\nexec /usr/bin/git \"$@\"";
}

std::vector<pid_t> pids_in(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::ifstream in(file);
    for (pid_t pid; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

bool process_exists(pid_t pid) {
    // A zombie still answers kill(); its /proc status says Z.
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(status, line)) {
        return false;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST_F(GeneratedHistory, AHangingCatFileIsKilledAndItsCheckpointCountedUnreadable) {
    const auto listing = torvan_test::run_command(
        {"git", "log", "-z", std::string(entire::detail::HISTORY_FORMAT), "-n", "3"}, repo.path());
    const auto history = entire::detail::parse_history(listing.out);
    ASSERT_TRUE(history);
    torvan_test::TempDir scratch;
    const auto pid_file = scratch.path() / "pids";
    FakeGit fake(hanging_git(pid_file));
    LogCapture log;

    report::RunSettings settings;
    settings.repo_root = repo.path();
    settings.jobs = 1;
    settings.idle_limit = std::chrono::milliseconds(300);
    std::vector<report::CommitResult> results;
    {
        torvan_precommit::util::ChildGuard guard;
        results = report::run_report(*history, settings, guard, {});
    }
    ASSERT_EQ(results.size(), 3u);
    // Newest first: not stored here would need the branch, which a hung reader
    // cannot read either, so every checkpoint is unreadable; the report went on
    // with a new reader each time.
    for (const auto& commit : results) {
        ASSERT_EQ(commit.checkpoints.size(), 1u);
        EXPECT_EQ(commit.checkpoints[0].reason, entire::detail::NoRecordReason::unreadable);
    }
    const auto pids = pids_in(pid_file);
    EXPECT_EQ(pids.size(), 3u);
    for (const pid_t pid : pids) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
    const auto summary = report::summarize(results, report::Period::none);
    EXPECT_EQ(summary.unreadable.size(), 3u);
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged || line.find("delivered nothing") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// The listings the report makes beside its readers (the refs, and with a cache
// the branch's folders) run under the report's time limit: a git that hangs
// there is killed and the report reads on without the listing, as it does
// when git fails to list.
TEST_F(GeneratedHistory, AHangingListingIsKilledAtTheLimitAndTheReportGoesOn) {
    const auto listing = torvan_test::run_command(
        {"git", "log", "-z", std::string(entire::detail::HISTORY_FORMAT), "-n", "4"}, repo.path());
    const auto history = entire::detail::parse_history(listing.out);
    ASSERT_TRUE(history);
    const auto run = [&](bool cache) {
        torvan_test::TempDir cache_folder;
        report::RunSettings settings;
        settings.repo_root = repo.path();
        settings.idle_limit = std::chrono::milliseconds(300);
        if (cache) {
            settings.cache = std::make_shared<report::RecordCache>(
                cache_folder.path(), "test", entire::detail::_known_torvan_subcommands());
        }
        torvan_precommit::util::ChildGuard guard;
        return report::run_report(*history, settings, guard, {});
    };
    const auto expected = run(false);
    for (const std::string command : {"for-each-ref", "ls-tree"}) {
        torvan_test::TempDir scratch;
        const auto pid_file = scratch.path() / "pids";
        const FakeGit fake(hanging_git(pid_file, command));
        const auto results = run(command == "ls-tree");
        ASSERT_EQ(results.size(), expected.size()) << command;
        for (std::size_t c = 0; c < results.size(); ++c) {
            // Without the refs no checkpoint can be told missing from them.
            const auto reason =
                command == "for-each-ref" &&
                        expected[c].reason == entire::detail::NoRecordReason::not_stored_here
                    ? entire::detail::NoRecordReason::unreadable
                    : expected[c].reason;
            EXPECT_EQ(results[c].reason, reason) << command << " " << c;
            EXPECT_EQ(results[c].record.has_value(), expected[c].record.has_value()) << command;
            if (results[c].record && expected[c].record) {
                EXPECT_EQ(to_json(*results[c].record), to_json(*expected[c].record)) << command;
            }
        }
        const auto pids = pids_in(pid_file);
        EXPECT_EQ(pids.size(), 1u) << command;
        for (const pid_t pid : pids) {
            EXPECT_FALSE(process_exists(pid)) << command << " " << pid;
        }
    }
}

// A streamed form stops reading the history at the first write that standard
// output refuses, and says why; the whole history is read when the writes go
// through. Each object request reaches git 50 ms after the one before it; no
// run takes anything from the cache, which would spare those requests.
TEST_F(GeneratedHistory, StreamingStopsAtTheFirstFailedWrite) {
    torvan_test::TempDir scratch;
    const auto log = scratch.path() / "requests";
    // Requests end with a NUL (cat-file -z); each is logged on a line of its own.
    FakeGit fake(
        "case \" $* \" in *' cat-file '*) bash -c 'while IFS= read -r -d \"\" r; do "
        "echo >> \"$0\"; printf \"%s\\0\" \"$r\"; sleep 0.05; done' '" +
        log.string() + "' | /usr/bin/git \"$@\"; exit;; esac\nexec /usr/bin/git \"$@\"");
    const auto requests_with_output_to = [&](const std::string& format, const char* target) {
        std::filesystem::remove(log);
        const auto run = torvan_test::run_command(
            {"sh", "-c", std::string("exec \"$0\" \"$@\" > ") + target, TORVAN_BINARY_PATH, "agent",
             "report", "--format", format, "-j", "1", "--no-cache"},
            repo.path());
        std::ifstream in(log);
        const auto lines =
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        return std::make_pair(run, lines);
    };
    for (const std::string format : {"jsonl", "csv"}) {
        const auto [full, stopped] = requests_with_output_to(format, "/dev/full");
        EXPECT_EQ(full.exit_status, 1) << format;
        EXPECT_EQ(full.err, "Error: cannot write output: No space left on device\n") << format;
        const auto [done, all] = requests_with_output_to(format, "/dev/null");
        EXPECT_EQ(done.exit_status, 0) << done.err;
        EXPECT_GT(all, 20) << format;
        EXPECT_LT(stopped * 3, all) << format << ": " << stopped << " of " << all;
    }
}

struct InterruptCase {
    std::string hanging;  // the git command that answers nothing
    std::size_t children;
    int signal;
    bool cache = false;  // the branch's folders are listed only for the cache
};

class Interruption : public GeneratedHistory, public testing::WithParamInterface<InterruptCase> {};

// Ctrl-C, SIGTERM and SIGHUP end every git child, whether the readers, the
// history listing, the listings beside it or the hints after the report hang,
// and the report ends by that signal.
TEST_P(Interruption, LeavesNoChild) {
    const auto& param = GetParam();
    torvan_test::TempDir scratch;
    const auto pid_file = scratch.path() / "pids";
    FakeGit fake(hanging_git(pid_file, param.hanging));
    const std::string binary = TORVAN_BINARY_PATH;
    // Read afresh: a hit would need no reader that could hang.
    std::vector<std::string> words{binary, "agent", "report", "-j", "3", "--no-progress"};
    if (!param.cache) {
        words.emplace_back("--no-cache");
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // The cache, when used, in a folder of the test's own.
    std::vector<std::string> variables{"XDG_CACHE_HOME=" + (scratch.path() / "cache").string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("XDG_CACHE_HOME=")) {
            variables.emplace_back(*variable);
        }
    }
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, repo.path().c_str());
    pid_t torvan = -1;
    ASSERT_EQ(posix_spawn(&torvan, binary.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the children hang, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pids_in(pid_file).size() < param.children &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto pids = pids_in(pid_file);
    ASSERT_EQ(pids.size(), param.children);
    ASSERT_EQ(kill(torvan, param.signal), 0);
    int status = 0;
    ASSERT_EQ(waitpid(torvan, &status, 0), torvan);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), param.signal);
    for (const pid_t pid : pids) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , Interruption,
    testing::Values(InterruptCase{"cat-file", 3, SIGINT}, InterruptCase{"log", 1, SIGINT},
                    InterruptCase{"log", 1, SIGTERM}, InterruptCase{"log", 1, SIGHUP},
                    InterruptCase{"cat-file", 3, SIGHUP}, InterruptCase{"for-each-ref", 1, SIGINT},
                    InterruptCase{"ls-tree", 1, SIGINT, true},
                    // The fetch hints after the report, for checkpoints not stored here.
                    InterruptCase{"remote", 1, SIGINT}),
    [](const auto& test_info) {
        auto name = test_info.param.hanging;
        std::replace(name.begin(), name.end(), '-', '_');
        return name + "_" + std::to_string(test_info.param.signal);
    });

}  // namespace
}  // namespace entire_test
