// `torvan agent export` run as a user would, into SQLite files and into a
// PostgreSQL server of the test's own: re-runs add only what is new, two
// exports at once and a killed one leave the rows of one clean export,
// hostile text comes back byte for byte, the views give the report's
// figures, and the schema's versions are kept.
#include "entire/entire_fixture.hpp"
#include "support/postgres_server.hpp"
#include "support/run_torvan.hpp"
#include "torvan_precommit/agents/entire/exporting/schema.hpp"
#include "torvan_precommit/agents/entire/exporting/target.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <thread>

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the export
// to be killed runs in the environment of the test.
extern char** environ;

namespace entire_test {
namespace {

namespace exporting = torvan_precommit::agents::entire::exporting;
using exporting::Row;
using torvan_test::run_torvan;

using Dump = std::map<std::string, std::vector<Row>>;

// The queries are ordered by columns of the tables, so that two databases filled in a different
// order still give equal dumps. SELECT * takes in the repository ids too, which must then be equal
// as well, and a column that changed from run to run would break the comparisons.
const std::vector<std::pair<std::string, std::string>> TABLES = {
    // The name and folder are those of whichever clone was exported first.
    {"repositories", "SELECT repository_key, origin_url FROM repositories ORDER BY 1"},
    {"commits", "SELECT * FROM commits ORDER BY repository_id, hash"},
    {"commit_checkpoints", "SELECT * FROM commit_checkpoints ORDER BY 1, 2, 3"},
    {"checkpoints", "SELECT * FROM checkpoints ORDER BY 1, 2"},
    {"sessions", "SELECT * FROM sessions ORDER BY 1, 2, 3, 4"},
    {"tool_calls", "SELECT * FROM tool_calls ORDER BY 1, 2, 3"},
    {"models", "SELECT * FROM models ORDER BY 1, 2, 3"},
};

std::unique_ptr<exporting::Database> open_url(const std::string& url) {
    std::string error;
    const auto target = exporting::parse_target(url, error);
    EXPECT_TRUE(target) << error;
    return exporting::open_target(*target);
}

Dump dump(const std::string& url) {
    const auto db = open_url(url);
    Dump out;
    for (const auto& [table, sql] : TABLES) {
        out[table] = db->query(sql);
    }
    return out;
}

// Guards comparisons of dumps, since two empty databases are equal too.
std::size_t total_rows(const Dump& d) {
    std::size_t n = 0;
    for (const auto& [table, rows] : d) {
        n += rows.size();
    }
    return n;
}

// One line with two tool calls, of which only the first runs a torvan command.
const std::string TRANSCRIPT =
    R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash","input":{"command":"torvan findings list --json"}},{"type":"tool_use","name":"Read"}]}})"
    "\n";

// Checkpoint files for `id`: `sessions` sessions of `model`, with tokens and
// an attribution.
void add_checkpoint(FileTree& files, const std::string& id, int sessions, int input,
                    const std::string& model) {
    // The first two characters of the id name the outer folder: a1b2c3d4e5f6 goes to
    // a1/b2c3d4e5f6.
    const auto folder = id.substr(0, 2) + "/" + id.substr(2);
    std::string list;
    for (int s = 0; s < sessions; ++s) {
        const auto session = folder + "/" + std::to_string(s);
        // The comma goes before each session but the first, which keeps the list valid JSON for
        // any number of sessions.
        list += std::string(s ? "," : "") + R"({"metadata": "/)" + session +
                R"(/metadata.json", "transcript": "/)" + session + R"(/full.jsonl"})";
        // A whole-number division, so `sessions` must be at least 1. 3000 tokens over 3 sessions
        // are 1000 each.
        files[session + "/metadata.json"] =
            R"({"model": ")" + model + R"(", "session_id": "s", "token_usage": {"input_tokens": )" +
            std::to_string(input / sessions) + R"(, "output_tokens": 5, "api_call_count": 1}})";
        files[session + "/full.jsonl"] = TRANSCRIPT;
    }
    // Multiplies the rounded share back, so the total of the checkpoint is the sum of its sessions
    // even when the division leaves a rest: 100 over 3 would give 33 each and 99 here. The
    // attribution agrees with itself as well: 30 agent lines of 30 + 10 are 75 percent.
    files[folder + "/metadata.json"] =
        R"({"cli_version": "0.8.1", "files_touched": ["a.cpp"], "sessions": [)" + list +
        R"(], "token_usage": {"input_tokens": )" + std::to_string(input / sessions * sessions) +
        R"(, "output_tokens": )" + std::to_string(5 * sessions) + R"(, "api_call_count": )" +
        std::to_string(sessions) +
        R"(}, "initial_attribution": {"agent_lines": 30, "human_added": 10, "agent_percentage": 75.0}})";
}

