// Reports over several repositories: the origin URL shown without
// credentials, the names told apart, and `torvan agent report` run over two
// copies of the real sample (a fork, a mirror), where every figure of a
// repository must equal that repository's report on its own.
#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "support/git_repo.hpp"
#include "support/realdata.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

using torvan_precommit::util::Json;
using torvan_test::run_torvan;
namespace report = torvan_precommit::agents::entire::report;

TEST(UrlWithoutCredentials, KeepsOnlyWhatIsNoCredential) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://user:pw@host/x.git", "https://host/x.git"},
        {"https://token@github.com/o/r.git", "https://github.com/o/r.git"},
        {"https://user@host:8443/x", "https://host:8443/x"},
        // A password with a bare "@", "/" or "#" in it.
        {"https://user:p@ss@host/x", "https://host/x"},
        {"https://user:pa/ss@host/x", "https://host/x"},
        {"https://user:pa#ss@host/x", "https://host/x"},
        {"ssh://git@host:22/srv/x.git", "ssh://host:22/srv/x.git"},
        {"https://u:pw@[::1]:8080/x", "https://[::1]:8080/x"},
        {"git@github.com:o/r.git", "github.com:o/r.git"},
        {"user:pw@host:team/r.git", "host:team/r.git"},
        // Nothing to remove: an "@" in a path, a port, a local folder.
        {"https://host/@scope/x", "https://host/@scope/x"},
        {"https://[::1]:8080/x", "https://[::1]:8080/x"},
        {"host:path/a@b", "host:path/a@b"},
        {"host:a@b", "host:a@b"},
        {"/srv/git/a@b.git", "/srv/git/a@b.git"},
        {"../sibling", "../sibling"},
        {"file:///srv/x.git", "file:///srv/x.git"},
        {"", ""},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(report::url_without_credentials(url), expected) << url;
    }
}

TEST(RepositoryNames, TheLastFolderUnlessTwoWouldBeEqual) {
    const auto names = report::repository_names(
        {"/srv/team/app", "/home/ben/app", "/srv/web/", "/srv/a/b/c", "/srv/x/b/c", "/srv/web"});
    EXPECT_EQ(names, (std::vector<std::string>{"team/app", "ben/app", "web", "a/b/c", "x/b/c",
                                               "web (2)"}));
    torvan_test::TempDir dir;
    EXPECT_EQ(report::repository_names({dir.path() / "."}).front(), dir.path().filename().string());
}

// The sample bundle unpacked with every ref as it was, in `folder`.
void unpack_sample(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    torvan_test::GitRepo git(folder);
    git.git({"fetch", "-q", "--update-head-ok",
             (torvan_test::realdata_dir() / "entire-sample.bundle").string(), "+refs/*:refs/*"});
    git.git({"reset", "-q", "--hard", "main"});
}

class ReportOverRepositories : public testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists(torvan_test::realdata_dir() / "entire-sample.bundle")) {
            GTEST_SKIP() << "real data not present";
        }
        unpack_sample(first());
        unpack_sample(second());
        torvan_test::GitRepo(first()).git(
            {"remote", "add", "origin", "https://ben:hunter2@example.com/team/app.git"});
        torvan_test::GitRepo(second()).git(
            {"remote", "add", "origin", "ben:hunter2@example.org:team/app.git"});
    }
    std::filesystem::path first() const { return dir_.path() / "team" / "app"; }
    std::filesystem::path second() const { return dir_.path() / "fork" / "app"; }
    const std::filesystem::path& root() const { return dir_.path(); }

    Json report_json(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"agent", "report", "--json"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = run_torvan(argv, root());
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return Json::parse(run.out);
    }

    // The distinct checkpoint ids the commits of `range` link, as git reads
    // the trailers.
    std::set<std::string> linked_ids(const std::string& range) const {
        std::set<std::string> ids;
        std::istringstream in(torvan_test::GitRepo(first()).git(
            {"log", "--format=%(trailers:key=Entire-Checkpoint,valueonly)", range}));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                ids.insert(line);
            }
        }
        return ids;
    }

  private:
    torvan_test::TempDir dir_;
};

TEST_F(ReportOverRepositories, EachRepositoryCountsAsItsOwnReport) {
    const auto alone = report_json({"--repo", first().string()});
    const auto both = report_json({"--repo", first().string(), "--repo", second().string()});
    // Both copies hold the same checkpoints: each is counted once in each.
    EXPECT_EQ(both["commits_scanned"], 2 * alone["commits_scanned"].get<int>());
    EXPECT_EQ(both["unique_checkpoints"], 2 * alone["unique_checkpoints"].get<int>());
    EXPECT_EQ(both["totals"]["input"], 2 * alone["totals"]["input"].get<std::int64_t>());
    EXPECT_EQ(both["checkpoint_ids_in_several_repositories"], linked_ids("main").size());
    ASSERT_EQ(both["repositories"].size(), 2u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"team/app", "https://example.com/team/app.git"}, {"fork/app", "example.org:team/app.git"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& row = both["repositories"][i];
        EXPECT_EQ(row["name"], expected[i].first);
        EXPECT_EQ(row["origin"], expected[i].second);
        EXPECT_EQ(row["commits"], alone["commits_scanned"]);
        EXPECT_EQ(row["commits_with_record"], alone["commits_with_record"]);
        EXPECT_EQ(row["checkpoints"], alone["unique_checkpoints"]);
        EXPECT_EQ(row["totals"], alone["totals"]);
        EXPECT_EQ(row["cost_usd"], alone["cost"]["usd"]);
        EXPECT_EQ(row["attribution"], alone["attribution"]);
        EXPECT_TRUE(row["left_out"].is_null());
    }
    // Every commit names its repository, first one, then the other.
    const auto& commits = both["commits"];
    ASSERT_EQ(commits.size(), 2 * alone["commits"].size());
    for (std::size_t i = 0; i < commits.size(); ++i) {
        EXPECT_EQ(commits[i]["repository"], i < alone["commits"].size() ? "team/app" : "fork/app");
    }
    // A single repository keeps its output as it was: no repository members.
    EXPECT_FALSE(alone.contains("repositories"));
    EXPECT_FALSE(alone["commits"][0].contains("repository"));
}

