// The price table: the shipped file read back, recorded model names matched
// as the package's own matcher matches them (scripts/prices-matcher.mjs gave
// the expected models), prices by time of day, date and tier; tables that
// are refused with their reason; CSV cells a spreadsheet would run as
// formulas.
#include "torvan_precommit/agents/entire/report/prices.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

namespace report = torvan_precommit::agents::entire::report;
using torvan_precommit::agents::base::TokenCounters;

// The table is read and parsed once, on the first call, and then shared by the tests. It lives
// until the program ends, so the pointers find_model gives into it stay valid. If the file is
// missing or refused, the failure is recorded with its reason and an empty table is returned, in
// which lookups find nothing.
const report::PriceTable& shipped() {
    static const report::PriceTable table = [] {
        std::ifstream in(std::string(TORVAN_SOURCE_DIR) + "/share/torvan/prices.json");
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        auto parsed = report::parse_price_table(text.str(), error);
        EXPECT_TRUE(parsed) << error;
        return parsed ? std::move(*parsed) : report::PriceTable{};
    }();
    return table;
}

TEST(Prices, RecordedNamesFindThePackagesModelAndNoNearName) {
    struct Case {
        const char* recorded;
        const char* model;  // provider/model; nullptr: unpriced
    };
    // Upper case, spaces around the name, a "[1m]" suffix and a date stamp do not stand in the way
    // of a match, while one letter too many, as in "gpt-5.5x", does. The expected id is spelled as
    // in the table: "glm-4.5-air" finds "GLM-4.5-Air".
    const Case cases[] = {
        {"claude-opus-4-6", "anthropic/claude-opus-4-6"},
        {"claude-opus-4-6[1m]", "anthropic/claude-opus-4-6"},
        {"  Claude-Opus-4-6  ", "anthropic/claude-opus-4-6"},
        {"claude-opus-4-5-20251101", "anthropic/claude-opus-4-5"},
        {"claude-sonnet-4-5-20250929", "anthropic/claude-sonnet-4-5"},
        {"claude-v2", "anthropic/claude-2"},
        {"us.anthropic.claude-sonnet-4-5-20250929-v1:0",
         "aws/regional.anthropic.claude-sonnet-4-5-20250929-v1:0"},  // no provider claims it
        {"gemini-2.5-pro-preview-06-05", "google/gemini-2.5-pro"},
        {"gemini-2.0-flash-001", "google/gemini-2.0-flash"},
        {"models/gemini-2.0-flash-001", "google/gemini-2.0-flash"},
        {"glm-4.5-air", "zhipuai/GLM-4.5-Air"},
        {"GLM-4.7", "zhipuai/GLM-4.7"},
        {"glm-5", "zhipuai/GLM-5"},
        {"minimax-m2", "minimax/MiniMax-M2"},
        {"deepseek-chat", "deepseek/deepseek-chat"},
        {"gpt-5.5-2026-04-23", "openai/gpt-5.5"},
        {"gpt-5.6-sol-20260901", "openai/gpt-5.6-sol"},
        {"gpt-5.5x", nullptr},  // never a near name
        {"gpt-5.3-codex-spark", nullptr},
        {"acme-coder-9", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto* model = report::find_model(shipped(), c.recorded);
        if (c.model == nullptr) {
            // The message reads through the pointer, yet it is built only when the check fails,
            // which is when the pointer is not null.
            EXPECT_EQ(model, nullptr)
                << c.recorded << " gave " << model->provider << "/" << model->id;
        } else {
            // An ASSERT, since the next line reads through the pointer. It ends the test, so the
            // names behind a failed one are not tried.
            ASSERT_NE(model, nullptr) << c.recorded;
            EXPECT_EQ(model->provider + "/" + model->id, c.model) << c.recorded;
        }
    }
}

// The tokens of one request. The input figure is the sum of the uncached tokens, the cache writes
// and the cache reads, so usage(60000, 20000, 20000, 10000) has an input of 100,000 and an output
// of 10,000.
report::PricedTokens usage(std::int64_t uncached, std::int64_t write, std::int64_t read,
                           std::int64_t output) {
    TokenCounters tokens;
    tokens.input_uncached = uncached;
    tokens.cache_creation = write;
    tokens.cache_read = read;
    // The tier goes by this sum and not by the uncached part alone, so cached tokens help to pass
    // a tier's start.
    tokens.input = uncached + write + read;
    tokens.output = output;
    return {tokens, 0, 1};
}

// Two instants of the same day, one inside DeepSeek's daytime span from 00:30 to 16:30 and one
// after it, so that only the time of day can make the prices differ.
constexpr std::int64_t AT_0300_UTC = 1777863600;  // 2026-05-04 03:00 UTC
constexpr std::int64_t AT_2000_UTC = 1777924800;  // 2026-05-04 20:00 UTC

// Each case is priced in two ways that must agree: request_cost takes the request by itself,
// band_cost takes it as a sum of tokens in the band its input falls in.
TEST(Prices, EachRequestAtItsTimeAndItsTier) {
    const auto* sol = report::find_model(shipped(), "gpt-5.6-sol");
    const auto* deepseek = report::find_model(shipped(), "deepseek-chat");
    ASSERT_NE(sol, nullptr);
    ASSERT_NE(deepseek, nullptr);
    constexpr std::int64_t BEFORE = 1787180400;  // 2026-08-19 23:00 UTC
    // This is the first second of the day on which the new prices start, so it also shows that a
    // start date includes its own midnight.
    constexpr std::int64_t AFTER = 1787270400;   // 2026-08-21 00:00 UTC
    struct Case {
        const report::PricedModel* model;
        std::int64_t epoch;
        report::PricedTokens usage;
        double usd;
    };
    // Prices are dollars per million tokens. The first case is 0.3 for input, 0.125 for cache
    // writes, 0.01 for reads and 0.3 for output, 0.735 in all. Past 272,000 tokens the input rate
    // goes from 5 to 10, and 272,001 tokens cost 2.72001.
    const Case cases[] = {
        // 60k at 5, 20k cache writes at 6.25, 20k reads at 0.5, 10k out at 30.
        {sol, BEFORE, usage(60000, 20000, 20000, 10000), 0.735},
        // From 2026-08-21: 4, 5, 0.4, 20.
        {sol, AFTER, usage(60000, 20000, 20000, 10000), 0.548},
        // 272,000 input is no more than the tier's start; 272,001 passes it
        // and pays the upper rate on every token.
        {sol, BEFORE, usage(272000, 0, 0, 0), 1.36},
        {sol, BEFORE, usage(272001, 0, 0, 0), 2.72001},
        // deepseek-chat: 0.27 / 0.07 / 1.1 from 00:30 to 16:30 UTC, else half.
        {deepseek, AT_0300_UTC, usage(100000, 0, 400000, 20000), 0.027 + 0.028 + 0.022},
        {deepseek, AT_2000_UTC, usage(100000, 0, 400000, 20000), 0.0135 + 0.014 + 0.011},
        // No cache write price: the writes are paid as input.
        {deepseek, AT_2000_UTC, usage(0, 100000, 0, 0), 0.0135},
    };
    for (const auto& c : cases) {
        // The amounts are sums of binary fractions, so they are compared within a tiny distance
        // and not for equality.
        EXPECT_NEAR(report::request_cost(c.model->at(c.epoch), c.usage), c.usd, 1e-12)
            << c.model->id << " at " << c.epoch;
        // The same request summed alone in its band costs the same.
        const auto& bands = shipped().bands;
        // The band is the number of edges that lie strictly below the input. An input of 272,000
        // does not pass the edge at 272,000 and 272,001 does, so the two fall into different
        // bands, just as they fall into different tiers.
        const auto band =
            std::count_if(bands.edges.begin(), bands.edges.end(),
                          [&](std::int64_t edge) { return c.usage.tokens.input > edge; });
        EXPECT_NEAR(report::band_cost(c.model->at(c.epoch), c.usage, band, bands.edges), c.usd,
                    1e-12);
    }
}

TEST(Prices, BandsTellEveryPriceOfTheTableApart) {
    const auto& bands = shipped().bands;
    // These are starts of price tiers. Each must be an edge, or tokens billed at two rates would
    // be summed in one band. The search needs sorted edges, which the check after the loop asks
    // for.
    for (const std::int64_t start : {128000, 200000, 272000}) {
        EXPECT_TRUE(std::binary_search(bands.edges.begin(), bands.edges.end(), start)) << start;
    }
    EXPECT_TRUE(std::is_sorted(bands.edges.begin(), bands.edges.end()));
    // 00:30 is 1,800 seconds into the day and 16:30 is 59,400, which is 33 times 1,800. Slots of
    // half an hour therefore never span one of these changes of price.
    EXPECT_EQ(bands.slot_seconds, 1800);  // DeepSeek's 00:30 and 16:30
}

// A whole price table with one provider "p" and one model "x". Both arguments go in as raw JSON
// text, so a test can hand over a rule or a price list that the parser must refuse.
std::string one_model(const std::string& match, const std::string& prices) {
    return R"({"format": "torvan-prices/2", "providers": [{"id": "p", "model_match": null,
        "fallback_model_providers": [], "models": [{"id": "x", "match": )" +
           match + R"(, "prices": )" + prices + "}]}]}";
}

TEST(Prices, RulesOfEveryKindAndTheirCombinations) {
    // Parses a table whose only model has the given rule and one price set without a condition, so
    // that whether a name is priced depends on the rule alone.
    const auto table = [](const std::string& match) {
        std::string error;
        auto parsed =
            report::parse_price_table(one_model(match, R"([{"when": null, "prices": {}}])"), error);
        EXPECT_TRUE(parsed) << error;
        return parsed;
    };
    struct Case {
        const char* rule;
        const char* name;
        bool priced;
    };
    // "mini" does not end with "-mini", as the rule is longer than the name, and "a-2025010" has
    // one digit too few. "A-1" matches "a-1" because case does not count. An "or" of nothing holds
    // for no name. In these raw strings the two backslashes reach the JSON parser, which makes
    // them one.
    const Case cases[] = {
        {R"({"equals": "a-1"})", "A-1", true},
        {R"({"equals": "a-1"})", "a-12", false},
        {R"({"starts_with": "a-"})", "a-9", true},
        {R"({"ends_with": "-mini"})", "gpt-mini", true},
        {R"({"ends_with": "-mini"})", "mini", false},
        {R"({"contains": "opus"})", "claude-opus-x", true},
        {R"({"regex": "^a-\\d{8}$"})", "a-20250101", true},
        {R"({"regex": "^a-\\d{8}$"})", "a-2025010", false},
        {R"({"regex": "flash"})", "gemini-flash-lite", true},  // a search, not a whole match
        {R"({"and": [{"starts_with": "a"}, {"not": {"contains": "b"}}]})", "ac", true},
        {R"({"and": [{"starts_with": "a"}, {"not": {"contains": "b"}}]})", "ab", false},
        {R"({"or": [{"equals": "q"}, {"ends_with": "z"}]})", "xyz", true},
        {R"({"or": []})", "x", false},
    };
    for (const auto& c : cases) {
        const auto parsed = table(c.rule);
        ASSERT_TRUE(parsed);
        // The pointer leads into the parsed table, which lives until the end of this round of the
        // loop.
        const auto* model = report::find_model(*parsed, c.name);
        EXPECT_EQ(model != nullptr, c.priced) << c.rule << " " << c.name;
        if (model != nullptr) {
            // An empty price set is $0, and priced.
            EXPECT_EQ(report::request_cost(model->at(0), usage(1000, 0, 0, 1000)), 0.0);
        }
    }
}

TEST(Prices, RefusesTablesOfAnotherShapeWithTheReason) {
    // This rule and the price list below are well formed. Each case joins one of them with a
    // single broken part, so the error can come from that part only.
    const std::string any_match = R"({"equals": "x"})";
    const std::string always = R"([{"when": null, "prices": {"input_mtok": 1}}])";
    struct Case {
        std::string text;
        const char* reason;  // a piece of the error
    };
    // A lookbehind is valid in other regex dialects, but RE2 has none. 2026 is not a leap year, so
    // it has no 29 February, and second 90,000 lies beyond the 86,400 of a day.
    const Case cases[] = {
        {"[]", "not a JSON object"},
        {R"({"format": "torvan-prices/1", "models": []})", "\"torvan-prices/2\""},
        {R"({"format": "torvan-prices/2"})", "no \"providers\" list"},
        {one_model(R"({"regex": "(?<=a)b"})", always),
         "provider 'p': model 'x': the pattern '(?<=a)b' is not a regular expression RE2 takes"},
        {one_model(R"({"regex": "(a"})", always), "is not a regular expression"},
        {one_model(R"({"glob": "a*"})", always), "'glob' is none the table format knows"},
        {one_model(R"({"equals": "a", "contains": "b"})", always), "one member"},
        {one_model(any_match, "[]"), "no \"prices\" list"},
        {one_model(any_match, R"([{"when": null, "prices": {"input_mtok": -1}}])"), "0 or more"},
        {one_model(any_match, R"([{"when": null, "prices": {"output_mtok": 1e308}}])"),
         "more than 1,000,000 dollars"},
        {one_model(
             any_match,
             R"([{"when": null, "prices": {"input_mtok": {"base": 1, "tiers": [{"start": -1, "price": 2}]}}}])"),
         "\"start\" of 0 or more"},
        {one_model(any_match, R"([{"when": {"start_date": "2026-02-29"}, "prices": {}}])"),
         "calendar date"},
        {one_model(any_match,
                   R"([{"when": {"start_second": 90000, "end_second": 1}, "prices": {}}])"),
         "seconds from 0 to 86400"},
        {one_model(any_match, R"([{"when": {"hour": 3}, "prices": {}}])"),
         "neither a start date nor a time of day"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(report::parse_price_table(c.text, error)) << c.text;
        // Only a piece of the message is asked for, enough to tell that the table was refused for
        // the reason meant and not for another.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n" << error;
    }
}

// The three conditions overlap on purpose: on a June night of 2026 all of them hold, and the
// position in the list decides.
TEST(Prices, LastConditionThatHoldsElseTheFirst) {
    std::string error;
    const auto table = report::parse_price_table(
        one_model(R"({"equals": "x"})",
                  R"([{"when": {"start_date": "2026-01-01"}, "prices": {"input_mtok": 1}},
                      {"when": {"start_date": "2026-06-01"}, "prices": {"input_mtok": 2}},
                      {"when": {"start_second": 79200, "end_second": 7200}, "prices": {"input_mtok": 3}}])"),
        error);
    ASSERT_TRUE(table) << error;
    const auto& model = table->providers[0].models[0];
    // A million input tokens at n dollars per million cost n dollars, so the result names the
    // price set that was chosen.
    const auto input = [&](std::int64_t epoch) {
        return report::request_cost(model.at(epoch), usage(1000000, 0, 0, 0));
    };
    // Before 2026 and at noon neither a date nor the night span from 22:00 to 02:00 applies. The
    // first entry is then used although its own start date has not come.
    EXPECT_EQ(input(1735732800), 1.0);  // 2025-01-01 12:00: none holds, the first
    // Both start dates have passed by now, and the later entry in the list wins.
    EXPECT_EQ(input(1780315200), 2.0);  // 2026-06-01 12:00
    EXPECT_EQ(input(1780354800), 3.0);  // 2026-06-01 23:00, a span across midnight
    EXPECT_EQ(input(1780369200), 2.0);  // 2026-06-02 03:00: the span ended at 02:00
    EXPECT_EQ(report::utc_day(1787281200), "2026-08-21");
}

TEST(Csv, CellsThatASpreadsheetWouldRunGetAQuoteFirst) {
    struct Case {
        const char* text;
        const char* cell;
    };
    // The single quote goes in first and the CSV quoting around it. A cell that holds double
    // quotes or a carriage return is wrapped and its quotes doubled; a tab alone needs no
    // wrapping. An "=" in the middle of a piece is left as it is.
    const Case cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"a=b", "a=b"},
        {"Ann;=cmd", "Ann;'=cmd"},  // a piece after ";" as well
        {"claude-opus-4-6", "claude-opus-4-6"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report::csv_text_cell(c.text), c.cell) << c.text;
    }
    // Pieces joined with ";" are guarded each, a ";" inside a piece included,
    // so that splitting the cell at ";" gives no formula either.
    struct ListCase {
        std::vector<std::string> parts;
        const char* cell;
    };
    // An empty piece keeps its place, so an empty one followed by "=" gives ";'=", and a list
    // without pieces gives an empty cell.
    const ListCase lists[] = {
        {{"review", "=cmd|' /C calc'!A0"}, "review;'=cmd|' /C calc'!A0"},
        {{"+1", "ok", "-2", "@x"}, "'+1;ok;'-2;'@x"},
        {{"a;=b"}, "a;'=b"},
        {{"a", "\tb"}, "a;'\tb"},
        {{"a", "=HYPERLINK(\"x\")"}, "\"a;'=HYPERLINK(\"\"x\"\")\""},
        {{"a=b", "c"}, "a=b;c"},
        {{"", "="}, ";'="},
        {{}, ""},
    };
    for (const auto& c : lists) {
        EXPECT_EQ(report::csv_list_cell(c.parts), c.cell) << c.cell;
    }

    // A whole row, to show that the guard is applied to the ids, the model, the author's name and
    // the address alike.
    report::CommitResult commit;
    commit.hash = std::string(40, 'a');
    commit.committed_at = "2026-08-20T10:00:00+02:00";
    commit.author_name = "=cmd|' /C calc'!A0";
    commit.author_email = "-x@example.com";
    torvan_precommit::agents::base::AgentTelemetry record;
    record.model = "@model";
    record.tokens.input = -5;  // figures are never quoted, even when negative
    commit.checkpoints.push_back({"id", record, {}, std::nullopt});
    // The second checkpoint's id looks like a formula. The ids are joined with ";", and the quote
    // must stand before this piece, not before the cell.
    commit.checkpoints.push_back({"=1+1", record, {}, std::nullopt});
    const auto row = report::csv_row(commit);
    EXPECT_NE(row.find(",id;'=1+1,"), std::string::npos) << row;
    // Both records name the same model, which appears once, and their input of -5 each adds up to
    // -10 without a quote in front.
    EXPECT_NE(row.find(",'@model,-10,"), std::string::npos) << row;
    // The author's name and address are the last two cells, and the row ends with a carriage
    // return and a line feed.
    EXPECT_NE(row.find(",'=cmd|' /C calc'!A0,'-x@example.com\r\n"), std::string::npos) << row;
}

}  // namespace
