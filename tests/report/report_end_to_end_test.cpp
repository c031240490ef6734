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

    // The newest commit carries the shared id; the older one shares it.
    const auto& amend = doc["commits"][6];
    EXPECT_EQ(amend["commit"], commits[3]);
    EXPECT_TRUE(amend["checkpoints"][0]["shared_with"].is_null());
    const auto& original = doc["commits"][9];
    EXPECT_EQ(original["checkpoints"][0]["shared_with"], commits[3]);
    EXPECT_EQ(original["record"], amend["record"]);

    const auto& squash = doc["commits"][4];
    EXPECT_EQ(squash["commit"], commits[5]);
    EXPECT_TRUE(squash["record"].is_null());  // as agent telemetry: no single record
    ASSERT_EQ(squash["checkpoints"].size(), 2u);
    EXPECT_EQ(squash["checkpoints"][1]["id"], "e5f6a1b2c3d4");
    EXPECT_FALSE(squash["checkpoints"][1]["record"].is_null());
    EXPECT_EQ(doc["commits"][3]["reason"], "no_trailer");  // the body line is no trailer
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

TEST_F(GeneratedHistory, BadRevisionsGiveGitsReason) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"nope"}, "bad revision 'nope'"},
        // After "--" a word beginning with "-" is a revision, never an option.
        {{"--", "--all"}, "bad revision '--all'"},
        {{"--", "-n1"}, "bad revision '-n1'"},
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
    EXPECT_NE(outside.err.find("not a git repository"), std::string::npos) << outside.err;
    EXPECT_EQ(run_torvan({"agent", "report", "-j", "0"}, repo.path()).exit_status, 2);
    EXPECT_EQ(run_torvan({"agent", "report", "-n", "x"}, repo.path()).exit_status, 2);
    EXPECT_EQ(run_torvan({"agent", "report", "--by", "year"}, repo.path()).exit_status, 2);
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
    EXPECT_EQ(table.err, "");  // no progress bar without a terminal

    const auto csv = run_torvan({"agent", "report", "--format", "csv"}, repo.path());
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 11);  // header and ten rows
    EXPECT_EQ(csv.out.rfind("commit,committed_at,checkpoint_ids,", 0), 0u);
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
    EXPECT_NE(terminal.out.find("claude-opus-4-6-xxx"), std::string::npos);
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

// A fake git whose cat-file writes its pid and then answers nothing.
std::string hanging_cat_file(const std::filesystem::path& pid_file) {
    return "if [ \"$1\" = cat-file ]; then echo $$ >> \"" + pid_file.string() +
           "\"; exec sleep 60; fi\nexec /usr/bin/git \"$@\"";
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
    FakeGit fake(hanging_cat_file(pid_file));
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

TEST_F(GeneratedHistory, InterruptionLeavesNoChild) {
    torvan_test::TempDir scratch;
    const auto pid_file = scratch.path() / "pids";
    FakeGit fake(hanging_cat_file(pid_file));
    const std::string binary = TORVAN_BINARY_PATH;
    // Read afresh: a hit would need no reader that could hang.
    const std::vector<std::string> words{binary, "agent",         "report",    "-j",
                                         "3",    "--no-progress", "--no-cache"};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const auto& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, repo.path().c_str());
    pid_t torvan = -1;
    ASSERT_EQ(posix_spawn(&torvan, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Wait until the three readers hang, then interrupt as Ctrl-C would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pids_in(pid_file).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto pids = pids_in(pid_file);
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_EQ(kill(torvan, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(torvan, &status, 0), torvan);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    for (const pid_t pid : pids) {
        EXPECT_FALSE(process_exists(pid)) << pid;
    }
}

}  // namespace
}  // namespace entire_test
