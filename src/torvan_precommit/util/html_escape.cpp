/*
 * Escapes text byte by byte for two places in an HTML page: element or attribute text, and JSON
 * inside a script element. Bytes that need no escape are copied as they are, so multi-byte
 * characters pass through whole.
 */
#include "torvan_precommit/util/html_escape.hpp"

#include "torvan_precommit/util/strings.hpp"

namespace torvan_precommit::util {

std::string html_text(std::string_view text) {
    // Controls are escaped before the markup characters, so whatever this step writes also goes
    // through the switch below.
    const std::string line = escape_controls_in_line(text);
    std::string out;
    out.reserve(line.size() + line.size() / 8);
    for (const char c : line) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string script_safe_json(std::string_view json_text) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    std::string out;
    out.reserve(json_text.size() + 16);
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        const char c = json_text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            // The bound is tested before the two following bytes are read, so a sequence cut short
            // at the end is copied unchanged. On a match, i moves on by 2 here and by 1 in the
            // loop, past all three bytes.
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
                   (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
            out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace torvan_precommit::util
