// The host console: data on standard output, messages on standard error.
//
// Texts may carry the style tags [bold] [dim] [red] [yellow] [cyan] and their
// closers. They become ANSI styles only when the stream is a terminal, NO_COLOR
// is unset or empty and TERM is not "dumb"; otherwise they are removed. Any other
// bracketed text prints as it stands. A backslash before "[" or another
// backslash makes that character plain text: escape() gives this form of any
// text, so values from outside show as they are and only the tags our own code
// writes are styles. Control characters in printed text are shown as visible
// escapes (\x1b, \u202e) so that outside data cannot move the cursor, retitle
// the terminal or reorder what the user reads.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace torvan_precommit::display::output {

// Where a console writes, and whether each stream gets ANSI styles.
struct ConsoleStreams {
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
    bool out_styled = false;
    bool err_styled = false;
};

class Console {
  public:
    // Writes to std::cout and std::cerr, deciding styles per stream at each call.
    Console() = default;

    // Prints an empty line on the output stream.
    void print() const;
    // Prints `text` and a line break on the output stream, rendering style tags.
    void print(std::string_view text) const;
    // Writes `text` unchanged (no tags, no escaping, no line break added) on the
    // output stream: raw data for piping, such as JSON text.
    void print_plain(std::string_view text) const;

    // One message line on standard error in the host's style: "Error: ...",
    // "Warning: ..." or the message alone. The message itself is printed as
    // written: brackets in it are not taken as style tags.
    void error(std::string_view message) const;
    void success(std::string_view message) const;
    void warning(std::string_view message) const;

    // Sends output to other streams (tests); returns the previous setting.
    // Passing streams with both pointers null goes back to the process streams.
    ConsoleStreams redirect(const ConsoleStreams& streams);

  private:
    // One line on standard error: `styled_prefix` (markup) then `message` as written.
    void message_line(std::string_view styled_prefix, std::string_view message) const;

    ConsoleStreams streams_{};
};

// `text` in the escape form of markup: a backslash before each "[" and before
// each backslash that is followed by "[", by a backslash or by the end of the
// text (where a tag of the enclosing markup may follow). Printed through
// Console::print() it shows exactly as `text`; text without "[" and without
// such backslashes is returned unchanged.
std::string escape(std::string_view text);

// Redirects `console` for the lifetime of the object (tests).
class ScopedConsoleRedirect {
  public:
    ScopedConsoleRedirect(Console& console, const ConsoleStreams& streams)
        : console_(console), previous_(console.redirect(streams)) {}
    ScopedConsoleRedirect(const ScopedConsoleRedirect&) = delete;
    ScopedConsoleRedirect& operator=(const ScopedConsoleRedirect&) = delete;
    ~ScopedConsoleRedirect() { console_.redirect(previous_); }

  private:
    Console& console_;
    ConsoleStreams previous_;
};

namespace detail {

// True when a stream on descriptor `fd` should get ANSI styles.
bool wants_styles(int fd);

// Renders the style tags of `markup` as ANSI sequences (styled) or removes them.
// Openers are the five tags; a closer counts only while its style is open.
// "\[" and "\\" give "[" and "\"; everything else, including unknown or
// unmatched tags, is kept as written, with control characters made visible.
std::string render_markup(std::string_view markup, bool styled);

}  // namespace detail

}  // namespace torvan_precommit::display::output
