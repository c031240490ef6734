// The three `torvan agent` commands run as a user would: on a repository built
// here and on every commit of the real sample bundle.
#include "entire_fixture.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace entire_test {
namespace {

using torvan_test::run_torvan;

// Compared below as a whole vector, so the order of the members counts as well as their names: a
// member added, dropped or moved in the record fails every test that calls expect_record_shape.
// The order is not alphabetical, so the check can pass only while Json keeps members in the order
// in which they were read.
const std::vector<std::string> RECORD_MEMBERS{
    "tokens",          "api_call_count",    "model",         "completeness", "session_id_match",
    "subagent_tokens", "agent_attribution", "files_touched", "skills_used",  "torvan_tool_usage",
    "tool_breakdown"};

// The ASSERT leaves only this helper, not the test that called it, so a caller goes on to its own
// checks even when the record is no object.
void expect_record_shape(const Json& record) {
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> members;
    for (const auto& [key, value] : record.items()) {
        members.push_back(key);
    }
    EXPECT_EQ(members, RECORD_MEMBERS);
}

// The contract shared by failing commands: status 1, nothing at all on standard output, and some
// reason on standard error. The wording is left to the caller, since it differs with each case.
void expect_failure_line(const torvan_test::CommandRun& run) {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
}

class AgentCommands : public testing::Test {
  protected:
    // Builds one checkpoint and two commits, the first linked to the checkpoint by its trailer and
    // the second with no trailer.
    void SetUp() override {
        // Checkpoint 5e55a1 is stored under its first two characters and then the rest, 5e/55a1.
        // Its transcript is a single line that holds three tool uses, which is why the doctor test
        // expects 1 line but 3 tool calls.
        repo.checkpoints({
            {"5e/55a1/metadata.json", R"({"cli_version": "0.6.2", "files_touched": ["src/a.cpp"],
                "token_usage": {"input_tokens": 10, "output_tokens": 4, "cache_read_tokens": 100,
                                "cache_creation_tokens": 6, "api_call_count": 3},
                "sessions": [{"metadata": "/5e/55a1/0/metadata.json", "transcript": "/5e/55a1/0/full.jsonl"}]})"},
            {"5e/55a1/0/metadata.json",
             R"({"model": "claude-sonnet-4-5", "session_id": "agent-session-1"})"},
            {"5e/55a1/0/full.jsonl",
             R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list --json"}},{"type":"tool_use","name":"mcp__torvan__get_rules"},{"type":"tool_use","name":"Skill","input":{"skill":"torvan-commit"}}]}})"
             "\n"},
        });
        with_checkpoint = repo.commit_for("5e55a1");
        // Made last so that HEAD has no trailer. The tests that leave out the commit argument and
        // expect a failure depend on this order.
        without = repo.commit("Plain commit");
    }

    CheckpointRepo repo;
    // Passed to the commands as the commit argument, and repeated in the doctor's heading exactly
    // as it was given.
    std::string with_checkpoint;
    std::string without;
};

