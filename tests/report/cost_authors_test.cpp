// The report's cost, authors, time zones and git filters on a small history
// whose figures are worked out by hand from share/torvan/prices.json
// (@pydantic/genai-prices 0.1.13), in US dollars per million tokens:
//   claude-opus-4-6  input 5, cache write 6.25, cache read 0.5, output 25
//   gpt-5.6-sol      input 5, cache write 6.25, cache read 0.5, output 30;
//                    from 2026-08-21: input 4, cache write 5, cache read 0.4, output 20
//   acme-coder-9     not in the table
//
// History, oldest first (Ana in Berlin, +02:00; Ben in Los Angeles, -07:00):
//   C0 Ben 2026-08-19 12:00 -07 (19:00 UTC)  K0 gpt-5.6-sol: 1M in, 100k out
//      = 5 + 3 = $8.00 (the old price)
//   C1 Ana 2026-08-20 10:00 +02 (08:00 UTC)  K1 claude-opus-4-6[1m]: 1M uncached,
//      200k cache creation, 2M cache read, 100k out = 5 + 1.25 + 1 + 2.5 = $9.75
//   C2 Ben 2026-08-20 20:00 -07 (08-21 03:00 UTC)  K2 gpt-5.6-sol: 1M uncached,
//      1M cache read, 100k out = 4 + 0.4 + 2 = $6.40 (the new price)
//   C3 Ana 2026-09-01 00:30 +02 (08-31 22:30 UTC)  K3 two sessions:
//      claude-opus-4-6 100k in, 10k out = 0.5 + 0.25 = $0.75;
//      acme-coder-9 50k in, 5k out: unpriced
//   C4 Ben 2026-09-02 09:00 -07  cherry-picks K1: C1, the oldest, counts it
//   S  Ana 2026-09-03 12:00 +02  on branch side, touches src/a.cpp, no trailer
//   M  Ben 2026-09-04 09:00 -07  merges side into main, no trailer
// Totals: at least 8 + 9.75 + 6.40 + 0.75 = $24.90; Ana at least $10.50, Ben $14.40.
#include "entire/entire_fixture.hpp"
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/util/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace entire_test {
namespace {

using torvan_test::run_torvan;

// make() hands both fields to git for author and committer alike, so the --author and --committer
// filters see the same person on a commit.
struct Person {
    std::string name;
    std::string email;
};
const Person ANA{"Ana Lima", "ana@example.com"};
const Person BEN{"Ben Ode", "ben@example.com"};

// The usage goes in as raw JSON and the model between quotes without escaping, so the usage must
// be a complete object and the model must hold no quote or backslash.
std::string session_meta(const std::string& model, const std::string& usage) {
    return R"({"model": ")" + model + R"(", "session_id": "s", "token_usage": )" + usage + "}";
}

// GoogleTest builds a new object of this class for each test, so each one gets a repository of its
// own and cannot disturb the others. The expected figures in the tests below all follow from what
// SetUp() stores.
class CostHistory : public testing::Test {
  protected:
    void SetUp() override {
        FileTree files;
        // Gathers one checkpoint's files into the map; nothing reaches git until
        // repo.checkpoints(files) below. The root usage is passed in by hand and not summed from
        // the sessions, so a new checkpoint needs both kept in step.
        const auto checkpoint =
            [&](const std::string& id,
                const std::vector<std::pair<std::string, std::string>>& sessions,
                const std::string& root_usage, const std::string& version = "0.8.1") {
                // The first two characters of the id name the outer folder and the rest the inner
                // one: d3d3d3d3d3d3 becomes d3/d3d3d3d3d3.
                const auto folder = id.substr(0, 2) + "/" + id.substr(2);
                std::string list;
                for (std::size_t s = 0; s < sessions.size(); ++s) {
                    // Sessions are numbered from 0, so the two of K3 lie in d3/d3d3d3d3d3/0 and
                    // d3/d3d3d3d3d3/1.
                    const auto session = folder + "/" + std::to_string(s);
                    files[session + "/metadata.json"] =
                        session_meta(sessions[s].first, sessions[s].second);
                    files[session + "/full.jsonl"] = "{}\n";
                    // A comma goes before each entry but the first. The paths in the manifest
                    // start with a slash, while the keys of the file map, being paths in a git
                    // tree, do not.
                    list += std::string(s ? "," : "") + R"({"metadata": "/)" + session +
                            R"(/metadata.json", "transcript": "/)" + session + R"(/full.jsonl"})";
                }
                files[folder + "/metadata.json"] = R"({"cli_version": ")" + version +
                                                   R"(", "sessions": [)" + list +
                                                   R"(], "token_usage": )" + root_usage + "}";
            };
        // This usage and the next two serve both as the only session's and as the root's, so the
        // two agree by construction.
        const std::string k0 =
            R"({"input_tokens": 1000000, "output_tokens": 100000, "api_call_count": 4})";
        // input_tokens is the uncached part alone. The report's input adds the cache figures to
        // it: 1,000,000 + 200,000 + 2,000,000 = 3,200,000.
        const std::string k1 =
            R"({"input_tokens": 1000000, "cache_creation_tokens": 200000, "cache_read_tokens": 2000000, "output_tokens": 100000, "api_call_count": 10})";
        const std::string k2 =
            R"({"input_tokens": 1000000, "cache_read_tokens": 1000000, "output_tokens": 100000, "api_call_count": 6})";
        // Version 1.2.0, here and on K2, lies outside the tested 0.x and sets off the warning that
        // WarningsNameTheirCheckpointOnceInHistoryOrder expects. K1 and K3 keep the default 0.8.1
        // and stay quiet.
        checkpoint("c0c0c0c0c0c0", {{"gpt-5.6-sol", k0}}, k0, "1.2.0");
        // The [1m] suffix stays in the report's model name, so K1 gets a row apart from K3's plain
        // claude-opus-4-6, though both are priced alike.
        checkpoint("a1a1a1a1a1a1", {{"claude-opus-4-6[1m]", k1}}, k1);
        checkpoint("b2b2b2b2b2b2", {{"gpt-5.6-sol", k2}}, k2, "1.2.0");
        // The root's tokens are the sums of the two sessions, 100,000 + 50,000 in and 10,000 +
        // 5,000 out, so that they can be split by model and the part without a price stands alone.
        checkpoint("d3d3d3d3d3d3",
                   {{"claude-opus-4-6", R"({"input_tokens": 100000, "output_tokens": 10000})"},
                    {"acme-coder-9", R"({"input_tokens": 50000, "output_tokens": 5000})"}},
                   R"({"input_tokens": 150000, "output_tokens": 15000, "api_call_count": 3})");
        repo.checkpoints(files);

        // Each call takes the commit before it as its parent, so the order of these five lines is
        // the order of the history. A different README.md each time gives every one of them a
        // change of its own.
        c0 = commit(BEN, "2026-08-19T12:00:00-07:00", "c0c0c0c0c0c0", {{"README.md", "0"}});
        c1 = commit(ANA, "2026-08-20T10:00:00+02:00", "a1a1a1a1a1a1", {{"README.md", "1"}});
        c2 = commit(BEN, "2026-08-20T20:00:00-07:00", "b2b2b2b2b2b2", {{"README.md", "2"}});
        c3 = commit(ANA, "2026-09-01T00:30:00+02:00", "d3d3d3d3d3d3", {{"README.md", "3"}});
        // The id is K1's again, which makes two commits share one checkpoint; its cost must enter
        // the sums once.
        c4 = commit(BEN, "2026-09-02T09:00:00-07:00", "a1a1a1a1a1a1", {{"README.md", "4"}});
        // Built with make() and not commit(), so neither main nor last moves. README.md stays as
        // in C4, which leaves src/a.cpp as the sole difference from the parent.
        side = make(ANA, "2026-09-03T12:00:00+02:00", "Side work",
                    {{"README.md", "4"}, {"src/a.cpp", "int a;"}}, {c4});
        repo.repo.git({"update-ref", "refs/heads/side", side});
        // C4 comes first among the parents, so --first-parent stays on the main line and passes
        // side by. The tree equals side's, so for the path src the merge adds no change of its
        // own.
        merge = make(BEN, "2026-09-04T09:00:00-07:00", "Merge side",
                     {{"README.md", "4"}, {"src/a.cpp", "int a;"}}, {c4, side});
        // commit-tree moves no branch; without this main would still end at C4 and the report
        // would miss S and M.
        repo.repo.git({"update-ref", "refs/heads/main", merge});
    }

    // Writes a commit object and returns its hash, leaving refs, index and working tree alone. The
    // caller must point a ref at the commit, or at a descendant, to make it part of a history.
    std::string make(const Person& who, const std::string& date, const std::string& message,
                     const FileTree& tree, const std::vector<std::string>& parents) const {
        std::vector<std::string> args{"commit-tree", repo.repo.tree(tree), "-m", message};
        // Each parent needs its own -p, and git keeps their order. An empty list gives a root
        // commit.
        for (const auto& parent : parents) {
            args.emplace_back("-p");
            args.push_back(parent);
        }
        // The dates carry their own UTC offset, so the stored commit does not depend on the zone
        // of the machine that runs the test. Author and committer get the same instant.
        return repo.repo.git(args,
                             {"GIT_AUTHOR_NAME=" + who.name, "GIT_AUTHOR_EMAIL=" + who.email,
                              "GIT_COMMITTER_NAME=" + who.name, "GIT_COMMITTER_EMAIL=" + who.email,
                              "GIT_AUTHOR_DATE=" + date, "GIT_COMMITTER_DATE=" + date});
    }

    // Adds a commit to the tip of main and remembers it in last for the next call. The blank line
    // before the trailer matters: git reads trailers from the last paragraph of a message.
    std::string commit(const Person& who, const std::string& date, const std::string& id,
                       const FileTree& tree) {
        std::vector<std::string> parents;
        // Empty before the first call, which therefore makes the root commit.
        if (!last.empty()) {
            parents.push_back(last);
        }
        last = make(who, date, "Change\n\nEntire-Checkpoint: " + id + "\n", tree, parents);
        repo.repo.git({"update-ref", "refs/heads/main", last});
        return last;
    }

    // Runs the report and parses its JSON. A failed run is recorded as a test failure and gives a
    // null value, so its output is not parsed. The check is an EXPECT because GoogleTest's ASSERT
    // macros need a function that returns void.
    Json report(std::vector<std::string> args, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> words{"agent", "report", "--json"};
        words.insert(words.end(), args.begin(), args.end());
        const auto run = run_torvan(words, repo.path(), env);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.exit_status == 0 ? Json::parse(run.out) : Json();
    }

    CheckpointRepo repo;
    // Tip of main as commit() left it: C4 after SetUp(), since side and merge are made without it.
    std::string last;
    std::string c0, c1, c2, c3, c4, side, merge;
};

