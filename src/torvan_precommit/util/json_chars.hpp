// The character classes of JSON's grammar, shared by its readers and scanners.
#pragma once

namespace torvan_precommit::util {

// The four white space characters JSON allows between tokens.
inline bool is_json_space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline bool is_json_digit(char c) {
    return c >= '0' && c <= '9';
}

// The character that a backslash and `c` stand for, or '\0' when `c` is not
// one of the short escapes (\u, which four hex digits follow, is not one).
inline char json_short_escape_value(char c) {
    switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return '\0';
    }
}

// The value of a hex digit of a \u escape, or -1.
inline int json_hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace torvan_precommit::util