TEST_F(AgentCommands, StatusSaysWhetherTheBranchExists) {
    // Started in / so that only --repo can lead to the repository; the next run leaves --repo out
    // and relies on the working folder instead.
    auto run = run_torvan({"agent", "status", "--repo", repo.path().string()}, "/");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "available\n");

    CheckpointRepo bare;
    // One commit but no checkpoint in any store, and no remote, so the message must say that there
    // is nowhere to fetch from instead of naming commands.
    bare.commit("first");
    run = run_torvan({"agent", "status"}, bare.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "not available\n");
    // Why, on standard error: standard output keeps its one word.
    const std::string missing =
        "No Entire checkpoints here: no branch entire/checkpoints/v1 (nor origin's copy "
        "refs/remotes/origin/entire/checkpoints/v1) and no refs under refs/entire/checkpoints/.\n";
    // Closes the message both with and without a remote, so it is kept apart from the part that
    // changes.
    const std::string doctor =
        "Run 'torvan agent doctor' to see where checkpoints are looked for.\n";
    EXPECT_EQ(run.err,
              missing + "This repository has no remote to fetch checkpoints from.\n" + doctor);

    // A clone of a repository whose checkpoints are all in refs of their own:
    // the clone has none, and the fetch commands are named.
    CheckpointRepo upstream;
    // Stored only as a ref outside refs/heads and refs/tags. A plain git clone does not copy such
    // refs, so the clone below starts without the checkpoint.
    upstream.ref("refs/entire/checkpoints/f6/a1b2c3d4e5f6", {{"metadata.json", "{}"}});
    upstream.commit("first");
    torvan_test::TempDir clone_parent;
    const auto clone = clone_parent.path() / "clone";
    upstream.repo.git({"clone", "-q", upstream.path().string(), clone.string()});
    run = run_torvan({"agent", "status", "--repo", clone.string()}, "/");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "not available\n");
    // Both fetch commands are expected, because the clone has neither the refs nor the branch. The
    // test gave upstream no such branch, so the branch command is named on the strength of the
    // remote alone.
    EXPECT_EQ(run.err, missing +
                           "Entire keeps newer checkpoints in refs of their own, which a clone "
                           "does not bring; fetch them from origin with: git fetch origin "
                           "'refs/entire/checkpoints/*:refs/entire/checkpoints/*'\n"
                           "Older checkpoints are on the branch entire/checkpoints/v1; fetch it "
                           "from origin with: git fetch origin "
                           "entire/checkpoints/v1:entire/checkpoints/v1\n" +
                           doctor);

    // Outside a repository: said so, and no fetch commands.
    torvan_test::TempDir plain;
    // The ceiling keeps git from searching the parent of the temporary folder and anything above
    // it. Without it, a repository that happens to enclose the temporary folder would be found and
    // the case would no longer be "outside a repository".
    run = run_torvan({"agent", "status"}, plain.path(),
                     {"GIT_CEILING_DIRECTORIES=" + plain.path().parent_path().string()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "not available\n");
    // Only fragments are checked here: the reason must mention a git repository, and no fetch
    // command may be offered where there is nothing to fetch into.
    EXPECT_NE(run.err.find("git repository"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("git fetch"), std::string::npos) << run.err;
}

// A git that hangs ends the status test at its first time-out, with that
// reason: no later call waits its own time limit again.
TEST_F(AgentCommands, StatusEndsAtTheFirstTimeOutOfAHangingGit) {
    // The script notes the call and then sleeps for 60 s, far beyond the 5000 ms limit in the
    // expected message. With exec, sleep takes the place of the script's shell, so ending that one
    // process leaves no child still sleeping.
    const FakeGit fake(FakeGit::record_line() + "\nexec sleep 60");
    const auto run = run_torvan({"agent", "status"}, repo.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "not available\n");
    EXPECT_EQ(run.err,
              "git could not tell whether checkpoints are here: git rev-parse: timed out after "
              "5000 ms.\n");
    // One recorded call proves that the command gave up after the first time-out; a second entry
    // would mean another wait of 5 seconds.
    EXPECT_EQ(fake.invocations().size(), 1u);
}

TEST_F(AgentCommands, TelemetryPrintsTheRecord) {
    const auto run =
        run_torvan({"agent", "telemetry", with_checkpoint, "--repo", repo.path().string()}, "/");
    // An ASSERT, because parsing the output of a failed run would only hide the message on
    // standard error.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // Must come before back(), which is undefined on an empty string.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto record = Json::parse(run.out);
    expect_record_shape(record);
    // The input figure is the sum of all the input kinds, 10 uncached + 100 read from the cache +
    // 6 written to it = 116, while input_uncached keeps the manifest's input_tokens of 10.
    EXPECT_EQ(record["tokens"], Json::parse(R"({"input": 116, "output": 4, "cache_read": 100,
                                               "cache_creation": 6, "input_uncached": 10})"));
    EXPECT_EQ(record["api_call_count"], 3);
    // The model comes from the session's own metadata file; the root manifest has none.
    EXPECT_EQ(record["model"], "claude-sonnet-4-5");
    EXPECT_EQ(record["files_touched"], Json::array({"src/a.cpp"}));
    EXPECT_EQ(record["skills_used"], Json::array({"torvan-commit"}));
    // Only the skill is listed here. The command line call and the MCP call in the same transcript
    // show up in tool_breakdown instead.
    EXPECT_EQ(record["torvan_tool_usage"], Json::parse(R"({"skills": ["torvan-commit"]})"));
    // The executable's real command tree knows "findings list".
    EXPECT_EQ(record["tool_breakdown"], Json::parse(R"({"torvan:cli:findings list": 1,
                                                       "torvan:mcp:get_rules": 1, "Skill": 1})"));
}

TEST_F(AgentCommands, SessionIdAndFailures) {
    // With no commit argument the command reads HEAD.
    auto run = run_torvan({"agent", "session-id", "--repo", repo.path().string()}, "/");
    EXPECT_EQ(run.exit_status, 1);  // HEAD is the commit without the trailer
    run = run_torvan({"agent", "session-id", with_checkpoint}, repo.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "agent-session-1\n");

    // Four ways to fail: a commit without a trailer, HEAD by default with the same lack, a name
    // that git does not know, and a name that looks like an option. AgentFailures checks exact
    // messages for such cases.
    expect_failure_line(run_torvan({"agent", "telemetry", without}, repo.path()));
    expect_failure_line(run_torvan({"agent", "telemetry"}, repo.path()));
    expect_failure_line(run_torvan({"agent", "session-id", "no-such-commit"}, repo.path()));
    // After -- the word -p is taken as a commit name, so the failure is about an unknown commit
    // and not about an unknown option.
    expect_failure_line(run_torvan({"agent", "telemetry", "--", "-p"}, repo.path()));
}

// One failing command line with the exact text it must print.
struct FailureCase {
    // Becomes the last part of the test's name, so it has to be unique within the suite and hold
    // only letters, digits and underscores.
    std::string name;
    std::vector<std::string> args;  // after "agent"
    std::string err;                // standard error, exactly
    bool with_remote = false;       // a remote origin is configured
};

class AgentFailures : public testing::TestWithParam<FailureCase> {};

// Each failure says which case it is, first match, with nothing on standard
// output and exit status 1.
TEST_P(AgentFailures, SayWhichCaseItIs) {
    // Built anew for each case, so a remote added for one case cannot change the hints expected in
    // another.
    CheckpointRepo repo;
    // The first checkpoint has zero tokens and no session, so it counts as holding nothing usable
    // although it names a touched file. The second has a session folder whose metadata lacks a
    // session_id, and no root manifest.
    repo.checkpoints(
        {{"ab/cdef012345/metadata.json",
          R"({"token_usage": {"input_tokens": 0}, "files_touched": ["a"]})"},
         {"c0/ffee012345/0/metadata.json", R"({"token_usage": {"input_tokens": 1}})"}});
    repo.repo.commit_to("main", {{"a", "1"}}, "No trailer");
    // The messages repeat the commit as it was typed, so fixed tag names let the expected texts be
    // written out in full, which changing hashes would not. This tag names no commit and so takes
    // HEAD, which is why it directly follows the commit without a trailer.
    repo.repo.git({"tag", "plain"});
    repo.repo.git({"tag", "empty", repo.commit_for("abcdef012345")});
    repo.repo.git({"tag", "nosession", repo.commit_for("c0ffee012345")});
    // This id and the next are in no store. They differ in form: the first is twelve hexadecimal
    // digits, the second is not, and the expected hints differ with it.
    repo.repo.git({"tag", "elsewhere", repo.commit_for("0123456789ab")});
    repo.repo.git({"tag", "oddid", repo.commit_for("x1y2z3")});
    // A copy, because the parameter itself is const and "agent" has to go in front.
    auto args = GetParam().args;
    args.insert(args.begin(), "agent");
    if (GetParam().with_remote) {
        // Configured only: nothing is ever fetched from it.
        repo.repo.git({"remote", "add", "origin", "https://example.invalid/repo.git"});
    }
    const auto run = run_torvan(args, repo.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
}

// The hints end in a newline, so they can be appended directly to a message's first line or to
// each other. They are shared by the cases below, the clone test and the doctor test, and must
// match the program's text to the letter.
const std::string FETCH_REFS =
    "Entire keeps newer checkpoints in refs of their own, which a clone does not bring; fetch "
    "them from origin with: git fetch origin "
    "'refs/entire/checkpoints/*:refs/entire/checkpoints/*'\n";
const std::string FETCH_BRANCH =
    "Older checkpoints are on the branch entire/checkpoints/v1; fetch it from origin with: git "
    "fetch origin entire/checkpoints/v1:entire/checkpoints/v1\n";

// The commit "elsewhere" is tried twice: without a remote the message says that there is none, and
// with one it names only the refs command, since the local branch is already here. The commit
// "oddid" also has a remote but gets no command: the message considers the branch alone, and that
// branch is here and lacks the id.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentFailures,
    testing::Values(
        FailureCase{"no_such_commit",
                    {"telemetry", "nope"},
                    "Error: No agent telemetry for commit nope: nope names no commit in this "
                    "repository.\n"},
        FailureCase{"option_like_commit",
                    {"session-id", "--", "-p"},
                    "Error: No agent session id for commit -p: -p names no commit in this "
                    "repository.\n"},
        FailureCase{"no_trailer",
                    {"telemetry", "plain"},
                    "Error: No agent telemetry for commit plain: the commit has no "
                    "Entire-Checkpoint trailer.\n"},
        FailureCase{"not_here_no_remote",
                    {"telemetry", "elsewhere"},
                    "Error: No agent telemetry for commit elsewhere: checkpoint 0123456789ab is "
                    "not in this repository.\nThis repository has no remote to fetch checkpoints "
                    "from.\n"},
        FailureCase{"not_here_with_remote",
                    {"session-id", "elsewhere"},
                    "Error: No agent session id for commit elsewhere: checkpoint 0123456789ab is "
                    "not in this repository.\n" +
                        FETCH_REFS,  // the branch is here: fetching it was done
                    true},
        FailureCase{"not_here_id_for_the_branch_only_remote",
                    {"telemetry", "oddid"},
                    "Error: No agent telemetry for commit oddid: checkpoint x1y2z3 is not in this "
                    "repository.\nIt is not on origin either, as last fetched: the branch "
                    "entire/checkpoints/v1 here lacks it; fetch again if it was pushed since.\n",
                    true},
        FailureCase{"nothing_usable",
                    {"telemetry", "empty"},
                    "Error: No agent telemetry for commit empty: checkpoint abcdef012345 holds no "
                    "usable telemetry.\n"},
        FailureCase{"no_session_id",
                    {"session-id", "nosession"},
                    "Error: No agent session id for commit nosession: checkpoint c0ffee012345 "
                    "holds no agent session id.\n"}),
    [](const auto& test_info) { return test_info.param.name; });

// The fetch commands are named while the refs they bring are missing; once
// they ran (as printed), a checkpoint in no store is said to be on the
// remote neither, in the report and the doctor too.
TEST(FetchHints, RunOnceThenTheCheckpointIsNotOnTheRemoteEither) {
    CheckpointRepo upstream;
    // Gives upstream the branch, so that a clone of it holds origin's copy.
    upstream.checkpoints({{"5e/55a1/metadata.json", R"({"token_usage": {"input_tokens": 3}})"}});
    // A checkpoint that has nothing to do with the commit under test. It gives the refs command
    // something to bring; without it the clone would hold no checkpoint refs even after the
    // command had run.
    upstream.ref("refs/entire/checkpoints/f6/a1b2c3d4e5f6", {{"metadata.json", "{}"}});
    // The last commit made, so it is HEAD here and in the clone, and the commands below can leave
    // out the commit.
    upstream.commit_for("40f2b63d86fc");  // in no store at all
    torvan_test::TempDir parent;
    const auto clone = parent.path() / "clone";
    torvan_test::run_command({"git", "clone", "-q", upstream.path().string(), clone.string()}, "/",
                             torvan_test::GitRepo::fixed_env());
    // The first line stays the same through all the steps; only the advice after it changes with
    // what the clone holds.
    const std::string head =
        "Error: No agent telemetry for commit HEAD: checkpoint 40f2b63d86fc "
        "is not in this repository.\n";
    // Origin's copy of the branch is read in a clone; the refs are missing.
    auto run = run_torvan({"agent", "telemetry"}, clone);
    EXPECT_EQ(run.err, head + FETCH_REFS);

    // Each printed command, run as a shell would split it.
    const auto run_hints = [&](const std::string& hints) {
        std::istringstream lines(hints);
        for (std::string line; std::getline(lines, line);) {
            // The marker is 10 characters long, so at + 10 is where the words after "git" begin.
            // The word "git" itself is put into the list by hand. Lines without a command are
            // skipped.
            const auto at = line.find("with: git ");
            if (at == std::string::npos) {
                continue;
            }
            std::vector<std::string> words{"git"};
            std::istringstream rest(line.substr(at + 10));
            for (std::string word; rest >> word;) {
                // The printed quotes are for a shell, which would otherwise try to expand the
                // stars. No shell runs here, so they must be taken off or git would get them as
                // part of the refspec. Reading with >> never gives an empty word, so front and
                // back are valid.
                if (word.front() == '\'' && word.back() == '\'') {
                    word = word.substr(1, word.size() - 2);
                }
                words.push_back(word);
            }
            const auto fetched =
                torvan_test::run_command(words, clone, torvan_test::GitRepo::fixed_env());
            // A printed command that git rejects fails here with its line, so the hints are tested
            // as working commands and not just as text.
            EXPECT_EQ(fetched.exit_status, 0) << line << "\n" << fetched.err;
        }
    };
    // Brings the checkpoint refs only. The clone still has no local branch, so the next message
    // names origin's copy as the one that was searched.
    run_hints(run.err);
    const std::string not_on_origin =
        "It is not on origin either, as last fetched: neither the checkpoint refs nor origin's "
        "copy of the branch entire/checkpoints/v1 (refs/remotes/origin/entire/checkpoints/v1) "
        "here holds it; fetch again if it was pushed since.\n";
    run = run_torvan({"agent", "telemetry"}, clone);
    EXPECT_EQ(run.err, head + not_on_origin);

    // Without origin's copy (a fetch that pruned it) the branch is missing.
    torvan_test::run_command(
        {"git", "update-ref", "-d", "refs/remotes/origin/entire/checkpoints/v1"}, clone,
        torvan_test::GitRepo::fixed_env());
    // The refs are here by now and the branch is in neither place, so only the branch command may
    // be named.
    run = run_torvan({"agent", "telemetry"}, clone);
    EXPECT_EQ(run.err, head + FETCH_BRANCH);
    // Creates the local branch, so the message below names that branch and no longer origin's
    // copy.
    run_hints(run.err);
    run = run_torvan({"agent", "telemetry"}, clone);
    EXPECT_EQ(run.err,
              head +
                  "It is not on origin either, as last fetched: neither the checkpoint refs "
                  "nor the branch entire/checkpoints/v1 here holds it; fetch again if it was "
                  "pushed since.\n");
    const auto doctor = run_torvan({"agent", "doctor", "HEAD"}, clone);
    EXPECT_NE(doctor.out.find("It is not on origin either"), std::string::npos) << doctor.out;
    // The doctor must not advise a fetch again once both commands have run.
    EXPECT_EQ(doctor.out.find("git fetch"), std::string::npos) << doctor.out;
    const auto report = run_torvan({"agent", "report"}, clone);
    // A checkpoint that is missing does not make the report fail: the status stays 0 and the note,
    // worded in the plural, goes to standard error.
    EXPECT_EQ(report.exit_status, 0) << report.err;
    EXPECT_EQ(report.err,
              "Some checkpoints are not stored in this repository.\n"
              "They are not on origin either, as last fetched: neither the checkpoint refs nor "
              "the branch entire/checkpoints/v1 here holds them; fetch again if they were pushed "
              "since.\n");
}

TEST(AgentFailuresOutsideARepository, SayNotInsideAGitRepository) {
    torvan_test::TempDir dir;
    // The ceiling keeps git from finding a repository above the temporary folder.
    const auto run = run_torvan({"agent", "telemetry"}, dir.path(),
                                {"GIT_CEILING_DIRECTORIES=" + dir.path().parent_path().string()});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    // The message shows the folder with symbolic links resolved, so the expected path is made
    // canonical as well. Where the temporary folder is reached through a link, the plain path
    // would not match.
    EXPECT_EQ(run.err, "Error: No agent telemetry for commit HEAD: " +
                           std::filesystem::canonical(dir.path()).string() +
                           " is not inside a git repository; run torvan in the folder of one.\n");
}

TEST_F(AgentCommands, DoctorTellsWhereAndWhy) {
    auto run =
        run_torvan({"agent", "doctor", with_checkpoint, "--repo", repo.path().string()}, "/");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Compared in full, so a change to any line of the doctor's text has to be made here too. The
    // record line restates the fixture's figures: 10 + 100 + 6 = 116 input tokens, of which 10 are
    // uncached.
    EXPECT_EQ(run.out,
              "Checkpoints in this repository:\n"
              "  local branch entire/checkpoints/v1: present\n"
              "  origin's branch refs/remotes/origin/entire/checkpoints/v1: absent\n"
              "  checkpoint refs under refs/entire/checkpoints/: 0\n"
              "  newest checkpoint: 5e55a1 in the branch entire/checkpoints/v1, written by Entire "
              "CLI 0.6.2\n"
              "\n"
              "Commit " +
                  with_checkpoint +
                  ":\n"
                  "  trailer Entire-Checkpoint: 5e55a1\n"
                  "  found in the branch entire/checkpoints/v1, folder 5e/55a1\n"
                  "  manifest 5e/55a1/metadata.json lists 1 session(s)\n"
                  "  session metadata 5e/55a1/0/metadata.json\n"
                  "  transcript 5e/55a1/0/full.jsonl: 1 line(s)\n"
                  "  transcript 5e/55a1/0/full.jsonl read as Claude Code: 1 line(s), 3 tool "
                  "call(s); this checkpoint's part from 0 on: 3 tool call(s)\n"
                  "  record: 116 input tokens (10 uncached), 4 output tokens, 3 API call(s), model "
                  "claude-sonnet-4-5, 3 tool call(s), 1 skill(s)\n");

    // HEAD has no trailer. Unlike telemetry, the doctor still prints its findings on standard
    // output when it ends with status 1.
    run = run_torvan({"agent", "doctor"}, repo.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.out.find("Commit HEAD:\n"
                           "  Entire: no Entire-Checkpoint trailer for commit HEAD\n"
                           "  No agent telemetry for commit HEAD: the commit has no "
                           "Entire-Checkpoint trailer.\n"),
              std::string::npos)
        << run.out;
}

TEST(AgentDoctor, NoCheckpointsAndAChunkedRefCheckpoint) {
    CheckpointRepo repo;
    repo.commit("first");
    // Only configured, never fetched from. With a remote and no checkpoints at all, both fetch
    // commands are expected.
    repo.repo.git({"remote", "add", "origin", "https://example.invalid/repo.git"});
    auto run = run_torvan({"agent", "doctor"}, repo.path());
    EXPECT_EQ(run.exit_status, 1);
    // Each hint is indented by two spaces under the "none" line; since FETCH_REFS ends in a
    // newline, the second indent starts a new line.
    EXPECT_NE(run.out.find("  none: this repository holds no Entire checkpoints\n  " + FETCH_REFS +
                           "  " + FETCH_BRANCH),
              std::string::npos)
        << run.out;

    // An id of the longer form. Its ref lies in a folder named after the id's last two characters,
    // here in lower case, whereas the real sample below has the same folder in upper case.
    const std::string id = "01KXDSREBG8S07KQ15HHD21NHF";
    // The manifest lists 0/metadata.json, which is left out on purpose: the doctor must report it
    // and still end with status 0. The transcript is in two pieces of one line each, and neither
    // ends in a newline, yet they must count as 2 lines and not run together into one.
    repo.ref("refs/entire/checkpoints/hf/" + id,
             {{"metadata.json",
               R"({"cli_version": "0.10.2", "token_usage": {"output_tokens": 2},
                   "sessions": [{"metadata": "/0/metadata.json", "transcript": "/0/full.jsonl"}]})"},
              {"0/full.jsonl", R"({"type":"tool_use","name":"Read"})"},
              {"0/full.jsonl.001", R"({"type":"tool_use","name":"Edit"})"}});
    const auto commit = repo.commit_for(id);
    run = run_torvan({"agent", "doctor", commit}, repo.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    // Each line is looked for on its own, so the order of the lines and the rest of the report are
    // not fixed by this test.
    for (const std::string& line : std::vector<std::string>{
             "  checkpoint refs under refs/entire/checkpoints/: 1\n",
             "  newest checkpoint: " + id + " in the ref refs/entire/checkpoints/hf/" + id +
                 ", written by Entire CLI 0.10.2\n",
             "  found in the ref refs/entire/checkpoints/hf/" + id + "\n",
             "  listed path 0/metadata.json names no file\n",
             "  0/full.jsonl is followed by 1 chunk(s): full.jsonl.001 to full.jsonl.001\n",
             "  transcript 0/full.jsonl: 2 line(s)\n"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
}

struct KilledReadCase {
    std::string name;
    std::string killed;  // the file whose read git dies on
};

class KilledRead : public testing::TestWithParam<KilledReadCase> {};

// A checkpoint with nothing usable but for a read that git died on is
// unreadable, and says why with that read's failure, however many reads
// succeeded after it.
TEST_P(KilledRead, TheUnreadableCheckpointNamesTheFailure) {
    // The session folder of checkpoint abcdef012345, shared by the manifest's paths, the stored
    // files and the blob lookup.
    const std::string folder = "ab/cdef012345/0/";
    CheckpointRepo repo;
    // The manifest has no token_usage, so it offers no counters to fall back on. Each transcript
    // piece names a different tool, which matters: files with equal content share one blob in git,
    // and the fake git below would then die on more than the chosen read.
    repo.checkpoints(
        {{"ab/cdef012345/metadata.json", Json{{"cli_version", "0.9.1"},
                                              {"sessions",
                                               {{{"metadata", "/" + folder + "metadata.json"},
                                                 {"transcript", "/" + folder + "full.jsonl"}}}}}
                                             .dump()},
         {folder + "metadata.json", R"({"session_id": "s", "model": "m"})"},
         {folder + "full.jsonl", R"({"type":"tool_use","name":"Read"})"},
         {folder + "full.jsonl.001", R"({"type":"tool_use","name":"Bash"})"},
         {folder + "full.jsonl.002", R"({"type":"tool_use","name":"Edit"})"}});
    const auto commit = repo.commit_for("abcdef012345");
    // Resolved with the real git before the fake one is in place. The fake recognises a read by
    // the blob's name, not by its path.
    const auto blob = repo.repo.git(
        {"rev-parse", std::string(entire::CHECKPOINT_BRANCH) + ":" + folder + GetParam().killed});
    // Spaces are put around the arguments so that the pattern also matches when the blob is the
    // last of them. On that read the script kills its own shell with signal 9, so the caller sees
    // git die; any other call is handed to the real git with its arguments unchanged.
    FakeGit git("case \" $* \" in *\" cat-file blob " + blob + " \"*) kill -9 $$;; esac; exec " +
                FakeGit::real_git() + " \"$@\"");
    const auto run = run_torvan({"agent", "telemetry", commit}, repo.path());
    expect_failure_line(run);
    // The reason must be that of the killed read, also in the first_chunk case, where the pieces
    // before and after it can be read.
    EXPECT_NE(run.err.find("checkpoint abcdef012345 could not be read: git cat-file: killed by "
                           "signal 9."),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledRead,
                         testing::Values(KilledReadCase{"first_chunk", "full.jsonl.001"},
                                         KilledReadCase{"last_chunk", "full.jsonl.002"},
                                         KilledReadCase{"session_metadata", "metadata.json"}),
                         [](const auto& test_info) { return test_info.param.name; });

// The real sample bundle, unpacked with every ref as it was.
class RealSample : public testing::Test {
  protected:
    // Unpacks the bundle into a fresh repository for each test. If the bundle is not present the
    // test is skipped, and its body does not run.
    void SetUp() override {
        const auto bundle = torvan_test::realdata_dir() / "entire-sample.bundle";
        if (!std::filesystem::exists(bundle)) {
            GTEST_SKIP() << "real data not present at " << bundle;
        }
        git = std::make_unique<torvan_test::GitRepo>(dir.path());
        // HEAD already names the unborn main, which the fetch then fills in.
        git->git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
        // The fetch only moved the refs; the reset brings the index and the working files into
        // line with main.
        git->git({"reset", "-q", "--hard", "main"});
    }

    // Reads a file from the local checkpoint branch. A failing git show, as for a path that is not
    // there, gives nullopt. Text that is not JSON gives a discarded value instead of an exception,
    // so callers check is_object or contains before they use the result.
    std::optional<Json> branch_json(const std::string& path) const {
        const auto run = torvan_test::run_command({"git", "show", "entire/checkpoints/v1:" + path},
                                                  dir.path(), torvan_test::GitRepo::fixed_env());
        if (run.exit_status != 0) {
            return std::nullopt;
        }
        return Json::parse(run.out, nullptr, false);
    }

    torvan_test::TempDir dir;
    // Null until SetUp has found the bundle. Declared after dir, so it is destroyed before the
    // folder it works in.
    std::unique_ptr<torvan_test::GitRepo> git;
};

TEST_F(RealSample, EveryCommitGivesARecordOrOneMessage) {
    std::istringstream commits(git->git({"rev-list", "main"}));
    std::size_t records = 0;
    std::size_t checked_tokens = 0;
    for (std::string commit; std::getline(commits, commit);) {
        SCOPED_TRACE(commit);
        const auto run = run_torvan({"agent", "telemetry", commit}, dir.path());
        const auto sid = run_torvan({"agent", "session-id", commit}, dir.path());
        // A status of 0 or 1 is acceptable for a real commit; any other ends the test, with the
        // commit named by the trace.
        ASSERT_TRUE(run.exit_status == 0 || run.exit_status == 1) << run.err;
        ASSERT_TRUE(sid.exit_status == 0 || sid.exit_status == 1) << sid.err;
        if (sid.exit_status == 1) {
            expect_failure_line(sid);
        }
        if (run.exit_status == 1) {
            EXPECT_EQ(run.out, "");
            // No record to examine. The count below makes sure that not all commits end here.
            continue;
        }
        ++records;
        const auto record = Json::parse(run.out);
        expect_record_shape(record);
        // Where the root manifest carries non-zero token usage, the record's
        // counters are exactly those figures.
        const auto id =
            git->git({"log", "-1", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", commit});
        // The id is split into its first two characters and the rest, as the branch stores it.
        // Only a commit that gave a record gets this far, so there is a trailer to split. A
        // checkpoint that is not on the branch gives nullopt and its counters are not compared.
        const auto root = branch_json(id.substr(0, 2) + "/" + id.substr(2) + "/metadata.json");
        if (root && root->is_object() && (*root)["token_usage"].is_object() &&
            (*root)["token_usage"].value("input_tokens", 0) != 0) {
            const auto& tu = (*root)["token_usage"];
            const std::int64_t uncached = tu.value("input_tokens", 0);
            const std::int64_t read = tu.value("cache_read_tokens", 0);
            const std::int64_t created = tu.value("cache_creation_tokens", 0);
            // The manifest counts uncached, cache-read and cache-creation tokens apart; the
            // record's input is their sum.
            EXPECT_EQ(record["tokens"]["input"], uncached + read + created);
            EXPECT_EQ(record["tokens"]["input_uncached"], uncached);
            EXPECT_EQ(record["tokens"]["output"], tu.value("output_tokens", 0));
            EXPECT_EQ(record["api_call_count"], tu.value("api_call_count", 0));
            ++checked_tokens;
        }
    }
    // Without these lower bounds the test would pass even if no commit gave a record or none had
    // counters to compare.
    EXPECT_GT(records, 3u);
    EXPECT_GT(checked_tokens, 0u);
}

TEST_F(RealSample, KnownCommits) {
    // An ordinary Claude Code checkpoint: the session id is the one in its
    // first session's metadata, and the files are the manifest's.
    const auto session = branch_json("2e/a0c2a8161d/0/metadata.json");
    // An ASSERT, because the value is dereferenced next.
    ASSERT_TRUE(session && session->contains("session_id"));
    auto run = run_torvan({"agent", "session-id", "138472a"}, dir.path());
    EXPECT_EQ(run.out, (*session)["session_id"].get<std::string>() + "\n");
    run = run_torvan({"agent", "telemetry", "138472a"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto record = Json::parse(run.out);
    EXPECT_EQ(record["files_touched"],
              (*branch_json("2e/a0c2a8161d/metadata.json"))["files_touched"]);
    // Written as the sum of its three parts, 891585 in all, so that a mismatch can be traced to
    // one of them.
    EXPECT_EQ(record["tokens"]["input"], 1562 + 56694 + 833329);
    EXPECT_TRUE(record["tool_breakdown"].is_object());

    // No checkpoint anywhere, no trailer at all: each says which.
    const std::vector<std::pair<std::string, std::string>> failures{
        {"18f7159", "checkpoint 40f2b63d86fc is not in this repository."},
        {"4d9ae90", "the commit has no Entire-Checkpoint trailer."}};
    for (const auto& [commit, reason] : failures) {
        for (const std::string command : {"telemetry", "session-id"}) {
            const auto failed = run_torvan({"agent", command, commit}, dir.path());
            expect_failure_line(failed);
            // The commit as typed, a colon and the reason are common to both commands; only the
            // words before the commit differ.
            EXPECT_NE(failed.err.find(commit + ": " + reason), std::string::npos) << failed.err;
        }
    }

    // Manifest paths with a doubled prefix: the session folder is read instead,
    // so the session id and the tools are there, and nothing warns.
    const auto doubled = branch_json("bd/247e41d7dd/0/metadata.json");
    ASSERT_TRUE(doubled && doubled->contains("session_id"));
    run = run_torvan({"agent", "session-id", "3e1ec44"}, dir.path());
    EXPECT_EQ(run.out, (*doubled)["session_id"].get<std::string>() + "\n");
    run = run_torvan({"agent", "telemetry", "3e1ec44"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Json::parse(run.out)["tool_breakdown"].is_object());
}

// 18c3006 links a checkpoint that only its own ref holds: the record is that
// ref's, its session id the ref's first session's.
TEST_F(RealSample, CheckpointInItsOwnRef) {
    const std::string ref = "refs/entire/checkpoints/HF/01KXDSREBG8S07KQ15HHD21NHF";
    const auto root = Json::parse(git->git({"show", ref + ":metadata.json"}));
    const auto session = Json::parse(git->git({"show", ref + ":0/metadata.json"}));
    auto run = run_torvan({"agent", "telemetry", "18c3006"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto record = Json::parse(run.out);
    expect_record_shape(record);
    // The figures are read from the ref itself, so the test follows the sample's data and repeats
    // none of its numbers.
    const auto& tu = root["token_usage"];
    EXPECT_EQ(record["tokens"]["input"], tu["input_tokens"].get<std::int64_t>() +
                                             tu["cache_read_tokens"].get<std::int64_t>() +
                                             tu["cache_creation_tokens"].get<std::int64_t>());
    EXPECT_EQ(record["api_call_count"], tu["api_call_count"]);
    EXPECT_EQ(record["files_touched"], root["files_touched"]);
    EXPECT_EQ(record["model"], session["model"]);
    EXPECT_TRUE(record["tool_breakdown"].is_object());
    run = run_torvan({"agent", "session-id", "18c3006"}, dir.path());
    EXPECT_EQ(run.out, session["session_id"].get<std::string>() + "\n");
}

// 8c31f29c864b's session used the skill review at line 72 (anchor index 71),
// long before this checkpoint's part begins: the record, which counts the
// whole session, lists it; the part, a Bash call and nothing else, does not.
TEST_F(RealSample, ASkillUsedBeforeTheCheckpointsPartIsNotThePartsOwn) {
    const auto session = branch_json("8c/31f29c864b/0/metadata.json");
    ASSERT_TRUE(session && session->contains("skill_events"));
    const auto& event = (*session)["skill_events"].at(0);
    // These ASSERTs check the sample, not the program: the test proves something only while the
    // skill's place in the transcript lies before the start of this checkpoint's part.
    ASSERT_EQ(event["skill"]["name"], "review");
    ASSERT_LT(event["transcript_anchor"]["start"].get<int>(),
              (*session)["checkpoint_transcript_start"].get<int>());

    // With -n 1 and the jsonl format the output is a single row, so the whole of it can be parsed
    // as one JSON value.
    const auto run =
        run_torvan({"agent", "report", "-n", "1", "--format", "jsonl", "18a2ac4"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto row = Json::parse(run.out);
    ASSERT_EQ(row["checkpoint_id"], "8c31f29c864b");
    EXPECT_EQ(row["record"]["skills_used"], Json::array({"review"}));
    EXPECT_EQ(row["part"]["skills_used"], Json::array());
    EXPECT_EQ(row["part"]["tool_breakdown"], (Json{{"Bash", 1}}));
}

// In a plain clone the branch is origin's and the checkpoint refs are not
// there: every commit whose checkpoint is on the branch reads the same, and
// 18c3006 says how to fetch its ref.
TEST_F(RealSample, PlainCloneReadsOriginsBranch) {
    torvan_test::TempDir clone_parent;
    const auto clone = clone_parent.path() / "clone";
    torvan_test::run_command({"git", "clone", "-q", dir.path().string(), clone.string()}, "/",
                             torvan_test::GitRepo::fixed_env());
    // The result of the clone command is not looked at above, so a failed clone is caught here.
    ASSERT_TRUE(std::filesystem::exists(clone / ".git"));
    EXPECT_EQ(run_torvan({"agent", "status"}, clone).out, "available\n");

    std::istringstream commits(git->git({"rev-list", "main"}));
    std::size_t compared = 0;
    for (std::string commit; std::getline(commits, commit);) {
        SCOPED_TRACE(commit);
        const auto id =
            git->git({"log", "-1", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", commit});
        // An empty id means that there is no trailer. The length test comes first because
        // substr(2) throws on a string shorter than two characters. Commits whose checkpoint is
        // not on the branch are left out, since the clone is not expected to read them.
        if (id.size() < 3 ||
            !branch_json(id.substr(0, 2) + "/" + id.substr(2) + "/metadata.json")) {
            continue;
        }
        for (const std::string command : {"telemetry", "session-id"}) {
            const auto here = run_torvan({"agent", command, commit}, dir.path());
            const auto there = run_torvan({"agent", command, commit}, clone);
            // Status, output and error text must all be equal, so a commit that fails in the full
            // repository has to fail with the same words in the clone.
            EXPECT_EQ(there.exit_status, here.exit_status) << command;
            EXPECT_EQ(there.out, here.out) << command;
            EXPECT_EQ(there.err, here.err) << command;
        }
        ++compared;
    }
    // Guards against a loop that skipped nearly everything and so compared next to nothing.
    EXPECT_GE(compared, 9u);

    const auto doctor = run_torvan({"agent", "doctor", "18a2ac4"}, clone);
    EXPECT_EQ(doctor.exit_status, 0);
    EXPECT_NE(doctor.out.find("  origin's branch refs/remotes/origin/entire/checkpoints/v1: "
                              "present, read in place of the local branch\n"),
              std::string::npos)
        << doctor.out;

    const auto missing = run_torvan({"agent", "telemetry", "18c3006"}, clone);
    // The same commit gives a record in CheckpointInItsOwnRef, where its ref is present; here the
    // ref was not cloned, so the command must fail and name the fetch that brings it.
    expect_failure_line(missing);
    EXPECT_NE(missing.err.find("checkpoint 01KXDSREBG8S07KQ15HHD21NHF is not in this repository."),
              std::string::npos);
    EXPECT_NE(
        missing.err.find("git fetch origin 'refs/entire/checkpoints/*:refs/entire/checkpoints/*'"),
        std::string::npos)
        << missing.err;
}

}  // namespace
}  // namespace entire_test