// A history over three months, two authors, two priced models, a shared
// checkpoint, a squash merge of two, a checkpoint not stored here and
// commits without a trailer.
struct History {
    CheckpointRepo repo;
    // The last commit made, empty before the first. The next commit takes it as parent, so the
    // history is one straight line in the order of the calls.
    std::string tip;
    // Kept between calls because grow() adds to it and hands over the whole set again, old
    // checkpoints included.
    FileTree files;  // the whole checkpoint branch

    // A commit on main at `date` by `author`; returns its id.
    std::string commit(const std::string& message, const std::string& date,
                       const std::string& author = "Ann Example") {
        const auto tree = repo.repo.tree({{"README.md", message}});
        // commit-tree makes the commit from a tree alone, without an index or a working copy, and
        // moves no branch.
        std::vector<std::string> args{"commit-tree", tree, "-m", message};
        if (!tip.empty()) {
            args.insert(args.end(), {"-p", tip});
        }
        // Author and committer get the same fixed date, so a commit falls into the same month
        // whichever of the two is used.
        tip = repo.repo.git(args, {"GIT_AUTHOR_NAME=" + author, "GIT_AUTHOR_DATE=" + date,
                                   "GIT_COMMITTER_DATE=" + date});
        // Has to follow each commit, or main would stay behind and the new commit could not be
        // reached from it.
        repo.repo.git({"update-ref", "refs/heads/main", tip});
        return tip;
    }
    std::string commit_for(const std::string& id, const std::string& date,
                           const std::string& author = "Ann Example") {
        // The blank line makes the last paragraph one of its own, as git requires of trailers.
        return commit("Change\n\nEntire-Checkpoint: " + id + "\n", date, author);
    }

    // Seven commits: two in January, three in February and two in March. They name six different
    // checkpoints, five of them stored, since a1b2c3d4e5f6 is named twice and 0123456789ab has no
    // files. The tests below rely on these numbers.
    History() {
        add_checkpoint(files, "a1b2c3d4e5f6", 1, 1000, "claude-opus-4-6");
        add_checkpoint(files, "b2c3d4e5f6a1", 3, 3000, "gpt-5.5");
        add_checkpoint(files, "c3d4e5f6a1b2", 2, 2000, "claude-opus-4-6");
        add_checkpoint(files, "d4e5f6a1b2c3", 1, 400, "gpt-5.5");
        add_checkpoint(files, "e5f6a1b2c3d4", 1, 500, "claude-opus-4-6");
        repo.checkpoints(files);
        commit_for("a1b2c3d4e5f6", "2026-01-10T10:00:00Z");
        commit("Plain commit", "2026-01-11T10:00:00Z", "Ben Example");
        commit_for("b2c3d4e5f6a1", "2026-02-03T10:00:00Z", "Ben Example");
        commit_for("a1b2c3d4e5f6", "2026-02-04T10:00:00Z");  // shares it
        commit_for("c3d4e5f6a1b2", "2026-02-20T10:00:00Z");
        commit("Squash\n\nEntire-Checkpoint: d4e5f6a1b2c3\nEntire-Checkpoint: e5f6a1b2c3d4\n",
               "2026-03-01T10:00:00Z", "Ben Example");
        commit_for("0123456789ab", "2026-03-02T10:00:00Z");  // not stored here
    }

