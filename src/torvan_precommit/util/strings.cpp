/*
 * Trims, tests and escapes text held as UTF-8 that may contain invalid bytes. Trimming measures
 * one white space character at a time from either end. The escaping functions decode one code
 * point at a time and either copy its original bytes or write an escape, so ordinary text comes
 * out unchanged. Two styles exist: escape_controls and its in-line form share one loop and leave
 * backslashes alone, while quoted_literal adds quotes and escapes backslashes too.
 */
#include "torvan_precommit/util/strings.hpp"

#include "torvan_precommit/util/unicode.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <cstdio>

namespace torvan_precommit::util {

namespace {

// Bytes of the form 10xxxxxx, which follow the lead byte of a longer UTF-8 sequence.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the white space character that ends `text`, or 0.
std::size_t trailing_white_space_length(std::string_view text) {
    // Steps back over continuation bytes to find where the last character starts: for a text
    // ending in E2 80 83 it passes two bytes and then lands on E2. The bound keeps a long run of
    // stray continuation bytes from being scanned in full.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start - 1])) {
        --start;
    }
    if (start == 0) {
        return 0;
    }
    --start;  // the lead byte
    const std::size_t length = white_space_length(text, start);
    // The character must reach exactly to the end. In a space followed by a stray 0x80 the space
    // is found with length 1, but the text has 2 bytes, so nothing is trimmed.
    return start + length == text.size() ? length : 0;
}

}  // namespace

// `pos` must be below text.size(), as the byte there is read unchecked.
std::size_t white_space_length(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {  // the common case, without a table lookup
        // Besides tab to carriage return and the space, the separators 0x1C to 0x1F count as white
        // space.
        return (lead >= '\t' && lead <= '\r') || (lead >= 0x1C && lead <= 0x20) ? 1 : 0;
    }
    std::size_t next = pos;
    const char32_t cp = decode_code_point(text, next);
    if (cp == REPLACEMENT_CHARACTER || !is_white_space(cp)) {
        return 0;
    }
    return next - pos;
}

// The result is a view into the caller's text and lives no longer than that. Text of white space
// alone is used up by the first loop and comes back empty.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = white_space_length(text, 0);
        if (length == 0) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const std::size_t length = trailing_white_space_length(text);
        if (length == 0) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr stops at the end of `text`, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Works on bytes: tabs and line breaks count, but U+0080 to U+009F do not, as UTF-8 writes them
// with bytes from 0x80 up.
bool has_control_character(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

namespace {

void append_escape(std::string& out, char32_t cp) {
    char buf[16];
    if (cp <= 0xFF) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
    } else if (cp <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
    }
    out.append(buf);
}

// Embeddings, overrides and isolates, which can make text display in another order than it is
// stored.
bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_hex_escape(std::string& out, char prefix, unsigned value, int digits) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    // Highest digit first: 0x1b with two digits is shifted by 4, then by 0, giving "1" and "b".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += HEX[(value >> shift) & 0xF];
    }
}

// escape_controls, or with `keep_line_breaks` false escape_controls_in_line.
std::string escaped(std::string_view text, bool keep_line_breaks) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = decode_code_point_or_surrogate(text, pos);
        const std::size_t length = pos - start;
        const auto first = static_cast<unsigned char>(text[start]);
        // The length tells a bad byte from a genuine U+FFFD, which takes three bytes and is copied
        // like other text.
        if (cp == REPLACEMENT_CHARACTER && length == 1 && first >= 0x80) {
            append_hex_escape(out, 'x', first, 2);  // a byte that is not valid UTF-8
        } else if (keep_line_breaks && cp == '\r' && pos < text.size() && text[pos] == '\n') {
            // Part of a Windows line break: the line feed that follows prints it.
        } else if ((cp < 0x20 && (!keep_line_breaks || (cp != '\n' && cp != '\t'))) || cp == 0x7F ||
                   (cp >= 0x80 && cp <= 0x9F)) {
            // A carriage return without a line feed after it ends up here: with line breaks kept,
            // CR LF comes out as LF but a lone CR as \x0d.
            append_hex_escape(out, 'x', static_cast<unsigned>(cp), 2);
        } else if (is_bidi_control(cp) || is_surrogate(cp)) {
            append_hex_escape(out, 'u', static_cast<unsigned>(cp), 4);
        } else {
            // A backslash is copied too, so the result is for reading and cannot be decoded back
            // with certainty.
            out.append(text.substr(start, length));
        }
    }
    return out;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    return escaped(text, true);
}

std::string escape_controls_in_line(std::string_view text) {
    return escaped(text, false);
}

std::string quoted_literal(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes are used only when they save escaping: it's becomes "it's", but a text with
    // both kinds gets single quotes and its single ones are escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';

    std::string out(1, quote);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = decode_code_point_or_surrogate(text, pos);
        if (cp == REPLACEMENT_CHARACTER && pos - start == 1 &&
            static_cast<unsigned char>(text[start]) >= 0x80) {
            // A byte that is not valid UTF-8.
            append_escape(out, static_cast<unsigned char>(text[start]));
        } else if (cp == static_cast<char32_t>(quote) || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n') {
            out.append("\\n");
        } else if (cp == '\r') {
            out.append("\\r");
        } else if (cp == '\t') {
            out.append("\\t");
        } else if (!is_printable(cp)) {
            // Comes after the named escapes, so that a line feed gives \n and not \x0a.
            append_escape(out, cp);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace torvan_precommit::util
