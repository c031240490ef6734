// The aggregation and the renderers over a small hand-checked history: shared
// ids, a squash merge with two checkpoints, a null model, missing
// attribution, and every reason for having no record.
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/display_width.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

namespace report = torvan_precommit::agents::entire::report;
namespace base = torvan_precommit::agents::base;
using report::CheckpointResult;
using report::CommitResult;
using report::NoRecordReason;
using torvan_precommit::util::Json;
using entire_lines = torvan_precommit::agents::entire::detail::CommittedLines;

// Commits in these tests are dated as START plus whole days, so they keep the 22:13:20 time of day
// and differ only in date.
constexpr std::int64_t DAY = 86400;
constexpr std::int64_t START = 1700000000;  // 2023-11-14 22:13:20 UTC

// Stands in for the local-time function that summarize and render_table take, so days and weeks
// come out the same whatever the time zone of the machine. Tests for other zones shift the epoch
// before calling it.
std::tm utc(std::int64_t epoch) {
    std::tm out{};
    const std::time_t seconds = epoch;
    gmtime_r(&seconds, &out);
    return out;
}

// Builds a record with no cache traffic, so input equals input_uncached. A caller that adds cache
// tokens must set tokens.input again itself, as history() does for its first record.
base::AgentTelemetry record(std::int64_t uncached, std::int64_t output, std::int64_t api,
                            std::optional<std::string> model) {
    base::AgentTelemetry r;
    r.tokens.input_uncached = uncached;
    r.tokens.output = output;
    r.tokens.input = uncached;
    r.api_call_count = api;
    r.model = std::move(model);
    r.completeness = "complete";
    r.session_id_match = "explicit";
    return r;
}

// Builds a commit whose hash is one character repeated 40 times, so its short form is easy to
// spot: '6' shows as 6666666. With one checkpoint the commit takes over that checkpoint's id,
// record and reason. With none it keeps the default reason, which the tests below see as
// no_trailer.
CommitResult commit(char c, std::int64_t epoch, std::vector<CheckpointResult> checkpoints) {
    CommitResult result;
    result.hash = std::string(40, c);
    result.committed_epoch = epoch;
    result.committed_at = "at-" + std::to_string(epoch);
    result.checkpoints = std::move(checkpoints);
    if (result.checkpoints.size() == 1) {
        result.checkpoint_id = result.checkpoints.front().id;
        result.record = result.checkpoints.front().record;
        // This branch is written for the squash merge of history(): the joined id is fixed,
        // whatever ids were passed in, and the commit's own record stays empty. Tests with other
        // pairs of checkpoints must look at the checkpoints, not at checkpoint_id.
        result.reason = result.checkpoints.front().reason;
    } else if (!result.checkpoints.empty()) {
        result.checkpoint_id = "ccc\nddd";
        result.reason = NoRecordReason::not_stored_here;
    }
    return result;
}

// Seven commits, newest first, from which the expected numbers below are worked out. Changing a
// figure here means recomputing them. Checkpoints aaa, bbb and ccc have records; ddd, eee and fff
// each lack one for a different reason, and commit 4 has no checkpoint at all.
std::vector<CommitResult> history() {
    auto first = record(100, 50, 7, "opus");
    first.tokens.cache_read = 300;
    first.tokens.cache_creation = 20;
    // The full input is the sum of its three parts: 100 uncached + 300 read from the cache + 20
    // written to it = 420.
    first.tokens.input = 420;
    // 30 agent lines and 10 human ones, 30 / 40 = 75%.
    first.agent_attribution = base::Attribution{30, 10, 75.0};
    first.subagent_tokens = base::TokenCounters{5, 5, 0, 0, 5};
    first.tool_breakdown = base::ToolBreakdown{{"Bash", 3}, {"torvan:cli:status", 2}};
    first.skills_used = std::vector<std::string>{"torvan-commit"};

    auto second = record(10, 5, 1, std::nullopt);
    second.tool_breakdown = base::ToolBreakdown{{"Bash", 1}, {"Read", 4}};
    second.skills_used = std::vector<std::string>{"review", "torvan-commit"};

    auto squashed = record(1000, 100, 3, "opus");
    // No agent lines against 90 human ones. Averaging this 0% with the 75% above would give 37.5%,
    // so the test can tell a recomputed share from a mean of shares.
    squashed.agent_attribution = base::Attribution{0, 90, 0.0};

    // The hash of commit 1. Commit 2 names the same checkpoint aaa and points here as the commit
    // that already carries it, so its figures must not be added a second time.
    const std::string carrier(40, '1');
    return {
        commit('1', START + 6 * DAY, {{"aaa", first, {}, {}, {}}}),
        commit('2', START + 6 * DAY, {{"aaa", first, {}, carrier, {}}}),
        commit('3', START + 5 * DAY, {{"bbb", second, {}, {}, {}}}),
        commit('4', START + 4 * DAY, {}),
        commit('5', START + 3 * DAY,
               {{"ccc", squashed, {}, {}, {}},
                {"ddd", std::nullopt, NoRecordReason::not_stored_here, {}, {}}}),
        commit('6', START + 2 * DAY, {{"eee", std::nullopt, NoRecordReason::unreadable, {}, {}}}),
        commit('7', START, {{"fff", std::nullopt, NoRecordReason::no_usable_telemetry, {}, {}}}),
    };
}