    // Two more commits with checkpoints of their own.
    void grow() {
        // The commits go on from `tip`, so nothing earlier changes. After this there are nine
        // commits and eight checkpoints.
        add_checkpoint(files, "f1f2f3f4f5f6", 1, 700, "gpt-5.5");
        add_checkpoint(files, "f7f8f9f0f1f2", 2, 800, "claude-opus-4-6");
        repo.checkpoints(files);
        commit_for("f1f2f3f4f5f6", "2026-03-10T10:00:00Z");
        commit_for("f7f8f9f0f1f2", "2026-03-11T10:00:00Z", "Ben Example");
    }
};

// Databases of one server are named for the whole process.
int databases_made = 0;

class Export : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the body of the test from running, so a machine without a
        // server passes over the PostgreSQL half and still runs the SQLite one.
        if (GetParam() == "postgresql") {
            std::string reason;
            server_ = torvan_test::shared_postgres_server(reason);
            if (server_ == nullptr) {
                GTEST_SKIP() << reason;
            }
        }
    }

    // The counter makes each name new within the process, db1, db2 and so on, so no test meets the
    // tables of another one on the shared server.
    std::string fresh_target() {
        const auto name = "db" + std::to_string(++databases_made);
        if (server_ != nullptr) {
            return server_->create_database(name);
        }
        return "sqlite:" + (files_.path() / (name + ".sqlite")).string();
    }

    // `more` goes after the fixed arguments and may hold options, such as --prices, or a revision,
    // such as HEAD~3. The command runs inside the repository it exports.
    static torvan_test::CommandRun export_to(const std::string& url,
                                             const std::filesystem::path& repo,
                                             std::vector<std::string> more = {}) {
        std::vector<std::string> args{"agent", "export", "--no-progress", "--to",
                                      url,     "--repo", repo.string()};
        args.insert(args.end(), more.begin(), more.end());
        return run_torvan(args, repo);
    }

    // Not owned, as the server is shared. Null means that the targets are SQLite files.
    torvan_test::PostgresServer* server_ = nullptr;
    // Holds the SQLite files and the price list.
    torvan_test::TempDir files_;
};

INSTANTIATE_TEST_SUITE_P(Databases, Export, testing::Values("sqlite", "postgresql"),
                         [](const auto& param_info) { return param_info.param; });

