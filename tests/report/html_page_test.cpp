// The HTML page over a small hand-checked history whose names are hostile:
// every value stays text, the stacks add up to the periods' figures, unpriced
// tokens never read as $0, and the page's policy names its own inline texts.
#include "support/run_torvan.hpp"
#include "support/temp_dir.hpp"
#include "torvan_precommit/agents/entire/report/page_assets.hpp"
#include "torvan_precommit/agents/entire/report/page_figures.hpp"
#include "torvan_precommit/agents/entire/report/render_html.hpp"
#include "torvan_precommit/util/html_escape.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace report = torvan_precommit::agents::entire::report;
namespace base = torvan_precommit::agents::base;
namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;
using report::CheckpointResult;
using report::CommitResult;
using report::Period;

// Seconds in a day, added to START to move a commit into the next period. START lies at 22:13:20,
// so START + DAY + 60 is 22:14:20 on the following day and still well short of midnight; larger
// offsets could spill into a third day and break the two periods the tests expect.
constexpr std::int64_t DAY = 86400;
constexpr std::int64_t START = 1700000000;  // 2023-11-14 22:13:20 UTC

// The hostile names break out of different places: a script element, element text, a double-quoted
// attribute, a JavaScript line or HTML comment, and a single-quoted attribute. The bytes e2 80 a8
// in the skill are U+2028 in UTF-8.
const std::string HOSTILE_MODEL = "</script><script>alert(1)</script>";
const std::string HOSTILE_AUTHOR = "<img src=x onerror=alert(1)>";
const std::string HOSTILE_TOOL = "\"><svg onload=alert(1)>";
const std::string HOSTILE_SKILL = "skill\xe2\x80\xa8<!--x";
const std::string HOSTILE_AGENT = "Agent' onclick='x";

// Passed wherever the report code needs a calendar date, so the grouping into days does not depend
// on the time zone of the machine running the tests. The epoch is copied first because gmtime_r
// takes a pointer to time_t.
std::tm utc(std::int64_t epoch) {
    std::tm out{};
    const std::time_t seconds = epoch;
    gmtime_r(&seconds, &out);
    return out;
}

// Input and uncached input get the same number, so the record describes a call that read nothing
// from a cache.
base::AgentTelemetry record(std::int64_t input, std::int64_t output, std::string model) {
    base::AgentTelemetry r;
    r.tokens.input = input;
    r.tokens.input_uncached = input;
    r.tokens.output = output;
    r.api_call_count = 1;
    r.model = std::move(model);
    r.completeness = "complete";
    r.session_id_match = "explicit";
    return r;
}

// An empty usd stands for a model without a price, which must stay distinct from a price of zero.
report::CostPart part(std::string model, std::int64_t input, std::int64_t output,
                      std::optional<double> usd) {
    report::CostPart p;
    p.model = std::move(model);
    p.tokens.input = input;
    p.tokens.input_uncached = input;
    p.tokens.output = output;
    p.usd = usd;
    return p;
}

// One session per agent with only the agent's name set. Two names are enough to make a checkpoint
// count as the work of several agents.
detail::CheckpointParts sessions(const std::vector<std::string>& agents) {
    detail::CheckpointParts parts;
    for (const auto& agent : agents) {
        detail::SessionFigures session;
        session.agent = agent;
        parts.sessions.push_back(session);
    }
    return parts;
}

// The token counts reach the checkpoint twice, in the record and in the cost parts, and nothing
// here compares them. Callers must make them agree, as in history(): parts of 60 + 40 input and 30
// + 20 output against a record of 100 and 50. Otherwise the stacks cannot match the periods.
CheckpointResult checkpoint(std::string id, base::AgentTelemetry r,
                            std::vector<report::CostPart> parts,
                            const std::vector<std::string>& agents) {
    CheckpointResult c;
    c.id = std::move(id);
    c.record = std::move(r);
    c.part = sessions(agents);
    c.cost = report::CheckpointCost{std::move(parts), 0.0, true};
    return c;
}

CommitResult commit(char c, std::int64_t epoch, std::string author,
                    std::vector<CheckpointResult> checkpoints) {
    CommitResult result;
    // Forty copies of one character have the length of a SHA-1 hash and let a test rebuild a
    // commit's hash from its letter, as history() does for shared_with.
    result.hash = std::string(40, c);
    result.committed_epoch = epoch;
    result.committed_at = "at-" + std::to_string(epoch);
    result.author_name = std::move(author);
    result.author_email = "dev@example.com";
    result.checkpoints = std::move(checkpoints);
    // The commit repeats the id and record of its first checkpoint. A commit without checkpoints
    // keeps the defaults, since front() on an empty vector is undefined.
    if (!result.checkpoints.empty()) {
        result.checkpoint_id = result.checkpoints.front().id;
        result.record = result.checkpoints.front().record;
    }
    return result;
}

