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

void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = decode_code_point(text, pos);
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
        } else if (cp <= 0xFFFF) {
            append_u_escape(out, static_cast<unsigned>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out.push_back('"');
}

// `indent` below 0 writes the compact one-line form.
void write_value(std::string& out, const Json& value, int indent) {
    const bool compact = indent < 0;
    const auto newline = [&out, compact](int level) {
        if (compact) {
            return;
        }
        out.push_back('\n');
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    const int inner = compact ? -1 : indent + 1;
    switch (value.type()) {
        case Json::value_t::object: {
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
                write_string(out, key);
                out.append(compact ? ":" : ": ");
                write_value(out, member, inner);
            }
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
                write_value(out, element, inner);
            }
            newline(indent);
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            write_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isfinite(number)) {
                out.append(float_text(number));
            } else {
                write_string(out, float_text(number));
            }
            return;
        }
        case Json::value_t::number_integer:
            out.append(std::to_string(value.get<std::int64_t>()));
            return;
        case Json::value_t::number_unsigned:
            out.append(std::to_string(value.get<std::uint64_t>()));
            return;
        case Json::value_t::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            return;
        case Json::value_t::null:
        case Json::value_t::discarded:
        case Json::value_t::binary:
            out.append("null");
            return;
    }
}

}  // namespace

std::string to_json_text(const Json& value) {
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::string to_json_line(const Json& value) {
    std::string out;
    write_value(out, value, -1);
    return out;
}

}  // namespace torvan_precommit::util