// Goes through four exports into one database: a first one, a repeat, one of a longer history and
// one at other prices. Each step compares with the dump of the step before, so their order
// matters.
TEST_P(Export, TwiceChangesNothingAndNewCommitsAddOnlyTheirRows) {
    History history;
    const auto url = fresh_target();
    const auto first = export_to(url, history.repo.path());
    ASSERT_EQ(first.exit_status, 0) << first.err;
    // Six checkpoints and not five: the one that is named by a commit but not stored gets a row as
    // well.
    EXPECT_NE(first.err.find("7 commits (7 new, 0 changed), 6 checkpoints (6 new, 0 changed)"),
              std::string::npos)
        << first.err;
    const auto once = dump(url);
    EXPECT_EQ(once.at("commits").size(), 7u);
    EXPECT_EQ(once.at("checkpoints").size(), 6u);

    const auto second = export_to(url, history.repo.path());
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_NE(second.err.find("(0 new, 0 changed), 6 checkpoints (0 new, 0 changed)"),
              std::string::npos)
        << second.err;
    // The summary could say that nothing changed and be wrong, so the rows themselves are
    // compared.
    EXPECT_EQ(dump(url), once);

    history.grow();
    const auto third = export_to(url, history.repo.path());
    ASSERT_EQ(third.exit_status, 0) << third.err;
    EXPECT_NE(third.err.find("9 commits (2 new, 0 changed), 8 checkpoints (2 new, 0 changed)"),
              std::string::npos)
        << third.err;
    const auto grown = dump(url);
    // Every earlier row is still there as it was, and the whole equals one
    // clean export of the grown history.
    for (const auto& [table, rows] : once) {
        // Looks for each old row with all its selected columns, so a row that was rewritten with
        // another value counts as lost. New rows may stand between the old ones.
        for (const auto& row : rows) {
            EXPECT_NE(std::find(grown.at(table).begin(), grown.at(table).end(), row),
                      grown.at(table).end())
                << table;
        }
    }
    // A second, empty target shows that exporting in two steps leaves nothing behind that one
    // export would not write.
    const auto clean = fresh_target();
    ASSERT_EQ(export_to(clean, history.repo.path()).exit_status, 0);
    EXPECT_EQ(dump(clean), grown);

    // Re-priced: the same commits at other prices update the checkpoints in
    // place and add nothing.
    const auto prices = files_.write_file(
        "prices.json",
        R"({"format": "torvan-prices/2", "source": "test", "source_version": "2", "providers": [)"
        R"({"id": "test", "model_match": null, "fallback_model_providers": [], "models": [)"
        R"({"id": "gpt-5.5", "match": {"equals": "gpt-5.5"},)"
        R"( "prices": [{"when": null, "prices": {"input_mtok": 1, "output_mtok": 2}}]},)"
        R"({"id": "claude-opus-4-6", "match": {"equals": "claude-opus-4-6"},)"
        R"( "prices": [{"when": null, "prices": {"input_mtok": 3, "output_mtok": 4}}]}]}]})");
    const auto repriced = export_to(url, history.repo.path(), {"--prices", prices.string()});
    ASSERT_EQ(repriced.exit_status, 0) << repriced.err;
    // Seven of the eight: the checkpoint that is not stored has no tokens to price, so new prices
    // leave it as it is.
    EXPECT_NE(repriced.err.find("8 checkpoints (0 new, 7 changed)"), std::string::npos)
        << repriced.err;
    const auto after = dump(url);
    EXPECT_EQ(after.at("checkpoints").size(), 8u);
    // Prices belong to the checkpoints, so the commit rows must not change.
    EXPECT_EQ(after.at("commits"), grown.at("commits"));
}

// Two clones of one origin, as on two machines, exported at once.
TEST_P(Export, TwoAtOnceGiveTheRowsOfOne) {
    History history;
    torvan_test::TempDir clones;
    std::vector<std::filesystem::path> folders;
    for (const auto* name : {"one", "two"}) {
        const auto folder = clones.path() / name;
        torvan_test::run_command(
            {"git", "clone", "-q", history.repo.path().string(), folder.string()}, clones.path());
        // git clone makes a local branch only for the one that is checked out. The checkpoint
        // branch would exist just as a remote one, so it is fetched into a local branch of the
        // same name.
        torvan_test::run_command({"git", "-C", folder.string(), "fetch", "-q", "origin",
                                  "entire/checkpoints/v1:entire/checkpoints/v1"},
                                 clones.path());
        folders.push_back(folder);
    }
    // How the two runs overlap differs each time, so several rounds with a new target each give a
    // clash more chances to show.
    for (int round = 0; round < 3; ++round) {
        const auto url = fresh_target();
        torvan_test::CommandRun runs[2];
        // Each thread writes its own element of `runs`, and both are joined before either is read,
        // so no lock is needed.
        std::thread a([&] { runs[0] = export_to(url, folders[0]); });
        std::thread b([&] { runs[1] = export_to(url, folders[1]); });
        a.join();
        b.join();
        ASSERT_EQ(runs[0].exit_status, 0) << runs[0].err;
        ASSERT_EQ(runs[1].exit_status, 0) << runs[1].err;
        const auto clean = fresh_target();
        // One clone is enough for the comparison. Name and folder, which differ between the
        // clones, are left out of the repositories query.
        ASSERT_EQ(export_to(clean, folders[0]).exit_status, 0);
        EXPECT_EQ(dump(url), dump(clean)) << "round " << round;
    }
}