// Day 0: one checkpoint, part priced and part of a model without a price.
// Day 1: a checkpoint of two agents, a commit sharing day 0's checkpoint (it
// adds nothing), and a commit without a trailer.
std::vector<CommitResult> history() {
    auto first = record(100, 50, "opus");
    first.tool_breakdown = base::ToolBreakdown{{HOSTILE_TOOL, 3}, {"torvan:cli:status", 2}};
    first.skills_used = std::vector<std::string>{HOSTILE_SKILL};
    auto first_checkpoint = checkpoint(
        "aaa", first, {part("opus", 60, 30, 1.5), part(HOSTILE_MODEL, 40, 20, std::nullopt)},
        {HOSTILE_AGENT});
    // checkpoint() fills the part with sessions only, so the tools and skills are copied from the
    // record to keep the two in step.
    first_checkpoint.part->tool_breakdown = first.tool_breakdown;
    first_checkpoint.part->skills_used = *first.skills_used;
    // Copied only after the tools and skills are set, so it differs from the first checkpoint in
    // nothing but shared_with, which holds the hash of commit '1'. Were it counted again, day 1
    // would show 160 tokens instead of 10.
    auto shared = first_checkpoint;
    shared.shared_with = std::string(40, '1');
    auto second =
        checkpoint("bbb", record(7, 3, "gpt"), {part("gpt", 7, 3, 0.25)}, {"Codex", HOSTILE_AGENT});
    CommitResult no_trailer = commit('4', START + DAY + 60, "Plain Person", {});
    no_trailer.reason = report::NoRecordReason::no_trailer;
    return {commit('1', START, HOSTILE_AUTHOR, {first_checkpoint}),
            commit('2', START + DAY, "Plain Person", {second}),
            commit('3', START + DAY + 30, "Plain Person", {shared}), no_trailer};
}

struct Page {
    report::Summary summary;
    std::string html;
};

// Runs the two steps in order: summarize() groups the commits, then render_html() draws the page
// from that summary and the same commits. The price fields are set by hand in between, because the
// fixture's costs come from no price list.
Page page(const std::vector<CommitResult>& commits) {
    Page out;
    out.summary = report::summarize(commits, Period::day, utc);
    out.summary.priced = true;
    out.summary.prices = "test prices";
    report::PageOptions options;
    options.period = Period::day;
    options.time_zone = "UTC";
    out.html = report::render_html({}, out.summary, commits, options, utc);
    return out;
}

std::size_t count(const std::string& text, const std::regex& pattern) {
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

// The text between `open` and the next `close` after it.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    // A missing `open` gives an empty string. A missing `close` gives the rest of the text,
    // because the length computed from npos is larger than what is left and substr cuts it off at
    // the end.
    const auto start = text.find(open);
    if (start == std::string::npos) {
        return {};
    }
    const auto end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

TEST(HtmlPage, EveryHostileNameStaysText) {
    // Tag names are matched without regard to case, as HTML reads them. The counts cover the data
    // block too, so a model name written there unescaped would raise both to more than two.
    const auto html = page(history()).html;
    // The data block and the page's own script, nothing else.
    EXPECT_EQ(count(html, std::regex("<script", std::regex::icase)), 2u);
    EXPECT_EQ(count(html, std::regex("</script", std::regex::icase)), 2u);
    EXPECT_EQ(count(html, std::regex("<!--")), 0u);
    const auto block =
        between(html, "<script type=\"application/json\" id=\"report-data\">", "</script>");
    // Outside the data block (JSON, where quotes are plain text), no markup.
    std::string markup = html;
    // Removes the block before the search for raw markup, since `onclick='` may stand there as
    // ordinary JSON text.
    markup.erase(markup.find(block), block.size());
    // The page draws its own svg charts, so the search is for `<svg onload` and not for `<svg`
    // alone.
    for (const std::string tag : {"<img", "<svg onload", "onclick='"}) {
        EXPECT_EQ(markup.find(tag), std::string::npos) << tag;
    }
    // Absence of raw markup would also hold if the names were dropped, so their escaped forms must
    // be present as well.
    for (const auto& name : {HOSTILE_MODEL, HOSTILE_AUTHOR, HOSTILE_TOOL, HOSTILE_AGENT}) {
        EXPECT_NE(html.find(util::html_text(name)), std::string::npos) << name;
    }
    // The data block reads back as the names themselves.
    // A line separator inside a script would end a line to an older parser.
    EXPECT_EQ(block.find("\xe2\x80\xa8"), std::string::npos);
    const auto data = util::parse_json(block);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)["models"], util::Json::array({"opus", HOSTILE_MODEL, "gpt"}));
    // Checkpoint bbb has sessions of Codex and the hostile agent, so its tokens go under "(several
    // agents)" and Codex gets no entry of its own.
    EXPECT_EQ((*data)["agents"], util::Json::array({HOSTILE_AGENT, "(several agents)"}));
    EXPECT_EQ((*data)["authors"][0], HOSTILE_AUTHOR + " <dev@example.com>");
    EXPECT_EQ((*data)["tools"][0], HOSTILE_TOOL);
    EXPECT_EQ((*data)["skills"], util::Json::array({HOSTILE_SKILL}));
}