TEST_F(ReportOverRepositories, EveryFormNamesTheRepositories) {
    const std::vector<std::string> repos{"--repo", first().string(), "--repo", second().string()};
    auto args = [&repos](std::vector<std::string> words) {
        words.insert(words.begin(), {"agent", "report"});
        words.insert(words.end(), repos.begin(), repos.end());
        return words;
    };
    const auto jsonl = run_torvan(args({"--format", "jsonl"}), root());
    ASSERT_EQ(jsonl.exit_status, 0) << jsonl.err;
    std::istringstream lines(jsonl.out);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_EQ(line.rfind(R"({"repository":")", 0), 0u) << line;
    }
    EXPECT_EQ(count, 24u);
    const auto csv = run_torvan(args({"--format", "csv"}), root());
    EXPECT_EQ(csv.out.rfind("repository,commit,committed_at,", 0), 0u) << csv.out;
    EXPECT_NE(csv.out.find("\r\nfork/app," +
                           torvan_test::GitRepo(second()).git({"rev-parse", "main"}) + ","),
              std::string::npos);
    const auto table = run_torvan(args({"--commits", "--no-cost"}), root());
    ASSERT_EQ(table.exit_status, 0) << table.err;
    for (const auto* expected :
         {"\nBy repository\n  Repository  Origin                            Commits",
          "\n  team/app    https://example.com/team/app.git       12",
          "\n  fork/app    example.org:team/app.git               12",
          "checkpoint ids linked from more than one repository, counted in each.\n",
          "\nBy commit\n  Repository  Commit "}) {
        EXPECT_NE(table.out.find(expected), std::string::npos) << expected << "\n" << table.out;
    }
    // No form shows the password or the user.
    for (const auto* run : {&jsonl, &csv, &table}) {
        EXPECT_EQ(run->out.find("hunter2"), std::string::npos);
        EXPECT_EQ(run->err.find("hunter2"), std::string::npos);
        EXPECT_EQ(run->out.find("ben:"), std::string::npos);
    }
}

TEST_F(ReportOverRepositories, ARepositoryThatLacksTheRevisionIsLeftOut) {
    torvan_test::GitRepo(first()).git({"tag", "v1", "main~3"});
    const auto alone = report_json({"--repo", first().string(), "v1"});
    const auto run = run_torvan({"agent", "report", "--json", "--repo", first().string(), "--repo",
                                 second().string(), "v1"},
                                root());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("Warning: repository fork/app left out: bad revision 'v1'\n"),
              std::string::npos)
        << run.err;
    const auto both = Json::parse(run.out);
    EXPECT_EQ(both["totals"], alone["totals"]);
    EXPECT_EQ(both["repositories"][1]["commits"], 0);
    EXPECT_EQ(both["repositories"][1]["left_out"], "bad revision 'v1'");
    EXPECT_EQ(both["checkpoint_ids_in_several_repositories"], 0);

    // Alone, the repository that lacks it fails the report, before any output.
    const auto single = run_torvan(
        {"agent", "report", "--format", "csv", "--repo", second().string(), "v1"}, root());
    EXPECT_EQ(single.exit_status, 1);
    EXPECT_EQ(single.out, "");
    EXPECT_EQ(single.err, "Error: bad revision 'v1'\n");

    // When every repository lacks it, nothing is left to report.
    const auto none = run_torvan(
        {"agent", "report", "--repo", first().string(), "--repo", second().string(), "v2"}, root());
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_NE(none.err.find("No repository could be read"), std::string::npos) << none.err;
    // A folder that is no repository fails the whole report.
    const auto stray = run_torvan(
        {"agent", "report", "--repo", first().string(), "--repo", root().string()}, root());
    EXPECT_EQ(stray.exit_status, 1);
    EXPECT_NE(stray.err.find("not inside a git repository"), std::string::npos) << stray.err;
}

TEST_F(ReportOverRepositories, AListFromStandardInputAndByRepository) {
    torvan_test::TempDir cache;
    const auto list = root() / "repos.txt";
    {
        std::ofstream out(list);
        out << "# the team's repositories\n\n" << first().string() << "\r\n  fork/app  \n";
    }
    const auto run = torvan_test::run_command(
        {"sh", "-c", "exec \"$0\" agent report --json --repos - --by repository < repos.txt",
         TORVAN_BINARY_PATH},
        root(), {"XDG_CACHE_HOME=" + cache.path().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto doc = Json::parse(run.out);
    EXPECT_EQ(doc["by"], "repository");
    ASSERT_EQ(doc["periods"].size(), 2u);
    EXPECT_EQ(doc["periods"][1]["period"], "fork/app");
    EXPECT_EQ(doc["periods"][1]["totals"], doc["repositories"][1]["totals"]);

    // --by repository over one repository names it too.
    const auto one = report_json({"--repo", first().string(), "--by", "repository"});
    ASSERT_EQ(one["repositories"].size(), 1u);
    EXPECT_EQ(one["repositories"][0]["name"], "app");
    EXPECT_EQ(one["commits"][0]["repository"], "app");
}

}  // namespace