// Killed at a random moment (possibly before it starts writing, possibly
// after it has finished), then run again: the rows of one clean export.
TEST_P(Export, KilledThenRunAgainGivesTheRowsOfACleanOne) {
    History history;
    history.grow();
    const auto clean = fresh_target();
    // The time of a full export sets the range for the moment of the kill, which fits slow and
    // fast machines alike.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(export_to(clean, history.repo.path()).exit_status, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    const auto expected = dump(clean);
    // A new seed for each run, so over time many different moments are tried. The moments of a
    // failed run cannot be replayed.
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 4; ++round) {
        const auto url = fresh_target();
        // A first export of part of the history, so that the killed one has
        // both old rows and new ones.
        ASSERT_EQ(export_to(url, history.repo.path(), {"HEAD~3"}).exit_status, 0);
        const std::string repo = history.repo.path().string();
        // Started directly and not through run_torvan, because the test needs the process id while
        // the export is still running.
        std::vector<std::string> args{
            TORVAN_BINARY_PATH, "agent", "export", "--no-progress", "--no-cache", "--to", url,
            "--repo",           repo};
        // The pointers lead into the strings of `args`, which must not be changed or go away
        // before the spawn.
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        // posix_spawn takes no count and finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // The added microsecond keeps the upper end of the range above zero. A delay close to it
        // may hit an export that has already finished.
        const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(took).count() + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<std::int64_t>(0, limit)(random)));
        ::kill(pid, SIGKILL);
        // Until waitpid collects it, a child that has ended keeps its process id, so the signal
        // cannot reach another process. Waiting also makes sure that the killed export is gone
        // before the next one starts. The status is not checked, as the export may have ended by
        // itself.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A plain run with no option to repair anything: a half-written export must not stand in
        // its way.
        const auto again = export_to(url, history.repo.path());
        ASSERT_EQ(again.exit_status, 0) << again.err;
        EXPECT_EQ(dump(url), expected) << "round " << round;
    }
}

TEST_P(Export, HostileNamesComeBackByteForByte) {
    torvan_test::TempDir parent;
    // Holds a single quote, a semicolon, a line break, a double quote, a backslash and UTF-8
    // sequences of two and four bytes. The same text serves as folder name and as the end of the
    // remote URL.
    const std::string folder_name = "it's; DROP TABLE commits;--\n\"\\ \xC3\xA9\xF0\x9F\x90\x8D";
    const auto folder = parent.path() / folder_name;
    std::filesystem::create_directories(folder);
    torvan_test::GitRepo repo(folder);
    FileTree files;
    // Used as the id in a trailer. Nothing is stored under it, so it must arrive as a checkpoint
    // row without files.
    const std::string id = "a1'); DELETE FROM checkpoints;--";
    add_checkpoint(files, "a1b2c3d4e5f6", 1, 100, "claude-opus-4-6");
    repo.commit_to("entire/checkpoints/v1", files, "Checkpoint");
    // Adds an escape byte and a three-byte UTF-8 sequence to the quotes, since text made for
    // display might drop or change these.
    const std::string author = "Robert'); DROP TABLE repositories;-- \x1b[31m\xE2\x80\xAE";
    const auto tree = repo.tree({{"README.md", "x"}});
    const auto hash =
        repo.git({"commit-tree", tree, "-m",
                  "Change\n\nEntire-Checkpoint: " + id + "\nEntire-Checkpoint: a1b2c3d4e5f6\n"},
                 {"GIT_AUTHOR_NAME=" + author, "GIT_AUTHOR_EMAIL=a'b@x\"y"});
    repo.git({"update-ref", "refs/heads/main", hash});
    // The user and password in this URL must not reach the database, as the check on origin_url
    // below shows.
    repo.git({"remote", "add", "origin", "https://user:pw@host.example/o'rg/" + folder_name});

    const auto url = fresh_target();
    const auto run = export_to(url, folder);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto db = open_url(url);
    const auto repos = db->query("SELECT name, path, origin_url, repository_key FROM repositories");
    ASSERT_EQ(repos.size(), 1u);
    EXPECT_EQ(repos[0][0], folder_name);
    EXPECT_EQ(repos[0][1], folder.string());
    EXPECT_EQ(repos[0][2], "https://host.example/o'rg/" + folder_name);
    // With a remote set, the key of the repository is the origin URL in its stored form, without
    // the password.
    EXPECT_EQ(repos[0][3], repos[0][2]);
    // The hash goes in as a parameter. The same $1 is used for both kinds of database.
    const auto commits =
        db->query("SELECT author_name, author_email FROM commits WHERE hash = $1", {hash});
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0][0], author);
    EXPECT_EQ(commits[0][1], "a'b@x\"y");
    const auto links = db->query(
        "SELECT checkpoint_id FROM commit_checkpoints WHERE commit_hash = $1 ORDER BY position",
        {hash});
    ASSERT_EQ(links.size(), 2u);
    // Position follows the order of the trailers in the message, so the hostile id comes first.
    EXPECT_EQ(links[0][0], id);
    EXPECT_EQ(db->query("SELECT reason FROM checkpoints WHERE checkpoint_id = $1", {id}),
              (std::vector<Row>{{std::string("not_stored_here")}}));
    // The hostile id and the stored one: the DELETE in the id was kept as text and removed
    // nothing. Values come back as text, so the count is compared with "2".
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM checkpoints"), (std::vector<Row>{{"2"}}));
}