TEST(HtmlPage, ThePolicyAllowsOnlyThePagesOwnStyleAndScript) {
    const auto html = page(history()).html;
    // The policy's keywords and hashes use single quotes, so the next double quote ends the
    // attribute.
    const auto policy = between(html, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
    EXPECT_EQ(policy, report::page_security_policy());
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    // Rules out 'unsafe-inline' and 'unsafe-eval', which would loosen the limits the hashes set.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    const auto style = between(html, "<style>", "</style>");
    // The bare tag skips the data block, whose script tag carries attributes. A browser hashes the
    // exact text between the tags, so even an added newline on one side would make it refuse the
    // script.
    const auto script = between(html, "<script>", "</script>");
    EXPECT_EQ(style, report::html::page_style());
    EXPECT_EQ(script, report::html::page_script());
    EXPECT_NE(policy.find("style-src '" + util::csp_hash(style) + "'"), std::string::npos);
    EXPECT_NE(policy.find("script-src '" + util::csp_hash(script) + "'"), std::string::npos);
    // No style attribute, which the policy would refuse.
    EXPECT_EQ(html.find(" style="), std::string::npos);
}

TEST(HtmlPage, UnpricedTokensReadAsUnpricedNeverAsNoCost) {
    // The total is 1.50 for opus plus 0.25 for gpt, with "at least" because 60 tokens have no
    // price. The day 0 commit shows 100 + 50 = 150 tokens and only the opus part of the cost.
    const auto html = page(history()).html;
    EXPECT_NE(html.find("data-figure=\"cost\"><span class=\"label\">Estimated cost</span><span "
                        "class=\"value\">at least $1.75</span>"),
              std::string::npos);
    // The model row: its checkpoint count, tokens, and "unpriced" for its cost.
    EXPECT_NE(html.find("<td>" + util::html_text(HOSTILE_MODEL) +
                        "</td><td class=\"n\">1</td><td class=\"n\">40</td><td "
                        "class=\"n\">20</td><td class=\"n\">0</td><td class=\"n\">0</td><td "
                        "class=\"n\">0</td><td class=\"n\">unpriced</td>"),
              std::string::npos);
    EXPECT_NE(html.find("data-table=\"unpriced\""), std::string::npos);
    // The commit of day 0: its tokens, and a cost that says part is unpriced.
    EXPECT_NE(html.find("<td class=\"n\">150</td><td class=\"n\">at least $1.50</td>"),
              std::string::npos);
}

// Each period's stack adds up to its row of the summary, the shared
// checkpoint counting once; the checkpoint of two agents counts as several.
TEST(HtmlPage, StacksAddUpToThePeriods) {
    const auto commits = history();
    const auto summary = report::summarize(commits, Period::day, utc);
    // The loops below take their bounds from the periods: day 0 with 150 tokens and $1.50, day 1
    // with 10 tokens and $0.25.
    ASSERT_EQ(summary.periods.size(), 2u);
    const auto figures = report::page_figures(commits, Period::day, summary.periods, utc);
    // Both stacks split the same tokens. Day 0 is 90 + 60 by model and a single 150 by agent, so
    // each must reach the row's total by itself.
    for (const auto* stacks : {&figures.by_model, &figures.by_agent}) {
        for (std::size_t p = 0; p < summary.periods.size(); ++p) {
            report::Sum tokens = 0;
            double usd = 0;
            for (const auto& cell : stacks->cells[p]) {
                tokens += cell.tokens;
                usd += cell.cost.usd;
            }
            const auto& row = summary.periods[p];
            EXPECT_EQ(tokens, row.totals.input + row.totals.output) << p;
            EXPECT_DOUBLE_EQ(usd, row.cost.usd) << p;
        }
    }
    EXPECT_EQ(figures.by_model.names, (std::vector<std::string>{"opus", HOSTILE_MODEL, "gpt"}));
    // Asserted because the next checks index the totals by these positions. The 10 tokens are the
    // 7 + 3 of checkpoint bbb, and the unpriced flag comes from the hostile model's part.
    ASSERT_EQ(figures.by_agent.names,
              (std::vector<std::string>{HOSTILE_AGENT, std::string(report::SEVERAL_AGENTS)}));
    EXPECT_EQ(figures.by_agent.totals[1].tokens, 10);
    EXPECT_TRUE(figures.by_agent.totals[0].cost.unpriced);
}

// One group per series in each stacked chart; a rect for each priced value
// above zero (the unpriced model draws none in the cost chart).
TEST(HtmlPage, ChartsDrawTheirSeriesAndPoints) {
    const auto html = page(history()).html;
    // Cutting at the first closing svg tag keeps the search inside one chart. Its two points are
    // opus on day 0 and gpt on day 1, while the unpriced model still counts among the three
    // series.
    const auto cost_by_model = between(html, "aria-label=\"Cost by model\"", "</svg>");
    EXPECT_NE(cost_by_model.find("data-series=\"3\" data-points=\"2\""), std::string::npos);
    const auto tokens_by_model = between(html, "aria-label=\"Tokens (in+out) by model\"", "</svg>");
    EXPECT_NE(tokens_by_model.find("data-series=\"3\" data-points=\"3\""), std::string::npos);
    EXPECT_EQ(count(tokens_by_model, std::regex("<g class=\"series")), 3u);
    // The values drawn are 90, 60 and 10 tokens. The count also means the chart has no other rect,
    // such as a background.
    EXPECT_EQ(count(tokens_by_model, std::regex("<rect")), 3u);
}

TEST(HtmlPage, ThePeriodSuitsTheSpanUnlessAskedFor) {
    struct Case {
        Period by;
        std::int64_t span_days;
        Period expected;
    };
    // The pair 62 and 63 fixes the edge between days and weeks. Grouping by author names no length
    // of time, so the span decides as it does for none, while an explicit day or month stands
    // whatever the span.
    for (const auto& [by, span, expected] : std::vector<Case>{{Period::none, 0, Period::day},
                                                              {Period::none, 62, Period::day},
                                                              {Period::none, 63, Period::week},
                                                              {Period::author, 700, Period::week},
                                                              {Period::none, 800, Period::month},
                                                              {Period::month, 3, Period::month},
                                                              {Period::day, 5000, Period::day}}) {
        // Neither commit has a checkpoint, so the span can come only from the commit times.
        const std::vector<CommitResult> commits{commit('a', START, "A", {}),
                                                commit('b', START + span * DAY, "B", {})};
        EXPECT_EQ(report::page_period(by, commits), expected) << span;
    }
    // With no commits there is no span to measure, and the page falls back to days.
    EXPECT_EQ(report::page_period(Period::none, {}), Period::day);
}

// As a user runs it on the sample repository: the page goes to the file -o
// names, the same bytes as on standard output; -o is refused with another form
// and reported when the file cannot be written.
TEST(HtmlPageCommand, WritesThePageToTheFileOrSaysWhyNot) {
    const torvan_test::TempDir dir;
    const auto repo = dir.path() / "sample";
    // Asserted because the later runs work inside this repository.
    ASSERT_EQ(torvan_test::run_command(
                  {"sh", std::string(TORVAN_SOURCE_DIR) + "/scripts/make-sample-repo.sh", repo},
                  dir.path())
                  .exit_status,
              0);
    const auto file = dir.path() / "report.html";
    const auto written = torvan_test::run_torvan(
        {"agent", "report", "--format", "html", "-o", file.string(), "--no-progress"}, repo);
    ASSERT_EQ(written.exit_status, 0) << written.err;
    EXPECT_EQ(written.out, "");
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(bytes.str().rfind("<!DOCTYPE html>\n", 0), 0u);
    const auto printed =
        torvan_test::run_torvan({"agent", "report", "--format", "html", "--no-progress"}, repo);
    // The page comes from two separate runs, so it must hold nothing that changes from one to the
    // next, such as the time of rendering.
    EXPECT_EQ(printed.out, bytes.str());

    const auto json =
        torvan_test::run_torvan({"agent", "report", "--format", "json", "-o", file.string()}, repo);
    // Exit status 2 marks a refused combination of options, and 1 below marks a write that failed.
    EXPECT_EQ(json.exit_status, 2);
    EXPECT_NE(json.err.find("-o writes the html page to a file"), std::string::npos) << json.err;
    // The parent directories do not exist, and the command is expected to report that instead of
    // creating them.
    const auto unwritable = torvan_test::run_torvan(
        {"agent", "report", "--format", "html", "-o", (dir.path() / "no/such/page.html").string()},
        repo);
    EXPECT_EQ(unwritable.exit_status, 1);
    EXPECT_NE(unwritable.err.find("could not be written"), std::string::npos) << unwritable.err;
}

}  // namespace
