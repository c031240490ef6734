/*
 * Renders the small style markup and writes console lines to standard output or standard error.
 * Text given to print() passes through render_markup, which turns tags into ANSI codes or drops
 * them; escape() is its counterpart, putting outside text in a form that rendering turns back.
 * Message lines treat only their prefix as markup. The printing calls write and flush at once and
 * swallow exceptions, and redirect() swaps the target streams together with their style flags.
 */
#include "torvan_precommit/display/output/output.hpp"

#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <vector>

namespace torvan_precommit::display::output {

namespace {

struct Style {
    std::string_view name;
    std::string_view ansi;
};

// The five styles the commands use. Closing re-applies what is still open
// after a full reset, so nesting (a colour inside dim, say) closes cleanly.
constexpr std::array<Style, 5> STYLES{{
    {"bold", "\x1b[1m"},
    {"dim", "\x1b[2m"},
    {"red", "\x1b[31m"},
    {"yellow", "\x1b[33m"},
    {"cyan", "\x1b[36m"},
}};
constexpr std::string_view RESET = "\x1b[0m";
// Length of "/yellow". With "[" at index 0, the search for "]" covers indexes 1 to 8, just enough
// for "[/yellow]". A longer style name needs a larger value, or its tags print as text.
constexpr std::size_t MAX_TAG_LENGTH = 7;

const Style* style_named(std::string_view name) {
    for (const auto& style : STYLES) {
        if (style.name == name) {
            return &style;
        }
    }
    return nullptr;
}

// Flushing each time keeps output and messages in the order of the calls when both streams go to
// the same terminal.
void write_all(std::ostream& stream, std::string_view text) {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
}

}  // namespace

namespace detail {

bool wants_styles(int fd) {
    if (isatty(fd) != 1) {
        return false;
    }
    const char* no_color = std::getenv("NO_COLOR");
    // Any non-empty value turns styles off, even "0".
    if (no_color != nullptr && *no_color != '\0') {
        return false;
    }
    const char* term = std::getenv("TERM");
    // An unset TERM still allows styles.
    return term == nullptr || std::string_view(term) != "dumb";
}

std::string render_markup(std::string_view markup, bool styled) {
    std::string out;
    out.reserve(markup.size() + 16);
    // Open styles in the order they were opened, needed to restore the rest after a reset.
    std::vector<const Style*> open;
    // Plain text goes out with its control characters made visible; tags and
    // the styles they give never pass through that.
    const auto append_text = [&out](std::string_view text) {
        if (!text.empty()) {
            out.append(util::escape_controls(text));
        }
    };
    std::size_t pos = 0;
    while (pos < markup.size()) {
        const std::size_t special = markup.find_first_of("[\\", pos);
        if (special == std::string_view::npos) {
            append_text(markup.substr(pos));
            break;
        }
        append_text(markup.substr(pos, special - pos));
        if (markup[special] == '\\') {
            // A backslash before anything else stands for itself: "\[" gives "[", while "a\b"
            // keeps both characters.
            const bool escapes = special + 1 < markup.size() &&
                                 (markup[special + 1] == '[' || markup[special + 1] == '\\');
            out += escapes ? markup[special + 1] : '\\';
            pos = special + (escapes ? 2 : 1);
            continue;
        }
        const std::size_t bracket = special;
        // The longest tag is "/yellow": looking further would only make long
        // bracket-heavy texts slow.
        const std::size_t close =
            markup.substr(0, bracket + 2 + MAX_TAG_LENGTH).find(']', bracket + 1);
        // With no "]" in reach the tag is empty, which matches no style, so `close` is used below
        // only when it was found.
        std::string_view tag = close == std::string_view::npos
                                   ? std::string_view{}
                                   : markup.substr(bracket + 1, close - bracket - 1);
        const bool closer = !tag.empty() && tag.front() == '/';
        const Style* style = style_named(closer ? tag.substr(1) : tag);
        bool consumed = false;
        if (style != nullptr && !closer) {
            open.push_back(style);
            if (styled) {
                out.append(style->ansi);
            }
            consumed = true;
        } else if (style != nullptr) {
            // Close the innermost open instance; a closer with nothing open is text.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (*it == style) {
                    // base() of the next reverse position is the forward iterator to this very
                    // element. Erasing invalidates `it`, so the loop must end here.
                    open.erase(std::next(it).base());
                    if (styled) {
                        // A reset ends all styles, so the remaining ones are written again: in
                        // "[dim]a[red]b[/red]c", a reset and then dim come before "c".
                        out.append(RESET);
                        for (const Style* still : open) {
                            out.append(still->ansi);
                        }
                    }
                    consumed = true;
                    break;
                }
            }
        }
        if (consumed) {
            pos = close + 1;
        } else {
            // Not a tag: keep the "[" and look for tags again right after it,
            // so "[[bold]x" still renders the tag.
            out += '[';
            pos = bracket + 1;
        }
    }
    // Unclosed styles end with the text, so they do not run into the next line.
    if (styled && !open.empty()) {
        out.append(RESET);
    }
    return out;
}

}  // namespace detail

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The end test comes before the look at the next character. The two characters "\[" become
        // the four "\\\[", which rendering reads as two pairs and turns back into "\[".
        if (c == '[' ||
            (c == '\\' && (i + 1 == text.size() || text[i + 1] == '[' || text[i + 1] == '\\'))) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

ConsoleStreams Console::redirect(const ConsoleStreams& streams) {
    // Only the pointers are kept, so the streams must live until the next redirect.
    ConsoleStreams previous = streams_;
    streams_ = streams;
    return previous;
}

void Console::print() const {
    print(std::string_view{});
}

void Console::print(std::string_view text) const {
    try {
        // A replaced stream has no descriptor to ask, so its style choice comes from streams_.
        const bool redirected = streams_.out != nullptr;
        std::ostream& stream = redirected ? *streams_.out : std::cout;
        const bool styled = redirected ? streams_.out_styled : detail::wants_styles(STDOUT_FILENO);
        std::string line = detail::render_markup(text, styled);
        line += '\n';
        write_all(stream, line);
    } catch (...) {
        // The console never throws: a failed write (a closed pipe, no memory)
        // loses the line and nothing else.
    }
}

void Console::print_plain(std::string_view text) const {
    try {
        write_all(streams_.out != nullptr ? *streams_.out : std::cout, text);
    } catch (...) {
    }
}

void Console::message_line(std::string_view styled_prefix, std::string_view message) const {
    try {
        const bool redirected = streams_.err != nullptr;
        std::ostream& stream = redirected ? *streams_.err : std::cerr;
        const bool styled = redirected ? streams_.err_styled : detail::wants_styles(STDERR_FILENO);
        std::string line = detail::render_markup(styled_prefix, styled);
        // The message skips render_markup, so callers must not pass it through escape(): the added
        // backslashes would show.
        line += util::escape_controls(message);
        line += '\n';
        write_all(stream, line);
    } catch (...) {
    }
}

void Console::error(std::string_view message) const {
    message_line("[red]Error:[/red] ", message);
}

void Console::success(std::string_view message) const {
    message_line("", message);
}

void Console::warning(std::string_view message) const {
    message_line("[yellow]Warning:[/yellow] ", message);
}

}  // namespace torvan_precommit::display::output
