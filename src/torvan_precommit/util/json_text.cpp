#include "torvan_precommit/util/json_text.hpp"

#include "torvan_precommit/util/utf8.hpp"

#include <cmath>

namespace torvan_precommit::util {

namespace {

void append_u_escape(std::string& out, unsigned unit) {
    constexpr const char* HEX = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(HEX[(unit >> shift) & 0xF]);
    }
}

// `ascii` false: characters beyond ASCII are passed through, except surrogates
// and invalid bytes, which have no UTF-8 form and are escaped.
void write_string(std::string& out, std::string_view text, bool ascii) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        // A run of printable ASCII other than the quote and the backslash goes
        // out as it is, in one piece.
        std::size_t plain = pos;
        while (plain < text.size() && text[plain] >= 0x20 && text[plain] <= 0x7E &&
               text[plain] != '"' && text[plain] != '\\') {
            ++plain;
        }
        // Each pass of the outer loop either takes such a run or decodes one character, so pos
        // advances through decode_code_point_or_surrogate here.
        if (plain > pos) {
            out.append(text.substr(pos, plain - pos));
            pos = plain;
            continue;
        }
        const std::size_t start = pos;
        const char32_t cp = decode_code_point_or_surrogate(text, pos);
        switch (cp) {
            case '"':
                out.append("\\\"");
                continue;
            case '\\':
                out.append("\\\\");
                continue;
            case '\n':
                out.append("\\n");
                continue;
            case '\r':
                out.append("\\r");
                continue;
            case '\t':
                out.append("\\t");
                continue;
            case '\b':
                out.append("\\b");
                continue;
            case '\f':
                out.append("\\f");
                continue;
            default:
                break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out.push_back(static_cast<char>(cp));
        } else if (!ascii && cp >= 0x80 && !is_surrogate(cp) &&
                   !(cp == REPLACEMENT_CHARACTER && pos - start == 1)) {
            // Copies the bytes of the source as they stand. A genuine U+FFFD takes three bytes in
            // UTF-8, so one decoded from a single byte marks an invalid byte and goes to the
            // escape below instead.
            out.append(text.substr(start, pos - start));
        } else if (cp <= 0xFFFF) {
            // Control characters without a short escape and 0x7F also end here, whatever ascii
            // says.
            append_u_escape(out, static_cast<unsigned>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out.push_back('"');
}

// Initialised by position below, so the order of the two fields matters.
struct Layout {
    bool pretty;  // two-space indentation; else one line without spaces
    bool ascii;   // every character beyond ASCII as a \u escape
};

// indent is the level of the line on which the value starts; its members go one level deeper. Each
// nested container adds one recursive call.
void write_value(std::string& out, const Json& value, int indent, Layout layout) {
    const auto newline = [&out, layout](int level) {
        if (layout.pretty) {
            out.push_back('\n');
            out.append(static_cast<std::size_t>(level) * 2, ' ');
        }
    };
    const bool ascii = layout.ascii;
    switch (value.type()) {
        case Json::value_t::object: {
            // Returning early keeps an empty object as {} in the pretty layout too, with no line
            // break between the braces.
            if (value.empty()) {
                out.append("{}");
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                newline(indent + 1);
                write_string(out, key, ascii);
                out.append(layout.pretty ? ": " : ":");
                write_value(out, member, indent + 1, layout);
            }
            // Back at the container's own level, so the closing brace lines up with the line that
            // opened it.
            newline(indent);
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out.append("[]");
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    out.push_back(',');
                }
                first = false;
                newline(indent + 1);
                write_value(out, element, indent + 1, layout);
            }
            newline(indent);
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            write_string(out, value.get_ref<const std::string&>(), ascii);
            return;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isfinite(number)) {
                out.append(float_text(number));
            } else {
                // JSON has no literal for infinity or NaN, so the text is quoted to keep the
                // document valid; a reader then gets a string, not a number.
                write_string(out, float_text(number), ascii);
            }
            return;
        }
        case Json::value_t::number_integer:
            out.append(std::to_string(value.get<std::int64_t>()));
            return;
        // Kept apart from the signed case because values above 9223372036854775807 do not fit
        // std::int64_t.
        case Json::value_t::number_unsigned:
            out.append(std::to_string(value.get<std::uint64_t>()));
            return;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::binary:
            // Big integers are held as binary values; any other binary has no JSON form and
            // becomes null.
            if (const auto digits = big_integer_digits(value)) {
                out.append(*digits);
                return;
            }
            out.append("null");
            return;
        case Json::value_t::null:
        case Json::value_t::discarded:
            out.append("null");
            return;
    }
}

}  // namespace

std::string to_json_text(const Json& value) {
    std::string out;
    write_value(out, value, 0, Layout{true, true});
    return out;
}

// Characters beyond ASCII stay as UTF-8 here, which is the sole difference from to_json_line.
std::string to_compact_json_text(const Json& value) {
    std::string out;
    write_value(out, value, 0, Layout{false, false});
    return out;
}

// Line breaks inside strings are escaped and the layout adds none, nor is one appended at the end.
std::string to_json_line(const Json& value) {
    std::string out;
    write_value(out, value, 0, Layout{false, true});
    return out;
}

}  // namespace torvan_precommit::util
