/*
 * Checks console output at two levels: the text functions that escape control characters and turn
 * markup tags into ANSI codes, and the Console that applies them to standard output and standard
 * error. Tables of cases feed the text functions, most of them with and without styling. The
 * Console tests redirect both streams into strings for the length of an inner block and compare
 * the strings once the redirect is gone.
 */
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace torvan_precommit::display::output;

struct MarkupCase {
    const char* name;
    std::string markup;
    std::string plain;   // tags removed
    std::string styled;  // tags as ANSI
};

class RenderMarkup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(RenderMarkup, RemovesOrRendersOnlyTheTenTags) {
    // One input runs through both modes, so a tag left as text when styling is off must also be
    // left as text when it is on.
    const MarkupCase& c = GetParam();
    EXPECT_EQ(detail::render_markup(c.markup, false), c.plain);
    EXPECT_EQ(detail::render_markup(c.markup, true), c.styled);
}

// An ANSI reset clears every style, so closing an inner tag has to set the outer one again: in the
// nested case, red ends with a reset followed by dim before the c. A closer that does not match
// the open tag stays as text and closes nothing. One backslash before a tag makes the tag text,
// two give one backslash and a live tag, and elsewhere backslashes are left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMarkup,
    ::testing::Values(
        MarkupCase{"plain", "no tags", "no tags", "no tags"},
        MarkupCase{"bold", "[bold]B[/bold]", "B", "\x1b[1mB\x1b[0m"},
        MarkupCase{"nested", "[dim]a[red]b[/red]c[/dim]", "abc",
                   "\x1b[2ma\x1b[31mb\x1b[0m\x1b[2mc\x1b[0m"},
        MarkupCase{"unknown tag", "[WIP] x", "[WIP] x", "[WIP] x"},
        MarkupCase{"unknown closer", "[/x]", "[/x]", "[/x]"},
        MarkupCase{"unmatched closer", "a[/bold]b", "a[/bold]b", "a[/bold]b"},
        MarkupCase{"closer of another style", "[red]a[/cyan]", "a[/cyan]",
                   "\x1b[31ma[/cyan]\x1b[0m"},
        MarkupCase{"unclosed opener resets at the end", "[cyan]x", "x", "\x1b[36mx\x1b[0m"},
        MarkupCase{"bracket before a tag", "[[bold]x[/bold]]", "[x]", "[\x1b[1mx\x1b[0m]"},
        MarkupCase{"lone brackets", "[ ] [", "[ ] [", "[ ] ["},
        MarkupCase{"case matters", "[BOLD]x", "[BOLD]x", "[BOLD]x"},
        MarkupCase{"escaped tag", "\\[bold]x[bold]y", "[bold]xy", "[bold]x\x1b[1my\x1b[0m"},
        MarkupCase{"escaped backslash then tag", "a\\\\[bold]b", "a\\b", "a\\\x1b[1mb\x1b[0m"},
        MarkupCase{"other backslashes kept", "C:\\dir\\ \\n", "C:\\dir\\ \\n", "C:\\dir\\ \\n"},
        MarkupCase{"controls shown, styles kept", "[red]\x1b[2J\x07", "\\x1b[2J\\x07",
                   "\x1b[31m\\x1b[2J\\x07\x1b[0m"}),
    [](const auto& test_info) {
        std::string name = test_info.param.name;
        for (char& ch : name) {
            // GoogleTest accepts only letters, digits and underscores here, so "unknown tag"
            // becomes unknown_tag; names must still differ after that. The cast is needed because
            // isalnum is undefined for negative values.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

struct EscapeCase {
    std::string text;
    std::string shown;
};

class EscapeControls : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControls, ShowsControlCharactersAsEscapes) {
    EXPECT_EQ(torvan_precommit::util::escape_controls(GetParam().text), GetParam().shown);
}

// Line feeds and tabs stay, and a CR is dropped only directly before a line feed. In "\r\r\n\n\r"
// the first CR is escaped, the second goes with its line feed, and the last is escaped. The NUL
// case passes its length of 5, since the constructor would otherwise stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControls,
    ::testing::Values(EscapeCase{"line\nbreak\tand tab", "line\nbreak\tand tab"},
                      EscapeCase{"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
                      EscapeCase{"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
                      EscapeCase{"line one\r\nline two\r\n", "line one\nline two\n"},
                      EscapeCase{"\r\r\n\n\r", "\\x0d\n\n\\x0d"},
                      EscapeCase{"c1 \xc2\x9b", "c1 \\x9b"},
                      EscapeCase{"bidi \xe2\x80\xae!", "bidi \\u202e!"},
                      EscapeCase{"isolate \xe2\x81\xa6", "isolate \\u2066"},
                      EscapeCase{"bad \xff byte", "bad \\xff byte"},
                      EscapeCase{"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
                      EscapeCase{std::string("nul\0x", 5), "nul\\x00x"}));

struct Captured {
    std::ostringstream out;
    std::ostringstream err;
    // Hands out the addresses of its own streams, so the object must stay in place and outlive the
    // redirect that uses them.
    ConsoleStreams streams(bool styled) { return {&out, &err, styled, styled}; }
};

TEST(Console, PrintRendersTagsAfterEscapingAndMessagesGoToStderr) {
    Captured cap;
    {
        Console console;
        ScopedConsoleRedirect redirect(console, cap.streams(false));
        // With no argument it writes just a line feed. print_plain adds none, so its text below
        // brings its own.
        console.print();
        console.print("[bold]T\x1b[2J[/bold] [WIP]");
        console.print_plain("{\"a\": \"[bold]\"}\n");
        console.error("boom [bold]x[/bold]");
        console.warning("careful");
        console.success("No findings.");
    }
    EXPECT_EQ(cap.out.str(), "\nT\\x1b[2J [WIP]\n{\"a\": \"[bold]\"}\n");
    // Message texts are printed as written: their brackets are not tags.
    EXPECT_EQ(cap.err.str(), "Error: boom [bold]x[/bold]\nWarning: careful\nNo findings.\n");
}

TEST(Console, StyledMessagesColourOnlyTheirPrefix) {
    Captured cap;
    {
        Console console;
        ScopedConsoleRedirect redirect(console, cap.streams(true));
        console.error("e\x1b");
        console.warning("w");
    }
    EXPECT_EQ(cap.err.str(), "\x1b[31mError:\x1b[0m e\\x1b\n\x1b[33mWarning:\x1b[0m w\n");
}

// Any value, escaped and put between our own tags, prints as itself.
class EscapedValue : public ::testing::TestWithParam<std::string> {};

TEST_P(EscapedValue, ShowsAsWritten) {
    const std::string& value = GetParam();
    // A value ending in a backslash is the hard case: unescaped, it would join our closing tag and
    // turn that into text. The escaped form must therefore also guard the backslashes at the end.
    EXPECT_EQ(detail::render_markup("[dim]" + escape(value) + "[/dim]", false), value);
    EXPECT_EQ(detail::render_markup("[bold]" + escape(value) + "[/bold]", true),
              "\x1b[1m" + value + "\x1b[0m");
}

INSTANTIATE_TEST_SUITE_P(Values, EscapedValue,
                         ::testing::Values("[bold]", "[/bold]", "use [bold] tags [/bold] here",
                                           "[dim]", "a\\", "\\", "\\\\", "\\[red]", "\\\\[red]",
                                           "[", "]", "x\\y", "[[cyan]]", "plain"));

TEST(Console, EscapeLeavesTextWithoutTagsAlone) {
    // Backslashes that do not stand before a tag must not be doubled, so a path comes back
    // unchanged.
    for (const std::string text : {"plain", "C:\\dir\\file", "a]b", "caf\xC3\xA9"}) {
        EXPECT_EQ(escape(text), text);
    }
}

TEST(Console, LongBracketHeavyTextStaysLinear) {
    // Quadratic scanning would take minutes here; the test would time out.
    const std::string text(4'000'000, '[');
    // Scanning the rest of the text for each bracket would take about 8 x 10^12 steps at this
    // length. The equal size also shows that no bracket is lost.
    EXPECT_EQ(detail::render_markup(text, false).size(), text.size());
}

}  // namespace