double number(const std::optional<std::string>& text) {
    // A null cell becomes NaN, which is equal or near to nothing, so a missing value fails the
    // check and is not taken for 0.
    return text ? std::stod(*text) : std::nan("");
}

// Each view against the report's own figures for the same history, months
// counted in UTC.
TEST_P(Export, ViewsGiveTheReportsFigures) {
    History history;
    const auto url = fresh_target();
    ASSERT_EQ(export_to(url, history.repo.path()).exit_status, 0);
    const auto db = open_url(url);
    // Runs the report on the same repository and gives its JSON. --utc puts the report's months on
    // the same footing as those of the views; in local time a commit near midnight could fall into
    // another month.
    const auto figures = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"agent", "report", "--format",
                                      "json",  "--utc",  "--no-progress"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = run_torvan(args, history.repo.path());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return torvan_precommit::util::parse_json(run.out).value_or(Json());
    };
    const auto by_month = figures({"--by", "month"});
    const auto repository_rows = db->query(
        "SELECT month, checkpoints, input_tokens, cost_usd FROM cost_per_month_by_repository "
        "ORDER BY month");
    const auto share_rows = db->query(
        "SELECT month, agent_lines, committed_lines, agent_percentage FROM "
        "agent_share_per_month_by_repository ORDER BY month");
    const auto& periods = by_month["periods"];
    // January, February and March. The sizes are checked with ASSERT because the loop uses one
    // index for all three lists.
    ASSERT_EQ(periods.size(), 3u);
    ASSERT_EQ(repository_rows.size(), 3u);
    ASSERT_EQ(share_rows.size(), 3u);
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const auto& period = periods[i];
        // Rows and periods are paired by position, so the month is compared first; without that,
        // other figures could be checked against the wrong month.
        EXPECT_EQ(repository_rows[i][0], period["period"].get<std::string>());
        EXPECT_EQ(number(repository_rows[i][1]), period["checkpoints"].get<double>());
        EXPECT_EQ(number(repository_rows[i][2]), period["totals"]["input"].get<double>());
        // Costs are sums of fractions that may be added in another order by the database, so a
        // small difference is allowed. Token and line counts are whole numbers and must be exact.
        EXPECT_NEAR(number(repository_rows[i][3]), period["cost_usd"].get<double>(), 1e-6);
        EXPECT_EQ(share_rows[i][0], period["period"].get<std::string>());
        EXPECT_EQ(number(share_rows[i][1]), period["attribution"]["agent_lines"].get<double>());
        EXPECT_EQ(number(share_rows[i][2]), period["attribution"]["total_committed"].get<double>());
        EXPECT_NEAR(number(share_rows[i][3]),
                    period["attribution"]["agent_percentage"].get<double>(), 1e-9);
    }

    // Authors and models over the whole range, from the report's tables.
    const auto whole = figures({});
    std::map<std::string, double> author_cost;
    for (const auto& row :
         db->query("SELECT author_name, cost_usd FROM cost_per_month_by_author")) {
        author_cost[*row[0]] += number(row[1]);
    }
    // Equal sizes rule out an author that only the view has. One that only the report has is
    // looked up with [] and compares as 0.
    ASSERT_EQ(author_cost.size(), whole["authors"].size());
    for (const auto& author : whole["authors"]) {
        EXPECT_NEAR(author_cost[author["name"].get<std::string>()],
                    author["cost_usd"].get<double>(), 1e-6);
    }
    std::map<std::string, std::pair<double, double>> model_figures;
    for (const auto& row :
         db->query("SELECT model, input_tokens, cost_usd FROM cost_per_month_by_model")) {
        // References into the map, so the sums below change the stored pair. A new model starts at
        // 0 for both.
        auto& [input, cost] = model_figures[*row[0]];
        input += number(row[1]);
        cost += number(row[2]);
    }
    ASSERT_EQ(model_figures.size(), whole["models"].size());
    for (const auto& model : whole["models"]) {
        const auto& [input, cost] = model_figures[model["model"].get<std::string>()];
        EXPECT_EQ(input, model["totals"]["input"].get<double>());
        EXPECT_NEAR(cost, model["cost_usd"].get<double>(), 1e-6);
    }
}

