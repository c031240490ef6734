// The three `torvan agent` commands run as a user would: on a repository built
// here and on every commit of the real sample bundle.
#include "entire_fixture.hpp"
#include "support/run_torvan.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace entire_test {
namespace {

using torvan_test::run_torvan;

const std::vector<std::string> RECORD_MEMBERS{
    "tokens",          "api_call_count",    "model",         "completeness", "session_id_match",
    "subagent_tokens", "agent_attribution", "files_touched", "skills_used",  "torvan_tool_usage",
    "tool_breakdown"};

void expect_record_shape(const Json& record) {
    ASSERT_TRUE(record.is_object());
    std::vector<std::string> members;
    for (const auto& [key, value] : record.items()) {
        members.push_back(key);
    }
    EXPECT_EQ(members, RECORD_MEMBERS);
}

void expect_failure_line(const torvan_test::CommandRun& run) {
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
}

class AgentCommands : public testing::Test {
  protected:
    void SetUp() override {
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
        without = repo.commit("Plain commit");
    }

    CheckpointRepo repo;
    std::string with_checkpoint;
    std::string without;
};

TEST_F(AgentCommands, StatusSaysWhetherTheBranchExists) {
    auto run = run_torvan({"agent", "status", "--repo", repo.path().string()}, "/");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "available\n");

    CheckpointRepo bare;
    bare.commit("first");
    run = run_torvan({"agent", "status"}, bare.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "not available\n");
}

TEST_F(AgentCommands, TelemetryPrintsTheRecord) {
    const auto run =
        run_torvan({"agent", "telemetry", with_checkpoint, "--repo", repo.path().string()}, "/");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const auto record = Json::parse(run.out);
    expect_record_shape(record);
    EXPECT_EQ(record["tokens"], Json::parse(R"({"input": 116, "output": 4, "cache_read": 100,
                                               "cache_creation": 6, "input_uncached": 10})"));
    EXPECT_EQ(record["api_call_count"], 3);
    EXPECT_EQ(record["model"], "claude-sonnet-4-5");
    EXPECT_EQ(record["files_touched"], Json::array({"src/a.cpp"}));
    EXPECT_EQ(record["skills_used"], Json::array({"torvan-commit"}));
    EXPECT_EQ(record["torvan_tool_usage"], Json::parse(R"({"skills": ["torvan-commit"]})"));
    // The executable's real command tree knows "findings list".
    EXPECT_EQ(record["tool_breakdown"], Json::parse(R"({"torvan:cli:findings list": 1,
                                                       "torvan:mcp:get_rules": 1, "Skill": 1})"));
}

TEST_F(AgentCommands, SessionIdAndFailures) {
    auto run = run_torvan({"agent", "session-id", "--repo", repo.path().string()}, "/");
    EXPECT_EQ(run.exit_status, 1);  // HEAD is the commit without the trailer
    run = run_torvan({"agent", "session-id", with_checkpoint}, repo.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "agent-session-1\n");

    expect_failure_line(run_torvan({"agent", "telemetry", without}, repo.path()));
    expect_failure_line(run_torvan({"agent", "telemetry"}, repo.path()));
    expect_failure_line(run_torvan({"agent", "session-id", "no-such-commit"}, repo.path()));
    expect_failure_line(run_torvan({"agent", "telemetry", "--", "-p"}, repo.path()));
}

// The real sample bundle, unpacked with every ref as it was.
class RealSample : public testing::Test {
  protected:
    void SetUp() override {
        const auto bundle = std::filesystem::path(TORVAN_REALDATA_DIR) / "entire-sample.bundle";
        if (!std::filesystem::exists(bundle)) {
            GTEST_SKIP() << "real data not present at " << bundle;
        }
        git = std::make_unique<torvan_test::GitRepo>(dir.path());
        // HEAD already names the unborn main, which the fetch then fills in.
        git->git({"fetch", "-q", "--update-head-ok", bundle.string(), "+refs/*:refs/*"});
        git->git({"reset", "-q", "--hard", "main"});
    }

    std::optional<Json> branch_json(const std::string& path) const {
        const auto run = torvan_test::run_command({"git", "show", "entire/checkpoints/v1:" + path},
                                                  dir.path(), torvan_test::GitRepo::fixed_env());
        if (run.exit_status != 0) {
            return std::nullopt;
        }
        return Json::parse(run.out, nullptr, false);
    }

    torvan_test::TempDir dir;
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
        ASSERT_TRUE(run.exit_status == 0 || run.exit_status == 1) << run.err;
        ASSERT_TRUE(sid.exit_status == 0 || sid.exit_status == 1) << sid.err;
        if (sid.exit_status == 1) {
            expect_failure_line(sid);
        }
        if (run.exit_status == 1) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        ++records;
        const auto record = Json::parse(run.out);
        expect_record_shape(record);
        // Where the root manifest carries non-zero token usage, the record's
        // counters are exactly those figures.
        const auto id =
            git->git({"log", "-1", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", commit});
        const auto root = branch_json(id.substr(0, 2) + "/" + id.substr(2) + "/metadata.json");
        if (root && root->is_object() && (*root)["token_usage"].is_object() &&
            (*root)["token_usage"].value("input_tokens", 0) != 0) {
            const auto& tu = (*root)["token_usage"];
            const std::int64_t uncached = tu.value("input_tokens", 0);
            const std::int64_t read = tu.value("cache_read_tokens", 0);
            const std::int64_t created = tu.value("cache_creation_tokens", 0);
            EXPECT_EQ(record["tokens"]["input"], uncached + read + created);
            EXPECT_EQ(record["tokens"]["input_uncached"], uncached);
            EXPECT_EQ(record["tokens"]["output"], tu.value("output_tokens", 0));
            EXPECT_EQ(record["api_call_count"], tu.value("api_call_count", 0));
            ++checked_tokens;
        }
    }
    EXPECT_GT(records, 3u);
    EXPECT_GT(checked_tokens, 0u);
}

TEST_F(RealSample, KnownCommits) {
    // An ordinary Claude Code checkpoint: the session id is the one in its
    // first session's metadata, and the files are the manifest's.
    const auto session = branch_json("2e/a0c2a8161d/0/metadata.json");
    ASSERT_TRUE(session && session->contains("session_id"));
    auto run = run_torvan({"agent", "session-id", "138472a"}, dir.path());
    EXPECT_EQ(run.out, (*session)["session_id"].get<std::string>() + "\n");
    run = run_torvan({"agent", "telemetry", "138472a"}, dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto record = Json::parse(run.out);
    EXPECT_EQ(record["files_touched"],
              (*branch_json("2e/a0c2a8161d/metadata.json"))["files_touched"]);
    EXPECT_EQ(record["tokens"]["input"], 1562 + 56694 + 833329);
    EXPECT_TRUE(record["tool_breakdown"].is_object());

    // No checkpoint on the branch, an id stored elsewhere, no trailer at all.
    for (const char* commit : {"18f7159", "18c3006", "4d9ae90"}) {
        expect_failure_line(run_torvan({"agent", "telemetry", commit}, dir.path()));
        expect_failure_line(run_torvan({"agent", "session-id", commit}, dir.path()));
    }

    // Manifest paths that name no file: the transcripts warning, and the
    // record still built from the root.
    run = run_torvan({"agent", "telemetry", "3e1ec44"}, dir.path());
    EXPECT_NE(run.err.find("Entire manifest listed 1 transcript(s) but none were readable for "
                           "checkpoint bd247e41d7dd"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace entire_test