// The totals take aaa once although two commits carry it: input 420 + 10 + 1000 = 1430, output 50
// + 5 + 100 = 155, API calls 7 + 1 + 3 = 11. Counting aaa twice would give an input of 1850.
TEST(ReportSummary, CountsEachCheckpointOnceAndRecomputesTheShare) {
    const auto summary = report::summarize(history(), report::Period::none, utc);
    EXPECT_EQ(summary.commits, 7);
    // Commits 1, 2, 3 and 5. The squash merge counts because one of its two checkpoints has a
    // record.
    EXPECT_EQ(summary.commits_with_record, 4);
    // Only checkpoints with a record are counted here: aaa, bbb and ccc.
    EXPECT_EQ(summary.unique_checkpoints, 3);
    EXPECT_EQ(summary.commits_sharing, 1);
    EXPECT_EQ(summary.totals, (report::Totals{1430, 155, 300, 20, 1110, 10, 11}));
    EXPECT_EQ(summary.attribution.agent_lines, 30);
    // Human lines of the three records: 10 from aaa, none from bbb, which has no attribution, and
    // 90 from ccc.
    EXPECT_EQ(summary.attribution.human_added, 100);
    // 30 / 130, not the mean of 75 and 0.
    EXPECT_NEAR(*summary.attribution.percentage(), 23.0769, 1e-3);
    // Opus sums aaa and ccc, 420 + 1000 = 1420 input, and comes before the record without a model,
    // which keeps a row of its own instead of being dropped.
    ASSERT_EQ(summary.models.size(), 2u);
    EXPECT_EQ(summary.models[0].model, "opus");
    EXPECT_EQ(summary.models[0].checkpoints, 2);
    EXPECT_EQ(summary.models[0].totals.input, 1420);
    EXPECT_EQ(summary.models[1].model, std::nullopt);
    // Bash is 3 + 1 = 4, with the shared aaa taken once; taking it for commit 2 as well would give
    // 7. Read ties with it at 4, so this also fixes the order of equal counts.
    ASSERT_EQ(summary.tools.size(), 3u);
    EXPECT_EQ(summary.tools[0].name, "Bash");  // 4, seen first
    EXPECT_EQ(summary.tools[1].name, "Read");  // 4
    EXPECT_EQ(summary.tools[2].name, "torvan:cli:status");
    EXPECT_TRUE(summary.tools[2].product);
    EXPECT_FALSE(summary.tools[0].product);
    ASSERT_EQ(summary.skills.size(), 2u);
    EXPECT_EQ(summary.skills[0].name, "torvan-commit");
    // Named by both aaa and bbb, so 2; commit 2 adds nothing for the shared aaa.
    EXPECT_EQ(summary.skills[0].count, 2);
    EXPECT_TRUE(summary.skills[0].product);
    EXPECT_EQ(summary.no_trailer, 1);
    // This is ddd, the second checkpoint of the squash merge. It is reported as missing even
    // though its commit counts among those with a record.
    EXPECT_EQ(summary.not_stored_here, 1);
    EXPECT_EQ(summary.no_usable_telemetry, 1);
    ASSERT_EQ(summary.unreadable.size(), 1u);
    EXPECT_EQ(summary.unreadable[0].checkpoint_id, "eee");
    EXPECT_EQ(summary.unreadable[0].commit, std::string(40, '6'));
    // The range runs from the oldest to the newest commit, although the history is listed newest
    // first.
    EXPECT_EQ(summary.first_epoch, START);
    EXPECT_EQ(summary.last_epoch, START + 6 * DAY);
}