TEST_P(Export, AnOlderSchemaIsUpgradedInPlaceAndANewerOneRefused) {
    History history;
    const auto url = fresh_target();
    {
        const auto db = open_url(url);
        // Builds the tables as of version 1, so that the export below finds a database that it has
        // to upgrade.
        exporting::ensure_schema(*db, 1);
        // A row the older program wrote, with a cost whose basis it did not say.
        db->run(
            "INSERT INTO repositories (repository_key, name, origin_url, path) "
            "VALUES ($1, $2, NULL, $3)",
            {std::string("/elsewhere/old"), std::string("old"), std::string("/elsewhere/old")});
        // Relies on the repository row inserted above, the first in a new database, having the id
        // 1. The INSERT does not name cost_basis, the column that is read after the upgrade.
        db->run(
            "INSERT INTO checkpoints (repository_id, checkpoint_id, counted_by, "
            "counted_epoch, has_record, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, input_uncached_tokens, api_call_count, "
            "subagent_input_tokens, subagent_output_tokens, subagent_cache_read_tokens, "
            "subagent_cache_creation_tokens, subagent_input_uncached_tokens, "
            "part_tool_calls, part_product_tool_calls, cost_usd, cost_complete, digest) "
            "VALUES (1, 'ffeeddccbbaa', 'abc', 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, "
            "0.25, 1, 'old')",
            {});
        // Shows that opening the database and writing to it did not upgrade it, so the change seen
        // below comes from the export.
        EXPECT_EQ(exporting::schema_version(*db), 1);
    }
    const auto run = export_to(url, history.repo.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    {
        const auto db = open_url(url);
        EXPECT_EQ(exporting::schema_version(*db), exporting::SCHEMA_VERSION);
        // The upgrade has to fill the new column for rows that were there before: the old cost
        // counts as one by session.
        EXPECT_EQ(db->query("SELECT cost_basis FROM checkpoints WHERE checkpoint_id = $1",
                            {std::string("ffeeddccbbaa")}),
                  (std::vector<Row>{{std::string("session")}}));
        // The old row and the one of the exported history, so the upgrade kept what it found.
        EXPECT_EQ(db->query("SELECT COUNT(*) FROM repositories"), (std::vector<Row>{{"2"}}));
        db->run("UPDATE torvan_schema SET version = 99", {});
        // The next export is a process of its own, so version 99 must be in the database before
        // this connection is closed.
        db->flush();
    }
    const auto before = dump(url);
    const auto refused = export_to(url, history.repo.path());
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find("its schema version is 99, newer than this torvan knows"),
              std::string::npos)
        << refused.err;
    // A refused export must not write anything, not even rows that would fit the tables it knows.
    EXPECT_EQ(dump(url), before);
    // Without rows in the dump the comparison above would prove nothing.
    EXPECT_GT(total_rows(before), 0u);
}