// Looks a commit up by its full hash and returns null when the report does not list it. The
// pointer leads into doc, so it must not outlive it.
const Json* commit_in(const Json& doc, const std::string& hash) {
    for (const auto& commit : doc["commits"]) {
        if (commit["commit"] == hash) {
            return &commit;
        }
    }
    return nullptr;
}

TEST_F(CostHistory, CostPerCheckpointModelAuthorAndTotal) {
    const auto doc = report({"--utc"});
    EXPECT_EQ(doc["time_zone"], "UTC");
    // 8.00 + 9.75 + 6.40 + 0.75. Were K1 counted again for the cherry-pick, this would be 34.65.
    EXPECT_DOUBLE_EQ(doc["cost"]["usd"].get<double>(), 24.90);
    // One model without a price is enough to make the sum a lower bound.
    EXPECT_EQ(doc["cost"]["complete"], false);
    EXPECT_EQ(doc["cost"]["prices"], "@pydantic/genai-prices 0.1.13");

    // Reads the first checkpoint of a commit, which is enough here as no commit names more than
    // one. A commit that is not listed yields null, and reading that as a double fails the test.
    const auto cost_of = [&](const std::string& hash) {
        const auto* commit = commit_in(doc, hash);
        return commit == nullptr ? Json() : (*commit)["checkpoints"][0]["cost_usd"];
    };
    EXPECT_DOUBLE_EQ(cost_of(c0).get<double>(), 8.00);
    EXPECT_DOUBLE_EQ(cost_of(c1).get<double>(), 9.75);
    // The author's clock still showed 20 August, but the price goes by the UTC instant, which is
    // on the 21st. The old price would give 5 + 0.5 + 3 = 8.50.
    EXPECT_DOUBLE_EQ(cost_of(c2).get<double>(), 6.40);
    EXPECT_DOUBLE_EQ(cost_of(c3).get<double>(), 0.75);  // the priced part
    // The cherry-pick shares K1, which C1, the oldest, counts; priced on C1's day.
    EXPECT_EQ((*commit_in(doc, c4))["checkpoints"][0]["shared_with"], c1);
    EXPECT_TRUE((*commit_in(doc, c1))["checkpoints"][0]["shared_with"].is_null());
    // The cherry-pick still shows what its checkpoint cost, although the amount is left out of the
    // totals and of Ben's sum.
    EXPECT_DOUBLE_EQ(cost_of(c4).get<double>(), 9.75);
    // Five commits carry a trailer, but C1 and C4 name the same checkpoint.
    EXPECT_EQ(doc["unique_checkpoints"], 4);

    // Keyed by name, so these checks do not depend on the order of the rows.
    std::map<std::string, Json> models;
    for (const auto& row : doc["models"]) {
        models[row["model"].get<std::string>()] = row;
    }
    // One row holds tokens at two prices: 8.00 for K0 at the old one and 6.40 for K2 at the new
    // one.
    EXPECT_DOUBLE_EQ(models["gpt-5.6-sol"]["cost_usd"].get<double>(), 14.40);
    EXPECT_DOUBLE_EQ(models["claude-opus-4-6[1m]"]["cost_usd"].get<double>(), 9.75);
    EXPECT_DOUBLE_EQ(models["claude-opus-4-6"]["cost_usd"].get<double>(), 0.75);
    // Null and not 0, to tell a model without a price from one that cost nothing.
    EXPECT_TRUE(models["acme-coder-9"]["cost_usd"].is_null());
    ASSERT_EQ(doc["unpriced"].size(), 1u);
    EXPECT_EQ(doc["unpriced"][0]["model"], "acme-coder-9");
    // Just the second session of K3; the 100,000 tokens of the first one are priced and must not
    // show up here.
    EXPECT_EQ(doc["unpriced"][0]["tokens"]["input"], 50000);
    EXPECT_EQ(doc["unpriced"][0]["tokens"]["output"], 5000);

    // Ana: K1 and K3 (3,200,000 + 150,000 in); Ben: K0 and K2, not the cherry-pick.
    ASSERT_EQ(doc["authors"].size(), 2u);
    // Ana comes first although Ben has more commits and the higher cost, so the rows are not
    // ordered by either.
    const auto& ana = doc["authors"][0];
    EXPECT_EQ(ana["name"], ANA.name);
    EXPECT_EQ(ana["email"], ANA.email);
    // C1, C3 and S. The last has no trailer, so it counts as a commit but adds no checkpoint.
    EXPECT_EQ(ana["commits"], 3);
    EXPECT_EQ(ana["checkpoints"], 2);
    EXPECT_EQ(ana["totals"]["input"], 3350000);
    // 100,000 of K1 and 15,000 of K3. Tokens without a price still count as tokens; they are
    // missing from the cost alone.
    EXPECT_EQ(ana["totals"]["output"], 115000);
    EXPECT_DOUBLE_EQ(ana["cost_usd"].get<double>(), 10.50);
    const auto& ben = doc["authors"][1];
    EXPECT_EQ(ben["name"], BEN.name);
    // C0, C2, C4 and the merge. The cherry-pick has a record to show, so three of the four count
    // as having one, while its checkpoint is counted for Ana.
    EXPECT_EQ(ben["commits"], 4);
    EXPECT_EQ(ben["commits_with_record"], 3);
    EXPECT_EQ(ben["checkpoints"], 2);
    // K0 gives 1,000,000 and K2 1,000,000 uncached plus 1,000,000 from the cache.
    EXPECT_EQ(ben["totals"]["input"], 3000000);
    EXPECT_DOUBLE_EQ(ben["cost_usd"].get<double>(), 14.40);

    // Grouping by author puts people where days or months would stand, named with their address.
    // The sums must match the authors list above.
    const auto author_periods = report({"--by", "author"});
    ASSERT_EQ(author_periods["periods"].size(), 2u);
    EXPECT_EQ(author_periods["periods"][0]["period"], "Ana Lima <ana@example.com>");
    EXPECT_DOUBLE_EQ(author_periods["periods"][1]["cost_usd"].get<double>(), 14.40);
}