// The lines committed of one checkpoint: its total_committed, else agent lines
// plus the lines people added and modified; without the line counts beside the
// record, agent lines plus lines added.
TEST(ReportSummary, AgentShareDividesByTheLinesCommitted) {
    // The first number of each line count is the modified lines, the second the optional total.
    // Each case uses the same record of 445 agent lines and 0 added ones, so only the line counts
    // change the divisor. With the total missing it is 445 + 0 + 5 = 450.
    struct Case {
        const char* name;
        std::optional<entire_lines> lines;
        std::int64_t committed;
        std::optional<double> share;
    };
    const Case cases[] = {
        {"total given", entire_lines{5, 450}, 450, 445.0 / 450.0 * 100.0},
        {"total missing", entire_lines{5, std::nullopt}, 450, 445.0 / 450.0 * 100.0},
        {"total as Entire wrote it", entire_lines{51, 5}, 5, 445.0 / 5.0 * 100.0},
        {"no line counts beside", std::nullopt, 445, 100.0},
        {"nothing committed", entire_lines{0, 0}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = record(10, 5, 1, "opus");
        // The stored 98.9 is there to be ignored: the expected shares come from the line counts
        // alone.
        r.agent_attribution = base::Attribution{445, 0, 98.9};
        // An empty part and a part with line counts are different inputs. Only the first makes the
        // sum fall back to agent plus added lines.
        std::optional<torvan_precommit::agents::entire::detail::CheckpointParts> part;
        if (c.lines) {
            part.emplace();
            part->committed_lines = *c.lines;
        }
        report::AttributionSum sum;
        report::add_attribution(sum, r, part);
        EXPECT_EQ(sum.committed, c.committed) << c.name;
        EXPECT_EQ(sum.percentage().has_value(), c.share.has_value()) << c.name;
        // The check above does not stop the test when it fails, so both values are tested again
        // before they are read.
        if (c.share && sum.percentage()) {
            EXPECT_DOUBLE_EQ(*sum.percentage(), *c.share) << c.name;
        }
    }
}

// The commits fall on six different days, since commits 1 and 2 share the newest. 2023-11-15 has
// no commit and gets no row, so a period appears only when something falls in it. Rows run from
// oldest to newest.
TEST(ReportSummary, GroupsByPeriodInTheGivenTimeZone) {
    const auto by_day = report::summarize(history(), report::Period::day, utc);
    ASSERT_EQ(by_day.periods.size(), 6u);
    EXPECT_EQ(by_day.periods.front().period, "2023-11-14");
    EXPECT_EQ(by_day.periods.back().period, "2023-11-20");
    EXPECT_EQ(by_day.periods.back().commits, 2);
    EXPECT_EQ(by_day.periods.back().checkpoints, 1);  // the shared one counts once
    // 420 and not 840: the shared checkpoint is counted once inside a period too.
    EXPECT_EQ(by_day.periods.back().totals.input, 420);

    const auto by_week = report::summarize(history(), report::Period::week, utc);
    // 2023-11-14 is a Tuesday, so five commits up to Sunday the 19th land in week 46 and the two
    // of Monday the 20th in week 47.
    ASSERT_EQ(by_week.periods.size(), 2u);  // Monday 2023-11-20 starts week 47
    EXPECT_EQ(by_week.periods[0].period, "2023-W46");
    EXPECT_EQ(by_week.periods[1].period, "2023-W47");
    EXPECT_EQ(by_week.periods[0].commits + by_week.periods[1].commits, 7);

    // Adding two hours before the UTC conversion gives the calendar fields of a zone at UTC+2. The
    // oldest commit, at 22:13 UTC, then moves to the next day.
    const auto shifted = [](std::int64_t epoch) { return utc(epoch + 2 * 3600); };
    const auto by_day_east = report::summarize(history(), report::Period::day, shifted);
    EXPECT_EQ(by_day_east.periods.front().period, "2023-11-15");  // 00:13 there
    EXPECT_EQ(report::summarize(history(), report::Period::month, utc).periods.size(), 1u);
}

// The last instants of 9999 fall in the year 10000 east of UTC: those periods
// come after the others, and the undated row after them all.
TEST(ReportSummary, PeriodsPastTheYear9999ComeLast) {
    constexpr std::int64_t LAST_HOUR_OF_9999 = 253402297200;  // 9999-12-31T23:00:00Z
    // Listed out of order on purpose: the latest comes first. Compared as plain text,
    // "10000-01-01" would sort before "2023-11-14", because '1' is less than '2'.
    std::vector<CommitResult> commits{commit('a', LAST_HOUR_OF_9999 + 1800, {}),
                                      commit('b', START, {}), commit('c', START, {})};
    // Without an epoch a commit cannot be placed in a period. It must still be counted somewhere,
    // which is the undated row.
    commits.back().committed_epoch.reset();
    // One hour east turns 23:30 UTC on the last day of 9999 into 00:30 on 10000-01-01, while the
    // 2023 commit stays on its day.
    const auto east = [](std::int64_t epoch) { return utc(epoch + 3600); };
    const std::vector<std::pair<report::Period, std::vector<std::string>>> cases = {
        {report::Period::day, {"2023-11-14", "10000-01-01", "undated"}},
        {report::Period::week, {"2023-W46", "9999-W52", "undated"}},
        {report::Period::month, {"2023-11", "10000-01", "undated"}},
    };
    for (const auto& [period, keys] : cases) {
        std::vector<std::string> got;
        for (const auto& row : report::summarize(commits, period, east).periods) {
            got.push_back(row.period);
        }
        EXPECT_EQ(got, keys);
    }
}

// With nothing to divide or to date, the share and the range are absent values, shown as "-" in
// the table and as null in the JSON, never as 0.
TEST(ReportSummary, EmptyHistory) {
    const auto summary = report::summarize({}, report::Period::week, utc);
    EXPECT_EQ(summary.commits, 0);
    EXPECT_FALSE(summary.attribution.percentage());
    EXPECT_FALSE(summary.first_epoch);
    const auto text = report::render_table({}, summary, {}, {}, utc);
    EXPECT_NE(text.find("Period    -"), std::string::npos);
    const auto doc = report::report_to_json({}, summary, {}, report::Period::none);
    EXPECT_TRUE(doc["period"].is_null());
    EXPECT_TRUE(doc["attribution"]["agent_percentage"].is_null());
}

// Goes through the written text and back instead of inspecting the object that report_to_json
// returns, so escaping and number formatting are tested along with the content.
TEST(ReportJson, ParsesBackWithEveryCommitAndItsRecord) {
    const auto commits = history();
    const auto summary = report::summarize(commits, report::Period::day, utc);
    report::ReportRange range{{"main..feature"}, std::string("2 weeks ago"), {}, 20};
    const auto text = torvan_precommit::util::to_json_text(
        report::report_to_json(range, summary, commits, report::Period::day));
    const auto doc = torvan_precommit::util::parse_json(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["range"]["revisions"], Json::array({"main..feature"}));
    EXPECT_EQ((*doc)["range"]["max_count"], 20);
    EXPECT_EQ((*doc)["commits_scanned"], 7);
    EXPECT_EQ((*doc)["unique_checkpoints"], 3);
    EXPECT_EQ((*doc)["totals"]["input"], 1430);
    EXPECT_NEAR((*doc)["attribution"]["agent_percentage"].get<double>(), 23.0769, 1e-3);
    // The JSON gives a count here, whereas the summary holds a list naming each unreadable
    // checkpoint.
    EXPECT_EQ((*doc)["without_record"]["unreadable"], 1);
    EXPECT_EQ((*doc)["by"], "day");
    EXPECT_EQ((*doc)["periods"].size(), 6u);
    EXPECT_EQ((*doc)["tools"][2]["product"], true);
    ASSERT_EQ((*doc)["commits"].size(), 7u);
    const auto& first = (*doc)["commits"][0];
    EXPECT_EQ(first["record"], base::to_json(*commits[0].record));
    EXPECT_TRUE(first["reason"].is_null());
    const auto& shared = (*doc)["commits"][1];
    EXPECT_EQ(shared["checkpoints"][0]["shared_with"], std::string(40, '1'));
    // commit() gave this commit the reason not_stored_here, yet the JSON must show null. The
    // reason is thus decided from the checkpoints and not copied from the commit; the missing one
    // keeps its own reason below.
    const auto& squash = (*doc)["commits"][4];
    EXPECT_TRUE(squash["record"].is_null());
    // One of its checkpoints has a record: no reason, in every form.
    EXPECT_TRUE(squash["reason"].is_null());
    EXPECT_EQ(squash["checkpoints"].size(), 2u);
    EXPECT_EQ(squash["checkpoints"][1]["reason"], "not_stored_here");
    EXPECT_EQ((*doc)["commits"][3]["reason"], "no_trailer");
    EXPECT_TRUE((*doc)["commits"][3]["checkpoint_id"].is_null());

    // A JSON Lines line is the same object on one line.
    const auto line = torvan_precommit::util::to_json_line(report::commit_to_json(commits[0]));
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(*torvan_precommit::util::parse_json(line), first);
}

// A small RFC 4180 reader for the test: quoted fields may hold commas,
// doubled quotes and line breaks; rows end with CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
    // Starts with one open row, so that rows.back() is valid for the first field.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote must be tested before the closing one. In "a""b" the second quote
            // is followed by another, so one quote is kept, the extra one skipped, and the field
            // goes on to give a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field is collected.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(std::move(field));
            field.clear();
            // Opens the next row at once. After the last line end that leaves one empty row too
            // many, removed at the end.
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    rows.pop_back();  // after the last CR LF
    return rows;
}