// The password of a connection URL appears in no message, whether the
// export works or fails.
TEST(ExportPostgresql, NeverShowsThePassword) {
    std::string reason;
    auto* server = torvan_test::shared_postgres_server(reason);
    if (server == nullptr) {
        GTEST_SKIP() << reason;
    }
    server->create_database("secret_db");
    History history;
    const std::string password = "Sup3rSecretPw";
    // The first database exists and the export works, the second does not and it fails, so the
    // messages of both outcomes are searched.
    for (const auto* database : {"secret_db", "no_such_db"}) {
        // The host part is empty and the socket folder goes in the query, so the connection uses
        // the local socket of the test's server.
        const auto url =
            "postgresql://postgres:" + password + "@/" + database + "?host=" + server->socket_dir();
        const auto run =
            run_torvan({"agent", "export", "--no-progress", "--to", url}, history.repo.path());
        EXPECT_EQ(run.exit_status, std::string(database) == "secret_db" ? 0 : 1) << run.err;
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(password), std::string::npos) << run.out;
        // The URL must be shown with its user, so the checks above do not pass merely because no
        // URL was printed.
        EXPECT_NE(run.err.find("postgresql://postgres@"), std::string::npos) << run.err;
    }
    // This URL cannot be parsed, so the message is made before there are separate parts from which
    // a password could be left out. The exit status is 2, and not 1 as for a failed connection.
    const auto bad =
        run_torvan({"agent", "export", "--to", "postgresql://u:" + password + "@h:x:y/%zz"},
                   history.repo.path());
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_EQ(bad.err.find(password), std::string::npos) << bad.err;
}

TEST(ExportDefaultTarget, WritesAFileUnderTheDataHome) {
    History history;
    torvan_test::TempDir data;
    // The data home is set for the child process alone, so the export writes to a temporary folder
    // and not to that of the user.
    const auto run = run_torvan({"agent", "export", "--no-progress"}, history.repo.path(),
                                {"XDG_DATA_HOME=" + data.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto file = data.path() / "torvan" / "export.sqlite";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(dump("sqlite:" + file.string()).at("commits").size(), 7u);
}

}  // namespace
}  // namespace entire_test

namespace entire_test {
namespace {

// Several repositories in one run: each its own rows; one that lacks the
// revision is left out with a warning, the others are written.
TEST(ExportRepositories, EachRepositoryOfTheListGetsItsOwnRows) {
    // Both histories name the same checkpoint ids, so their rows stay apart only by the repository
    // they belong to.
    History first;
    History second;
    CheckpointRepo empty;  // no commit: HEAD names nothing
    torvan_test::TempDir data;
    // The line that starts with # must be skipped and not taken for a path.
    const auto list =
        data.write_file("repos.txt", "# the team's repositories\n" + first.repo.path().string() +
                                         "\n" + empty.path().string() + "\n");
    const auto url = "sqlite:" + (data.path() / "team.sqlite").string();
    // --repos and --repo are given together and their repositories add up. The command runs in the
    // data folder, so the repositories come from the arguments and not from the current folder.
    const auto run = run_torvan({"agent", "export", "--no-progress", "--to", url, "--repos",
                                 list.string(), "--repo", second.repo.path().string()},
                                data.path());
    // The repository without a commit is reported but does not make the run fail.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("Warning: repository"), std::string::npos) << run.err;
    const auto db = open_url(url);
    const auto rows = db->query(
        "SELECT r.path, COUNT(*) FROM commits c JOIN repositories r ON r.id = c.repository_id "
        "GROUP BY r.path ORDER BY r.path");
    std::vector<Row> expected = {{first.repo.path().string(), "7"},
                                 {second.repo.path().string(), "7"}};
    // The folders get their names at run time, so the expected rows are sorted to match the ORDER
    // BY of the query. The empty repository has no commits and so no row in the join.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace entire_test
