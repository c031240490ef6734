// The price table: the shipped file read back, model names as Entire records
// them matched by the table's own names and the documented normalisation, and
// prices by date; CSV cells a spreadsheet would run as formulas.
#include "torvan_precommit/agents/entire/report/prices.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace report = torvan_precommit::agents::entire::report;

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

TEST(Prices, RecordedNamesFindTheirModelAndNoNearName) {
    struct Case {
        const char* recorded;
        const char* model;  // nullptr: unpriced
    };
    const Case cases[] = {
        {"claude-opus-4-6", "claude-opus-4-6"},
        {"claude-opus-4-6[1m]", "claude-opus-4-6"},            // variant marker
        {"  Claude-Opus-4-6  ", "claude-opus-4-6"},            // case and spaces
        {"anthropic/claude-sonnet-4-5", "claude-sonnet-4-5"},  // provider prefix
        {"claude-sonnet-4-5-20250929", "claude-sonnet-4-5"},   // the table's prefix
        {"gpt-5.5", "gpt-5.5"},
        {"gpt-5.5-2026-04-23", "gpt-5.5"},        // the table's own alias
        {"gpt-5.6-sol-20260901", "gpt-5.6-sol"},  // date suffix removed
        {"openai/gpt-5.6-sol@20260901", "gpt-5.6-sol"},
        {"gpt-5.5x", nullptr},  // never a near name
        {"gpt-5", "gpt-5"},
        {"acme-coder-9", nullptr},
        {"", nullptr},
        {"[1m]", nullptr},
    };
    for (const auto& c : cases) {
        const auto* model = report::find_model(shipped(), c.recorded);
        if (c.model == nullptr) {
            EXPECT_EQ(model, nullptr) << c.recorded << " gave " << model->id;
        } else {
            ASSERT_NE(model, nullptr) << c.recorded;
            EXPECT_EQ(model->id, c.model) << c.recorded;
        }
    }
}

TEST(Prices, PriceInEffectOnTheDay) {
    const auto* sol = report::find_model(shipped(), "gpt-5.6-sol");
    ASSERT_NE(sol, nullptr);
    // 1M of each kind: input 5 + cache write 6.25 + cache read 0.5 + output 30
    // before 2026-08-21, 4 + 5 + 0.4 + 20 from that day.
    const torvan_precommit::agents::base::TokenCounters million{3000000, 1000000, 1000000, 1000000,
                                                                1000000};
    EXPECT_DOUBLE_EQ(report::token_cost(*report::price_on(*sol, "2026-08-20"), million), 41.75);
    EXPECT_DOUBLE_EQ(report::token_cost(*report::price_on(*sol, "2026-08-21"), million), 29.40);
    EXPECT_EQ(report::utc_day(1787281200), "2026-08-21");  // 2026-08-20 20:00 -07:00

    // Without cache prices, cache tokens cost the input price.
    const report::ModelPrice flat{"", 2.0, 10.0, std::nullopt, std::nullopt};
    EXPECT_DOUBLE_EQ(report::token_cost(flat, million), 3 * 2.0 + 10.0);
    report::PricedModel later{"x", {{"2027-01-01", 1.0, 1.0, std::nullopt, std::nullopt}}};
    EXPECT_EQ(report::price_on(later, "2026-12-31"), nullptr);
}

std::string table_with_price(const std::string& price) {
    return R"({"format": "torvan-prices/1", "models": [{"id": "x", "prices": [)" + price + "]}]}";
}

TEST(Prices, RefusesTablesOfAnotherShapeWithTheReason) {
    struct Case {
        std::string text;
        const char* reason;  // a piece of the error
    };
    const Case cases[] = {
        {"[]", "not a JSON object"},
        {R"({"models": []})", "\"format\""},
        {R"({"format": "torvan-prices/1"})", "no \"models\" array"},
        {R"({"format": "torvan-prices/1", "models": [{"id": "x"}]})", "\"prices\" array"},
        {table_with_price(R"({"input": 1})"), "lacks \"input\" or \"output\""},
        {table_with_price(R"({"input": -1, "output": 1})"), "0 or more"},
        {table_with_price(R"({"input": "1", "output": 1})"), "0 or more"},
        {R"({"format": "torvan-prices/1", "models": [{"id": "x", "equals": "x", "prices": [{"input": 1, "output": 1}]}]})",
         "\"equals\" or \"starts_with\""},
        // Prices whose costs would overflow to infinity when summed.
        {table_with_price(R"({"input": 1e308, "output": 1e308})"),
         "model 'x': its \"input\" price is more than 1,000,000 dollars per million tokens"},
        {table_with_price(R"({"input": 1, "output": 1, "cache_read": 1000000.5})"),
         "\"cache_read\" price is more than 1,000,000"},
        {table_with_price(R"({"input": 1, "output": 1e400})"), "0 or more"},
        // Days that are not on the calendar.
        {table_with_price(R"({"from": "2026-99-99", "input": 1, "output": 1})"),
         "model 'x': a price's \"from\" is not a calendar date (YYYY-MM-DD) or null: "
         "'2026-99-99'"},
        {table_with_price(R"({"from": "2026-02-29", "input": 1, "output": 1})"), "'2026-02-29'"},
        {table_with_price(R"({"from": "2026-04-31", "input": 1, "output": 1})"), "'2026-04-31'"},
        {table_with_price(R"({"from": "2026-00-10", "input": 1, "output": 1})"), "'2026-00-10'"},
        {table_with_price(R"({"from": "2026-01-00", "input": 1, "output": 1})"), "'2026-01-00'"},
        {table_with_price(R"({"from": "soon", "input": 1, "output": 1})"), "'soon'"},
        {table_with_price(R"({"from": 20260101, "input": 1, "output": 1})"), "calendar date"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(report::parse_price_table(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << "\n" << error;
    }
}

TEST(Prices, TakesEveryCalendarDayAndTheLargestPrice) {
    for (const auto* day : {"2024-02-29", "2000-02-29", "2026-12-31", "2026-01-01", "2026-06-30"}) {
        std::string error;
        const auto table =
            report::parse_price_table(table_with_price(std::string(R"({"from": ")") + day +
                                                       R"(", "input": 1000000, "output": 0})"),
                                      error);
        ASSERT_TRUE(table) << day << ": " << error;
        EXPECT_EQ(table->models[0].prices[0].from, day);
    }
    std::string error;
    EXPECT_FALSE(report::parse_price_table(
        table_with_price(R"({"from": "1900-02-29", "input": 1, "output": 1})"), error));
}

TEST(Csv, CellsThatASpreadsheetWouldRunGetAQuoteFirst) {
    struct Case {
        const char* text;
        const char* cell;
    };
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

    report::CommitResult commit;
    commit.hash = std::string(40, 'a');
    commit.committed_at = "2026-08-20T10:00:00+02:00";
    commit.author_name = "=cmd|' /C calc'!A0";
    commit.author_email = "-x@example.com";
    torvan_precommit::agents::base::AgentTelemetry record;
    record.model = "@model";
    record.tokens.input = -5;  // figures are never quoted, even when negative
    commit.checkpoints.push_back({"id", record, {}, std::nullopt});
    commit.checkpoints.push_back({"=1+1", record, {}, std::nullopt});
    const auto row = report::csv_row(commit);
    EXPECT_NE(row.find(",id;'=1+1,"), std::string::npos) << row;
    EXPECT_NE(row.find(",'@model,-10,"), std::string::npos) << row;
    EXPECT_NE(row.find(",'=cmd|' /C calc'!A0,'-x@example.com\r\n"), std::string::npos) << row;
}

}  // namespace