TEST(ReportCsv, OneRowPerCommitThatParsesBack) {
    auto commits = history();
    // Comma, quotes and a line feed together need all the CSV quoting rules. Only the checkpoint's
    // record is changed, not the copy in the commit, so the row is shown to take its model from
    // the checkpoint.
    commits[2].checkpoints[0].record->model = "odd, \"quoted\"\nmodel";
    std::string text = report::csv_header();
    for (const auto& c : commits) {
        text += report::csv_row(c);
    }
    const auto rows = parse_csv(text);
    // The header and seven commits. An unquoted line feed or comma in the odd model would upset
    // the field counts checked next.
    ASSERT_EQ(rows.size(), 8u);
    const auto& header = rows[0];
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), header.size());
    }
    // Looks columns up by name, so that the test survives a new or moved column. The name has to
    // be in the header, since a missing one gives an index past the end of the row.
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    EXPECT_EQ(rows[1][column("commit")], std::string(40, '1'));
    EXPECT_EQ(rows[1][column("input")], "420");
    EXPECT_EQ(rows[1][column("agent_percentage")], "75.0");
    // Only the product's own tool counts here; the 3 Bash calls of the same record do not.
    EXPECT_EQ(rows[1][column("torvan_tool_calls")], "2");
    EXPECT_EQ(rows[1][column("skills")], "torvan-commit");
    EXPECT_EQ(rows[2][column("shared_with")], std::string(40, '1'));
    EXPECT_EQ(rows[3][column("model")], "odd, \"quoted\"\nmodel");
    // Empty means unknown: this record has no attribution. The same goes for the tokens of a
    // commit without a record, which are left empty instead of 0.
    EXPECT_EQ(rows[3][column("agent_percentage")], "");
    EXPECT_EQ(rows[4][column("reason")], "no_trailer");
    EXPECT_EQ(rows[4][column("input")], "");
    EXPECT_EQ(rows[5][column("checkpoint_ids")], "ccc;ddd");
    // The sum over the checkpoints that have a record, here ccc alone, as ddd has none.
    EXPECT_EQ(rows[5][column("input")], "1000");
    EXPECT_EQ(rows[6][column("reason")], "unreadable");

    // A row's share comes from the line counts, as the totals compute it, even
    // when Entire's own figure says otherwise; the record keeps Entire's.
    commits[0].checkpoints[0].record->agent_attribution = base::Attribution{1, 3, 90.0};
    const auto odd = parse_csv(report::csv_header() + report::csv_row(commits[0]));
    EXPECT_EQ(odd[1][column("agent_percentage")], "25.0");
    EXPECT_EQ(report::commit_to_json(
                  commits[0])["checkpoints"][0]["record"]["agent_attribution"]["agent_percentage"],
              90.0);
}

