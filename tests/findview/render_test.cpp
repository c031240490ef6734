/*
 * Compares the exact text that the findings renderers print, as a table of many findings and as
 * the detail of one. A test hands a callback to capture, which builds a console, sends its two
 * streams into strings and returns both once the redirect has ended. The cases keep their input as
 * JSON text and parse it just before rendering, so null, wrong types and escaped characters take
 * the same road as ordinary rows. Unstyled runs fix the layout, styled ones the ANSI codes around
 * it.
 */
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/display/output/output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace {

namespace output = torvan_precommit::display::output;
namespace findview = torvan_precommit::commands::findview;
using torvan_precommit::util::Json;

// The two streams stay apart because rows go to one and the message for an empty list to the
// other.
struct Printed {
    std::string out;
    std::string err;
};

// Runs `render` with the console captured; `styled` keeps the tags as ANSI.
template <typename Render>
Printed capture(Render&& render, bool styled = false) {
    // The streams are declared outside the block below, so they outlive the redirect that points
    // at them and are read only after it has ended.
    std::ostringstream out;
    std::ostringstream err;
    {
        output::Console console;
        // Declared after the console, so it is destroyed before it, also when render throws.
        output::ScopedConsoleRedirect redirect(console, {&out, &err, styled, styled});
        render(std::as_const(console));
    }
    return {out.str(), err.str()};
}

Json json(const char* text) {
    return Json::parse(text);
}

// ---- Findings table -------------------------------------------------------

struct TableCase {
    const char* name;
    const char* rows;
    // Parsed as JSON like the rows: null, 0 and an empty string print no note, while 3 adds "(3
    // synthetic drift)" to the header.
    const char* drift;
    // After two blanks come severity padded to 7, category padded to 13 and the title, with two
    // blanks between columns. "security" has 8 characters, so 5 blanks of padding and 2 of
    // separation stand before the title. A longer value such as "critical" is not cut and pushes
    // the rest to the right.
    std::string out;
};

// The parameterised runs are registered under the prefix Cases, which keeps them apart from the
// plain RenderTable tests below that do not use this class.
class RenderTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(RenderTable, PrintsSortedRows) {
    const TableCase& c = GetParam();
    const Printed printed = capture([&](const output::Console& console) {
        findview::detail::_render_table(console, json(c.rows), json(c.drift));
    });
    EXPECT_EQ(printed.out, c.out);
    EXPECT_EQ(printed.err, "");
}

// A std::string and not a literal, so that the cases can join it to literals with +.
const std::string HEADER_2 = "\n  Findings  (2 total)\n\n";

// Rows sort by severity (error, warning, info, then anything else), then category, then creation
// time, and ties keep their input order. A missing severity ranks with the unknown ones although
// it prints as info: w, e, i, none, E comes out as e, w, i, none, E. "critical" follows info for
// the same reason. A missing or empty time sorts first, so q0 and q0b precede q1 and q2.
// Categories compare by code point, which puts z (U+007A) before é (U+00E9).
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTable,
    ::testing::Values(
        TableCase{"row_layout",
                  R"([{"severity": "warning", "category": "security", "title": "T",
                       "featureSlug": "S", "id": "I"}])",
                  "0",
                  "\n  Findings  (1 total)\n\n"
                  "  warning  security       T  S\n"
                  "            id: I\n\n"},
        TableCase{"severity_order_with_missing_last_but_shown_as_info",
                  R"([{"severity": "warning", "title": "w"}, {"severity": "error", "title": "e"},
                      {"severity": "info", "title": "i"}, {"title": "none"},
                      {"severity": "Error", "title": "E"}])",
                  "null",
                  "\n  Findings  (5 total)\n\n"
                  "  error                   e\n"
                  "  warning                 w\n"
                  "  info                    i\n"
                  "  info                    none\n"
                  "  Error                   E\n\n"},
        TableCase{"category_then_creation_time_stable",
                  R"([{"severity": "error", "category": "security", "title": "s"},
                      {"severity": "error", "category": "quality", "title": "q2",
                       "createdAt": "2024-02-01"},
                      {"severity": "error", "category": "quality", "title": "q1",
                       "created_at": "2024-01-01"},
                      {"severity": "error", "category": "quality", "title": "q0"},
                      {"severity": "error", "category": "quality", "title": "q0b", "createdAt": ""}])",
                  "0",
                  "\n  Findings  (5 total)\n\n"
                  "  error    quality        q0\n"
                  "  error    quality        q0b\n"
                  "  error    quality        q1\n"
                  "  error    quality        q2\n"
                  "  error    security       s\n\n"},
        TableCase{"code_point_order_and_padding",
                  R"([{"severity": "info", "category": "\u00e9t\u00e9", "title": "b"},
                      {"severity": "info", "category": "zeta", "title": "a"}])",
                  "0",
                  HEADER_2 + "  info     zeta           a\n"
                             "  info     \xc3\xa9t\xc3\xa9            b\n\n"},
        TableCase{"drift_note_and_long_category",
                  R"([{"severity": "info", "category": "a-very-long-category", "title": "x"},
                      {"severity": "critical", "category": "", "title": "[WIP] y"}])",
                  "3",
                  "\n  Findings  (2 total)  (3 synthetic drift)\n\n"
                  "  info     a-very-long-category  x\n"
                  "  critical                 [WIP] y\n\n"},
        TableCase{"slug_fallback_id_and_title_forms",
                  R"([{"severity": "info", "featureSlug": "", "feature_slug": "auth", "id": ""},
                      {"severity": "info", "title": 42, "id": 7, "featureSlug": true}])",
                  "\"\"",
                  HEADER_2 + "  info                    (untitled)  auth\n"
                             "  info                    42  True\n"
                             "            id: 7\n\n"},
        // Values holding style tags or backslashes show as the text they are.
        TableCase{
            "values_with_tags_show_as_text",
            R"([{"severity": "[red]", "category": "[/bold]", "title": "use [bold] tags [/bold] here",
                       "featureSlug": "a\\", "id": "[dim]"},
                      {"severity": "info\\", "title": "\\[bold]x\\\\[dim]"}])",
            "0",
            HEADER_2 + "  info\\                   \\[bold]x\\\\[dim]\n"
                       "  [red]    [/bold]        use [bold] tags [/bold] here  a\\\n"
                       "            id: [dim]\n\n"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A title may have 90 code points; a longer one keeps its first 87 and gets three dots, which