// Checks the text a reader sees: sums marked as lower bounds where a price is lacking, and rows
// sorted and cut as asked.
TEST_F(CostHistory, TableSaysAtLeastAndListsTheUnpricedModelOnce) {
    const auto run = run_torvan(
        {"agent", "report", "--utc", "--commits", "--sort", "cost", "--top", "2"}, repo.path());
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // 55,000 is 50,000 in plus 5,000 out of acme-coder-9. Ben's $14.40 is complete, while Ana's
    // $10.50 needs the "at least" because K3 holds the model without a price.
    for (const auto* expected :
         {"  Time zone UTC\n", "  Prices    @pydantic/genai-prices 0.1.13\n",
          "  Total  at least $24.90\n",
          "no price for acme-coder-9: 55,000 tokens (input + output) not priced",
          "By commit (2 of 7)", "Tokens (in+out)", "Cache creation", "$14.40", "at least $10.50"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    // Searches on from one character past the first hit, whose presence the loop above has
    // checked, so a second mention would be found.
    EXPECT_EQ(run.out.find("no price for", run.out.find("no price for") + 1), std::string::npos);
    // Most cost first: C1 and its cherry-pick C4, both $9.75, in history order.
    const auto rows = run.out.substr(run.out.find("By commit"));
    // The rows show hashes cut to seven characters. Searching from the heading on keeps text above
    // it from matching. C4 is the newer of the two and so must come first.
    const auto first = rows.find(c4.substr(0, 7));
    const auto second = rows.find(c1.substr(0, 7));
    EXPECT_NE(first, std::string::npos) << rows;
    EXPECT_LT(first, second) << rows;
    // C0 with its $8.00 would be third, and --top 2 cuts it off.
    EXPECT_EQ(rows.find(c0.substr(0, 7)), std::string::npos) << rows;

    const auto by_author = run_torvan({"agent", "report", "--by", "author"}, repo.path());
    ASSERT_EQ(by_author.exit_status, 0) << by_author.err;
    // The report has a table by author anyway, so asking for periods by author must not print it a
    // second time.
    const auto at = by_author.out.find("By author");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(by_author.out.find("By author", at + 1), std::string::npos) << by_author.out;

    // Without costs neither an amount nor the line that names the price table may remain.
    const auto plain = run_torvan({"agent", "report", "--no-cost"}, repo.path());
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(plain.out.find('$'), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Prices"), std::string::npos) << plain.out;
}

TEST_F(CostHistory, WarningsNameTheirCheckpointOnceInHistoryOrder) {
    // K0 and K2 both carry an untested cli_version: one line, for K2, whose
    // commit comes first in history order.
    const std::string expected =
        "Warning: Entire checkpoint cli_version '1.2.0' may be "
        "incompatible — torvan was tested with 0.x (checkpoint "
        "b2b2b2b2b2b2, commit " +
        c2.substr(0, 7) + ") and 1 more checkpoint\n";
    // Warnings go to stderr, so jsonl on stdout holds records alone. With four jobs, checkpoints
    // may finish in any order, yet the text must be the same. Comparing all of stderr also rules
    // out a second warning line.
    for (const auto* format : {"table", "jsonl"}) {
        const auto run =
            run_torvan({"agent", "report", "--format", format, "-j", "4"}, repo.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.err, expected) << format;
    }
}

TEST_F(CostHistory, DaysAndMonthsInTheGivenZone) {
    // The second argument labels the failures below, so each case needs at least two.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, double>> periods;  // period and its cost
    };
    // C3 was made at 00:30 on 1 September in Berlin, 22:30 UTC the day before, so its $0.75
    // changes month with the zone: 24.90 - 0.75 = 24.15. In Los Angeles C2 falls on 20 August
    // beside C1, 9.75 + 6.40 = 16.15, and there is no row for the 21st. Days whose commits add no
    // cost keep a row with 0.
    const Case cases[] = {
        {{"--utc", "--by", "month"}, {{"2026-08", 24.90}, {"2026-09", 0.0}}},
        {{"--tz", "Europe/Berlin", "--by", "month"}, {{"2026-08", 24.15}, {"2026-09", 0.75}}},
        {{"--utc", "--by", "day"},
         {{"2026-08-19", 8.00},
          {"2026-08-20", 9.75},
          {"2026-08-21", 6.40},
          {"2026-08-31", 0.75},
          {"2026-09-02", 0.0},
          {"2026-09-03", 0.0},
          {"2026-09-04", 0.0}}},
        {{"--tz", "America/Los_Angeles", "--by", "day"},
         {{"2026-08-19", 8.00},
          {"2026-08-20", 16.15},
          {"2026-08-31", 0.75},
          {"2026-09-02", 0.0},
          {"2026-09-03", 0.0},
          {"2026-09-04", 0.0}}},
    };
    for (const auto& c : cases) {
        const auto doc = report(c.args);
        ASSERT_EQ(doc["periods"].size(), c.periods.size()) << c.args[1];
        // Compared by position, which also fixes the order: oldest period first.
        for (std::size_t i = 0; i < c.periods.size(); ++i) {
            EXPECT_EQ(doc["periods"][i]["period"], c.periods[i].first) << c.args[1];
            // The amounts are sums of rounded doubles, so they are compared within a small
            // tolerance.
            EXPECT_NEAR(doc["periods"][i]["cost_usd"].get<double>(), c.periods[i].second, 1e-9)
                << c.args[1] << " " << c.periods[i].first;
        }
    }
    // The same zone gives the same table whatever the machine's own zone.
    const auto here = run_torvan({"agent", "report", "--tz", "Europe/Berlin", "--by", "day"},
                                 repo.path(), {"TZ=Asia/Tokyo"});
    const auto there = run_torvan({"agent", "report", "--tz", "Europe/Berlin", "--by", "day"},
                                  repo.path(), {"TZ=America/New_York"});
    EXPECT_EQ(here.out, there.out);
    EXPECT_NE(here.out.find("  Time zone Europe/Berlin\n"), std::string::npos) << here.out;
    // A zone is accepted by name alone: an unknown name, a path that climbs out with dots and an
    // absolute path are all turned down.
    for (const auto* bad : {"Mars/Olympus", "../etc/passwd", "/etc/localtime", ""}) {
        const auto run = run_torvan({"agent", "report", "--tz", bad}, repo.path());
        // Status 2 marks a wrong argument; a price table that cannot be read ends with 1 instead.
        EXPECT_EQ(run.exit_status, 2) << bad;
        EXPECT_NE(run.err.find("Unknown time zone"), std::string::npos) << run.err;
    }
}

// Git itself supplies the expected answer: the same filter goes to torvan and to git log, and both
// must list the same commits in the same order.
TEST_F(CostHistory, FiltersSelectWhatGitLogSelects) {
    const std::vector<std::vector<std::string>> cases = {
        {"--author", "Ben"},   {"--committer", "Ana"}, {"--no-merges"},
        {"--merges"},          {"--first-parent"},     {"--all"},
        {"--branches=sid*"},   {"--branches"},         {"--", "src"},
        {"--author", "--all"},
    };
    // --no-cost keeps prices out of a test that is about the choice of commits.
    for (const auto& words : cases) {
        std::vector<std::string> args{"agent", "report", "--format", "jsonl", "--no-cost"};
        args.insert(args.end(), words.begin(), words.end());
        const auto run = run_torvan(args, repo.path());
        ASSERT_EQ(run.exit_status, 0) << words[0] << "\n" << run.err;
        std::string ours;
        std::istringstream lines(run.out);
        // One JSON object to a line. The hashes are joined with line breaks, as git log prints
        // them with %H.
        for (std::string line; std::getline(lines, line);) {
            ours += Json::parse(line)["commit"].get<std::string>() + "\n";
        }
        // git log with the same words, glued as git writes them; --all and
        // --branches as the refs they name but the checkpoint branch.
        std::vector<std::string> git{"log", "--format=%H"};
        // Git's own --all and --branches would also walk the commits of the checkpoint branch,
        // which the report leaves out. So the refs are listed here and handed over one by one
        // without it.
        if (words == std::vector<std::string>{"--all"} ||
            words == std::vector<std::string>{"--branches"}) {
            std::istringstream refs(repo.repo.git({"for-each-ref", "--format=%(refname)",
                                                   words[0] == "--all" ? "refs/" : "refs/heads/"}));
            for (std::string ref; std::getline(refs, ref);) {
                if (ref != "refs/heads/entire/checkpoints/v1") {
                    git.push_back(ref);
                }
            }
            // Git counts HEAD among the refs of --all, but for-each-ref does not list it.
            if (words[0] == "--all") {
                git.emplace_back("HEAD");
            }
        } else if (words.size() == 2 && words[0] != "--") {
            // An option and its value become one word, so --author with --all is the pattern --all
            // and not a second option. No author matches it, and both lists are empty.
            git.push_back(words[0] + "=" + words[1]);
        } else {
            // Takes the words as they are: single options, and a path after its double dash.
            git.insert(git.end(), words.begin(), words.end());
        }
        auto expected = repo.repo.git(git);
        // The helper returns git's output without the final line break, while the hashes collected
        // above each end with one. An empty list must stay empty.
        if (!expected.empty()) {
            expected += "\n";
        }
        EXPECT_EQ(ours, expected) << words[0];
    }
}

TEST_F(CostHistory, OwnPriceTableFromOptionOrEnvironment) {
    torvan_test::TempDir dir;
    const auto own = dir.path() / "prices.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before torvan opens it.
    std::ofstream(own) << R"({"format": "torvan-prices/2", "source": "our contract",
        "providers": [{"id": "own", "model_match": null, "fallback_model_providers": [],
        "models": [{"id": "acme-coder-9", "match": {"equals": "acme-coder-9"},
        "prices": [{"when": null, "prices": {"input_mtok": 2, "output_mtok": 10}}]}]}]})";
    // Only acme-coder-9 is priced: 0.05 x 2 + 0.005 x 10 = $0.15, the rest unpriced.
    for (const auto& [args, env] :
         std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
             {{"--prices", own.string()}, {}}, {{}, {"TORVAN_PRICES=" + own.string()}}}) {
        // The option and the environment variable must lead to the same result. The own table
        // replaces the built-in one: the models that had a price there now have none.
        const auto doc = report(args, env);
        EXPECT_DOUBLE_EQ(doc["cost"]["usd"].get<double>(), 0.15);
        EXPECT_EQ(doc["cost"]["complete"], false);
        // The table's own source text, followed by the path it was read from.
        EXPECT_EQ(doc["cost"]["prices"], "our contract (" + own.string() + ")");
    }
    const auto broken = dir.path() / "broken.json";
    // Valid JSON, but the price is the string "1" and not a number. The table is refused as a
    // whole.
    std::ofstream(broken)
        << R"({"format": "torvan-prices/2", "providers": [{"id": "x", "models": [{"id": "x",
            "match": {"equals": "x"}, "prices": [{"when": null, "prices": {"input_mtok": "1"}}]}]}]})";
    // An unusable table ends the run with no report at all, not one without costs, and the message
    // points to --no-cost as the way to go on.
    for (const auto& given :
         {broken.string(), (dir.path() / "missing.json").string(), std::string()}) {
        const auto run = run_torvan({"agent", "report", "--prices", given}, repo.path());
        EXPECT_EQ(run.exit_status, 1) << given;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--no-cost"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace entire_test

namespace entire_test {
namespace {

// The table by model follows the rule the cost follows, so the rows add up to
// the totals and a row's cost is its tokens' cost. Worked out by hand from
// share/torvan/prices.json (claude-opus-4-6: input 5, cache write 6.25, cache
// read 0.5, output 25; claude-sonnet-4-5: input 3, output 15):
//   A  sessions opus 1,200 in / 1,500 out and sonnet 362 / 296, which do not
//      add up to the checkpoint's 1,562 uncached, 56,694 cache creation,
//      833,329 cache read, 1,796 out, 19 calls: all of it under the record's
//      model, opus: 7,810 + 354,337.5 + 416,664.5 + 44,900 = $0.8237120;
//      sub-agents (no model named) 210 in, 4,100 cache read, 388 out at opus:
//      1,050 + 2,050 + 9,700 = $0.0128
//   B  sessions opus 1,000 / 100 / 2 calls and sonnet 2,000 / 200 / 3 calls,
//      which add up: opus $0.0075, sonnet $0.009; sub-agents named sonnet,
//      500 in, 50 out: $0.00225
// Rows: opus 2 checkpoints, 891,585 + 1,000 in, 1,896 out, 21 calls, 4,698
// sub-agent, $0.844012; sonnet 1 checkpoint, 2,000 in, 200 out, 3 calls, 550
// sub-agent, $0.01125.
TEST(ModelTable, RowsAddUpAndEachRowCostsItsTokens) {
    CheckpointRepo repo;
    FileTree files;
    // Like the lambda in CostHistory, but the sessions arrive as finished metadata and the version
    // is fixed at a tested one.
    const auto add = [&](const std::string& id, const std::vector<std::string>& sessions,
                         const std::string& root_usage) {
        const auto folder = id.substr(0, 2) + "/" + id.substr(2);
        std::string list;
        for (std::size_t s = 0; s < sessions.size(); ++s) {
            const auto session = folder + "/" + std::to_string(s);
            files[session + "/metadata.json"] = sessions[s];
            files[session + "/full.jsonl"] = "{}\n";
            list += std::string(s ? "," : "") + R"({"metadata": "/)" + session +
                    R"(/metadata.json", "transcript": "/)" + session + R"(/full.jsonl"})";
        }
        files[folder + "/metadata.json"] = R"({"cli_version": "0.8.1", "sessions": [)" + list +
                                           R"(], "token_usage": )" + root_usage + "}";
    };
    // Input, output and calls do add up: 1,200 + 362, 1,500 + 296 and 15 + 4. The cache figures,
    // which no session carries, make the difference, and so the whole checkpoint goes to one
    // model.
    add("a1a1a1a1a1a1",
        {session_meta("claude-opus-4-6",
                      R"({"input_tokens": 1200, "output_tokens": 1500, "api_call_count": 15})"),
         session_meta("claude-sonnet-4-5",
                      R"({"input_tokens": 362, "output_tokens": 296, "api_call_count": 4})")},
        R"({"input_tokens": 1562, "cache_creation_tokens": 56694, "cache_read_tokens": 833329,
            "output_tokens": 1796, "api_call_count": 19,
            "subagent_tokens": {"input_tokens": 210, "cache_read_tokens": 4100, "output_tokens": 388}})");
    // Here the sums match in full, 1,000 + 2,000, 100 + 200 and 2 + 3, so each session counts for
    // its own model. The sub-agents name theirs and follow it.
    add("b2b2b2b2b2b2",
        {session_meta("claude-opus-4-6",
                      R"({"input_tokens": 1000, "output_tokens": 100, "api_call_count": 2})"),
         session_meta("claude-sonnet-4-5",
                      R"({"input_tokens": 2000, "output_tokens": 200, "api_call_count": 3})")},
        R"({"input_tokens": 3000, "output_tokens": 300, "api_call_count": 5,
            "subagent_tokens": {"input_tokens": 500, "output_tokens": 50, "model": "claude-sonnet-4-5"}})");
    repo.checkpoints(files);
    repo.commit_for("a1a1a1a1a1a1");
    repo.commit_for("b2b2b2b2b2b2");

    // input holds uncached, cache creation and cache read together: 1,562 + 56,694 + 833,329 +
    // 1,000 = 892,585 for opus. subagent is a separate sum of all sub-agent tokens, 210 + 4,100 +
    // 388 = 4,698, and is not part of input or output.
    struct Row {
        const char* model;
        int checkpoints;
        int input, output, cache_read, cache_creation, api_calls, subagent;
        double usd;
    };
    const Row expected[] = {
        {"claude-opus-4-6", 2, 892585, 1896, 833329, 56694, 21, 4698, 0.844012},
        {"claude-sonnet-4-5", 1, 2000, 200, 0, 0, 3, 550, 0.01125},
    };
    // Runs once with prices and once without, as the split by model must not depend on whether
    // costs are worked out.
    for (const bool priced : {true, false}) {
        const auto run =
            run_torvan({"agent", "report", "--json", priced ? "--utc" : "--no-cost"}, repo.path());
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const auto doc = Json::parse(run.out);
        // Each total is the sum of the two rows: 892,585 + 2,000 here, then 1,896 + 200, 21 + 3
        // and 4,698 + 550.
        EXPECT_EQ(doc["totals"]["input"], 894585);
        EXPECT_EQ(doc["totals"]["output"], 2096);
        EXPECT_EQ(doc["totals"]["api_call_count"], 24);
        EXPECT_EQ(doc["totals"]["subagent_tokens"], 5248);
        ASSERT_EQ(doc["models"].size(), 2u) << doc["models"];
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& row = doc["models"][i];
            const auto& want = expected[i];
            EXPECT_EQ(row["model"], want.model);
            EXPECT_EQ(row["checkpoints"], want.checkpoints) << want.model;
            EXPECT_EQ(row["totals"]["input"], want.input) << want.model;
            EXPECT_EQ(row["totals"]["output"], want.output) << want.model;
            EXPECT_EQ(row["totals"]["cache_read"], want.cache_read) << want.model;
            EXPECT_EQ(row["totals"]["cache_creation"], want.cache_creation) << want.model;
            EXPECT_EQ(row["totals"]["api_call_count"], want.api_calls) << want.model;
            EXPECT_EQ(row["totals"]["subagent_tokens"], want.subagent) << want.model;
            if (priced) {
                EXPECT_NEAR(row["cost_usd"].get<double>(), want.usd, 1e-9) << want.model;
            }
        }
        if (priced) {
            // 0.844012 + 0.01125, complete this time because both models have a price.
            EXPECT_NEAR(doc["cost"]["usd"].get<double>(), 0.855262, 1e-9);
            EXPECT_EQ(doc["cost"]["complete"], true);
        }
    }
    const auto table = run_torvan({"agent", "report"}, repo.path());
    ASSERT_EQ(table.exit_status, 0) << table.err;
    // The sub-agent column and the thousands separators show in the text table, for which no
    // format is asked.
    EXPECT_NE(table.out.find("Sub-agent"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("892,585"), std::string::npos) << table.out;
}

}  // namespace
}  // namespace entire_test