TEST(ReportTable, ShowsTotalsSharesAndNamesTheBrokenCheckpoint) {
    // The model name is two wide characters, three bytes each in UTF-8, followed by a colour
    // sequence. Padding by bytes or by characters would misalign the table, and an unescaped
    // sequence would reach the terminal.
    auto commits = history();
    commits[2].checkpoints[0].record->model =
        "\xe6\xa8\xa1\xe5\x9e\x8b-\x1b[31m";  // wide, and an escape
    const auto summary = report::summarize(commits, report::Period::week, utc);
    report::TableOptions options;
    options.commits = true;
    options.by = report::Period::week;
    const auto text = report::render_table({}, summary, commits, options, utc);
    // The fragments cover a default range, digit grouping, a rounded share, the short hash of the
    // commit with the broken checkpoint, and the rows for shared, missing and multiple
    // checkpoints.
    for (const auto* expected :
         {"Range     HEAD", "Period    2023-11-14 to 2023-11-20", "1,430", "23.1%",
          "* the product's own tools", "unreadable: eee (commit 6666666)", "2023-W47",
          "shares 1111111", "no trailer", "2 checkpoints"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Styling is off, so an escape byte in the text could only have come from the model name.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "outside text is escaped, nothing styled";

    // Right-aligned last column: every line of the model table is equally wide
    // on the terminal, the wide characters counted as two columns each.
    std::istringstream lines(text.substr(text.find("By model")));
    std::string line;
    std::getline(lines, line);
    std::vector<std::size_t> widths;
    while (std::getline(lines, line) && !line.empty()) {
        widths.push_back(torvan_precommit::util::display_width(line));
    }
    ASSERT_EQ(widths.size(), 3u);  // header and two models
    EXPECT_EQ(std::count(widths.begin(), widths.end(), widths.front()), 3);

    // The same table with styling on must contain the bold sequence, which shows that the check
    // above passed because of the option and the escaping, not because styles are never written.
    options.styled = true;
    EXPECT_NE(report::render_table({}, summary, commits, options, utc).find("\033[1m"),
              std::string::npos);
}

// A checkpoint of two sessions, a Codex one mislabelled and a Claude Code one:
// each session's own model and tokens go to "By model", and the sessions go
// to "By agent" under the agent told from the content.
TEST(ReportSummary, ModelsAndAgentsComeFromEachSession) {
    namespace detail = torvan_precommit::agents::entire::detail;
    // The checkpoint's totals equal the sum of its sessions: input 10 + 20 = 30, output 1 + 2 = 3,
    // API calls 1 + 1 = 2. Charging them all to the first model would give gpt-5 30 input tokens
    // and opus no row.
    auto both = record(30, 3, 2, "gpt-5");  // the checkpoint's first session names the model
    detail::CheckpointParts part;
    detail::SessionFigures codex;
    codex.agent = "Codex";
    // The label disagrees with the agent told from the content. The row goes under Codex and the
    // label is kept beside it, as the table text at the end shows. The other session has no label
    // set.
    codex.label = "Claude Code";
    codex.models = {{"gpt-5", {10, 1, 0, 0, 10}, 1}};
    codex.part_tool_calls = 4;
    detail::SessionFigures claude;
    claude.agent = "Claude Code";
    claude.models = {{"opus", {20, 2, 0, 0, 20}, 1}};
    claude.part_tool_calls = 1;
    part.sessions = {codex, claude};
    // The record itself has no tool breakdown, so the tools in the summary can only come from this
    // part.
    part.tool_breakdown = base::ToolBreakdown{{"exec_command", 4}, {"Read", 1}};
    CheckpointResult checkpoint{"aaa", both, {}, {}, part};
    const auto summary =
        report::summarize({commit('1', START, {checkpoint})}, report::Period::none, utc);
    ASSERT_EQ(summary.models.size(), 2u);
    EXPECT_EQ(summary.models[0].model, "opus");
    EXPECT_EQ(summary.models[0].totals.input, 20);
    EXPECT_EQ(summary.models[1].model, "gpt-5");
    EXPECT_EQ(summary.models[1].totals.output, 1);
    ASSERT_EQ(summary.agents.size(), 2u);
    EXPECT_EQ(summary.agents[0].agent, "Codex");
    EXPECT_EQ(summary.agents[0].labels, std::vector<std::string>{"Claude Code"});
    EXPECT_EQ(summary.agents[0].tool_calls, 4);
    EXPECT_EQ(summary.agents[1].totals.input, 20);
    ASSERT_EQ(summary.tools.size(), 2u);
    EXPECT_EQ(summary.tools[0].name, "exec_command");
    const auto table = report::render_table({}, summary, {}, {}, utc);
    EXPECT_NE(table.find("Codex (labelled Claude Code)"), std::string::npos) << table;
}

}  // namespace

namespace {

// One control character case. The name becomes part of the test's name, where googletest accepts
// only letters, digits and underscores; raw is put into the model, tool and skill names, and shown
// is how it must appear in the table.
struct NameCase {
    std::string name;
    std::string raw;
    std::string shown;
};

class ReportTableNames : public testing::TestWithParam<NameCase> {};

// A control character in a model, tool or skill name shows escaped, as the
// console escapes it elsewhere, and breaks no row of the table.
TEST_P(ReportTableNames, ControlCharactersShowEscapedInEveryTable) {
    const auto& param = GetParam();
    // Puts the name into a model, a tool and a skill of one commit and turns on the period and
    // commit tables too, so that each place a name can appear is rendered.
    const auto table_of = [](const std::string& name) {
        auto r = record(10, 5, 1, "model-" + name);
        r.tool_breakdown = base::ToolBreakdown{{"tool-" + name, 2}};
        r.skills_used = std::vector<std::string>{"skill-" + name};
        const std::vector<CommitResult> commits{commit('1', START, {{"aaa", r, {}, {}}})};
        report::TableOptions options;
        options.commits = true;
        options.by = report::Period::day;
        return report::render_table({}, report::summarize(commits, report::Period::day, utc),
                                    commits, options, utc);
    };
    const auto text = table_of(param.raw);
    const auto plain = table_of("plain");
    // A table with a harmless name sets the expected number of lines; a raw line feed in any of
    // the three names would add one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
              std::count(plain.begin(), plain.end(), '\n'));
    for (const auto* where : {"model-", "tool-", "skill-"}) {
        EXPECT_NE(text.find(where + param.shown), std::string::npos) << where << "\n" << text;
    }
    for (const char c : text) {
        // Plain char may be signed, which would make the bytes of UTF-8 text negative and fail the
        // comparison with 0x20.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte != 0x7f)) << static_cast<int>(byte);
    }
    // The loop above lets these through, as each of their bytes is 0x80 or more. They are the
    // UTF-8 forms of the control character U+009B and the direction override U+202E, so they are
    // searched for by themselves.
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    , ReportTableNames,
    testing::Values(NameCase{"line_feed", "a\nb", "a\\x0ab"},
                    NameCase{"carriage_return_line_feed", "a\r\nb", "a\\x0d\\x0ab"},
                    NameCase{"tab", "a\tb", "a\\x09b"},
                    NameCase{"escape", "a\x1b[2Jb", "a\\x1b[2Jb"},
                    NameCase{"delete", "a\x7f", "a\\x7f"}, NameCase{"c1", "a\xc2\x9b", "a\\x9b"},
                    NameCase{"bidi_override", "a\xe2\x80\xae", "a\\u202e"},
                    NameCase{"invalid_utf8", "a\xff", "a\\xff"}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace

namespace {

// The document written in pieces, commits rendered on several threads, is the
// text of the whole document: for no commit, a few, and enough for several
// rounds of pieces.
TEST(ReportJson, WrittenInPiecesIsTheTextOfTheWholeDocument) {
    // 40 rounds of 7 make 280 commits. The added author text needs escaping and differs from round
    // to round, so a piece that is lost, repeated or out of place changes the result.
    std::vector<CommitResult> many;
    for (int round = 0; round < 40; ++round) {
        for (auto commit : history()) {
            commit.author_name += " \u00e9\n\"" + std::to_string(round);
            many.push_back(std::move(commit));
        }
    }
    for (const auto& commits : {std::vector<CommitResult>{}, history(), many}) {
        // Run with the summary's priced flag off and on, so the pieces must match the whole
        // document in both states.
        for (const bool priced : {false, true}) {
            auto summary = report::summarize(commits, report::Period::day, utc);
            summary.priced = priced;
            const auto whole = torvan_precommit::util::to_json_text(
                report::report_to_json({}, summary, commits, report::Period::day, "Etc/UTC"));
            // One job, an odd number and more jobs than the small histories have commits must all
            // give the same bytes.
            for (const unsigned jobs : {1u, 3u, 8u}) {
                std::string pieces;
                std::size_t calls = 0;
                report::write_report_json(
                    {}, summary, commits, report::Period::day, "Etc/UTC",
                    [&](std::string_view piece) {
                        // Appends without a lock, so the test relies on the pieces being handed
                        // over one at a time and in document order, whatever thread rendered them.
                        pieces.append(piece);
                        ++calls;
                    },
                    jobs);
                EXPECT_EQ(pieces, whole) << commits.size() << " commits, " << jobs << " jobs";
                EXPECT_EQ(
                    report::report_json_text({}, summary, commits, report::Period::day, "Etc/UTC"),
                    whole);
                // Small histories may fit into very few pieces, so the number of calls is checked
                // only for the 280 commits.
                if (commits.size() > 64) {
                    EXPECT_GT(calls, 3u);  // never the whole text at once
                }
            }
        }
    }
}

// Sums that pass the 64-bit range stay exact in every form: three records of
// 2^63 - 1 input tokens give 3 x 9223372036854775807 = 27670116110564327421.
TEST(ReportSums, BeyondSixtyFourBitsStayExact) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // Each counter is at the 64-bit maximum, so adding a second such record already overflows a
    // signed 64-bit sum.
    auto big = record(MAX, MAX, MAX, "m");
    big.tool_breakdown = base::ToolBreakdown{{"Bash", MAX}};
    big.agent_attribution = base::Attribution{MAX, MAX, 50.0};
    // Negative input takes the sum back down: a total that stopped at the limit on the way,
    // instead of passing it, would end at the wrong value.
    auto low = record(std::numeric_limits<std::int64_t>::min(), 0, 0, "m");
    // All five ids differ, so no record is left out as shared.
    const std::vector<CommitResult> commits{
        commit('1', START, {{"aaa", big, {}, {}}, {"bbb", big, {}, {}}}),
        commit('2', START, {{"ccc", big, {}, {}}}),
        commit('3', START, {{"ddd", low, {}, {}}, {"eee", low, {}, {}}}),
    };
    const auto summary = report::summarize(commits, report::Period::none, utc);
    const auto text = torvan_precommit::util::to_json_text(
        report::report_to_json({}, summary, commits, report::Period::none));
    // 3 x (2^63 - 1) - 2 x 2^63 = 2^63 - 3 uncached; 3 x (2^63 - 1) of the rest.
    for (const auto* expected :
         {R"("output": 27670116110564327421)", R"("input_uncached": 9223372036854775805)",
          R"("api_call_count": 27670116110564327421)", R"("agent_lines": 27670116110564327421)",
          R"("calls": 27670116110564327421)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The share divides two sums that are both beyond 64 bits: 3 agent parts out of 6, or 50%.
    const auto parsed = torvan_precommit::util::parse_json(text);
    ASSERT_TRUE(parsed);
    EXPECT_NEAR((*parsed)["attribution"]["agent_percentage"].get<double>(), 50.0, 1e-9);

    const auto table = report::render_table({}, summary, commits, {}, utc);
    EXPECT_NE(table.find("Output            27,670,116,110,564,327,421\n"), std::string::npos)
        << table;
    // One commit's CSV figures: 2 x (2^63 - 1); -2^64 for the negative pair.
    const auto row = report::csv_row(commits[0]);
    EXPECT_NE(row.find(",18446744073709551614,18446744073709551614,"), std::string::npos) << row;
    EXPECT_NE(report::csv_row(commits[2]).find(",-18446744073709551616,"), std::string::npos)
        << report::csv_row(commits[2]);
}

}  // namespace