// makes 90 again.
TEST(RenderTable, CutsTitlesByCodePointsAtNinety) {
    const std::string ninety(90, 'a');
    // 86 letters and 5 two-byte characters make 91 code points in 96 bytes. The cut keeps the
    // letters and one é; cutting after 87 bytes would leave half a character.
    const std::string long_accented =
        std::string(86, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    Json rows = Json::array();
    // The rows tie on severity, category and time, so they print in the order they are added.
    rows.push_back({{"severity", "info"}, {"title", ninety}});
    rows.push_back({{"severity", "info"}, {"title", ninety + "b"}});
    rows.push_back({{"severity", "info"}, {"title", long_accented}});  // 91 code points
    const Printed printed = capture(
        [&](const output::Console& console) { findview::detail::_render_table(console, rows, 0); });
    // 2 + 7 + 2 + 13 + 2 = 26 columns stand before the title, here "info" and an empty category
    // with their padding.
    const std::string prefix = "  info                    ";
    EXPECT_EQ(printed.out, "\n  Findings  (3 total)\n\n" + prefix + ninety + "\n" + prefix +
                               std::string(87, 'a') + "...\n" + prefix + std::string(86, 'a') +
                               "\xc3\xa9...\n\n");
}

// null counts as an empty list. The drift count of 5 must bring back neither the header nor its
// note.
TEST(RenderTable, EmptyRowsPrintOnlyTheSuccessMessage) {
    for (const char* rows : {"[]", "null"}) {
        const Printed printed = capture([&](const output::Console& console) {
            findview::detail::_render_table(console, json(rows), 5);
        });
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(printed.err, "No findings.\n");
    }
}

TEST(RenderTable, StyledRowCarriesTheSeverityColour) {
    const Printed printed = capture(
        [&](const output::Console& console) {
            findview::detail::_render_table(console,
                                            json(R"([{"severity": "error", "title": "t"}])"), 0);
        },
        true);
    // The padding sits inside the escapes, so widths are counted on the visible text: "error" with
    // two blanks, then 13 blanks for the missing category.
    EXPECT_NE(printed.out.find("\x1b[31merror  \x1b[0m  \x1b[1m             \x1b[0m  t\n"),
              std::string::npos)
        << printed.out;
}

TEST(RenderTable, RowsThatAreNotObjectsAreShapeErrors) {
    // One wrong element after a good row is enough to fail, and a single object is not taken for a
    // list of rows.
    for (const char* rows : {R"([{"id": 1}, "x"])", R"("abc")", R"({"a": 1})"}) {
        EXPECT_THROW(capture([&](const output::Console& console) {
                         findview::detail::_render_table(console, json(rows), 0);
                     }),
                     findview::ResponseShapeError)
            << rows;
    }
}

// ---- Finding detail -------------------------------------------------------

struct DetailCase {
    const char* name;
    const char* finding;
    std::string out;
};

class RenderDetail : public ::testing::TestWithParam<DetailCase> {};

TEST_P(RenderDetail, PrintsTheLinesInOrder) {
    const Printed printed = capture([&](const output::Console& console) {
        findview::detail::_render_detail(console, json(GetParam().finding));
    });
    EXPECT_EQ(printed.out, GetParam().out);
}

// A missing title, severity or source is filled in, but a missing category leaves its place empty
// between two separators, hence four blanks after "info". The primitive line needs both type and
// id. A synthetic value of 0 counts as false. Evidence must be a list, and of the 12 entries given
// only the first ten are shown, without e11 and e12. In the detail text \r\n becomes \n, while a
// lone \r is shown as \x0d.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderDetail,
    ::testing::Values(
        DetailCase{"only_id", R"({"id": "x"})", "\n  (untitled)\n  info    source=(unknown)\n\n"},
        DetailCase{
            "full_drift_finding",
            R"({"severity": "warning", "category": "architecture", "source": "drift-classifier",
                       "featureSlug": "auth", "primitiveType": "element", "primitiveId": "auth-service",
                       "synthetic": true, "detail": "D [see] x\nsecond", "evidence": ["E1", "E2"]})",
            "\n  (untitled)\n  warning  architecture  source=drift-classifier\n"
            "  feature_slug: auth\n  primitive: element / auth-service\n"
            "  synthetic drift finding (computed from PCL classification)\n\n"
            "D [see] x\nsecond\n\n  Evidence:\n    - E1\n    - E2\n\n"},
        DetailCase{"suggestion_without_detail_and_slug_fallback",
                   R"({"title": "T", "severity": "Error", "featureSlug": "", "feature_slug": "old",
                       "primitiveId": "only-id", "synthetic": 0, "suggestion": "Fix it"})",
                   "\n  T\n  Error    source=(unknown)\n  feature_slug: old\n\n"
                   "  Suggestion: Fix it\n\n"},
        DetailCase{"evidence_capped_at_ten_any_kind_shown",
                   R"({"evidence": [null, 2, 2.5, "e4", "e5", "e6", "e7", "e8", "e9", "e10", "e11",
                                    "e12"]})",
                   "\n  (untitled)\n  info    source=(unknown)\n\n  Evidence:\n    - None\n"
                   "    - 2\n    - 2.5\n    - e4\n    - e5\n    - e6\n    - e7\n    - e8\n"
                   "    - e9\n    - e10\n\n"},
        DetailCase{
            "tags_and_windows_line_breaks_as_text",
            R"({"title": "[bold]T", "severity": "[cyan]", "category": "c\\", "source": "[/dim]",
                       "featureSlug": "[red]", "primitiveType": "[", "primitiveId": "]",
                       "detail": "line one\r\nline two\r\n[yellow]x\rend",
                       "suggestion": "[/bold]", "evidence": ["[dim]", ["[bold]"]]})",
            "\n  [bold]T\n  [cyan]  c\\  source=[/dim]\n  feature_slug: [red]\n"
            "  primitive: [ / ]\n\nline one\nline two\n[yellow]x\\x0dend\n\n"
            "  Suggestion: [/bold]\n\n  Evidence:\n    - [dim]\n    - [\"[bold]\"]\n\n"},
        DetailCase{"evidence_not_a_list_or_empty",
                   R"({"evidence": "see the log", "primitiveType": "t"})",
                   "\n  (untitled)\n  info    source=(unknown)\n\n"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

TEST(RenderTable, StyledValuesWithTagsKeepOnlyOurStyles) {
    const Printed printed = capture(
        [&](const output::Console& console) {
            findview::detail::_render_table(
                console,
                json(R"([{"severity": "error", "title": "[bold]x[/bold]", "id": "[dim]"}])"),
                json("0"));
        },
        true);
    // The whole output is compared, so an escape code made from the tags in the title or id would
    // fail the test.
    EXPECT_EQ(printed.out,
              "\n  \x1b[1mFindings\x1b[0m  \x1b[2m(1 total)\x1b[0m\n\n"
              "  \x1b[31merror  \x1b[0m  \x1b[1m             \x1b[0m  [bold]x[/bold]\n"
              "            \x1b[2mid: [dim]\x1b[0m\n\n");
}

TEST(RenderDetail, StyledSeverityLineAndWholeLongTitle) {
    // Far longer than the 90 code points at which the table cuts; the detail prints it whole.
    const std::string title(200, 't');
    const Printed printed = capture(
        [&](const output::Console& console) {
            findview::detail::_render_detail(
                console, Json{{"title", title}, {"severity", "critical"}, {"category", "rules"}});
        },
        true);
    // This severity, which the table sorts after info, is dimmed (code 2) and not coloured; the
    // category is bold (code 1).
    EXPECT_EQ(printed.out, "\n  \x1b[1m" + title +
                               "\x1b[0m\n  \x1b[2mcritical\x1b[0m  \x1b[1mrules\x1b[0m"
                               "  \x1b[2msource=(unknown)\x1b[0m\n\n");
}

}  // namespace
