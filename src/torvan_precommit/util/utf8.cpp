/*
 * Turns UTF-8 bytes into code points and back. The counting, cutting and padding functions step
 * through the text with decode_code_point, so they agree on what one character is, broken bytes
 * included. valid_utf8_sequence checks the same rules on its own, by byte ranges, and reports a
 * length instead of a value. No state is kept; the position travels in the caller's pos.
 */
#include "torvan_precommit/util/utf8.hpp"

namespace torvan_precommit::util {

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

char32_t decode_code_point(std::string_view text, std::size_t& pos) {
    // Reads without a bounds check, so the caller must make sure that pos is below text.size().
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 are left out because they could begin only overlong two-byte forms; F5 and above
    // would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    if (pos + length > text.size()) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        // Moves on by one byte, not past the bytes already looked at, so a valid character right
        // after a broken lead is still decoded.
        if (!is_continuation(byte)) {
            ++pos;
            return REPLACEMENT_CHARACTER;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (byte & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    pos += length;
    return cp;
}

char32_t decode_code_point_or_surrogate(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const char32_t cp = decode_code_point(text, pos);
    // A genuine U+FFFD in the text advances pos by three, so an advance of one marks a failed
    // decode.
    if (cp == REPLACEMENT_CHARACTER && pos - start == 1 && start + 3 <= text.size() &&
        static_cast<unsigned char>(text[start]) == 0xED) {
        const auto second = static_cast<unsigned char>(text[start + 1]);
        const auto third = static_cast<unsigned char>(text[start + 2]);
        if (second >= 0xA0 && second <= 0xBF && is_continuation(third)) {
            pos = start + 3;
            // ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
            return 0xD000 | (static_cast<char32_t>(second & 0x3F) << 6) | (third & 0x3F);
        }
    }
    return cp;
}

std::size_t valid_utf8_sequence(std::string_view text) {
    // Past the end this gives 0, which fails the range checks below, so truncated and empty input
    // need no test of their own.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(0);
    const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        const unsigned b = byte(i);
        return b >= lo && b <= hi;
    };
    if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
        return 2;
    }
    // After E0 a second byte below A0 would be an overlong form; F0 has the same limit at 90, and
    // F4 stops at 8F to stay within U+10FFFF.
    if (lead == 0xE0 && cont(1, 0xA0, 0xBF) && cont(2)) {
        return 3;
    }
    if (((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) && cont(1) && cont(2)) {
        return 3;
    }
    if (lead == 0xED && cont(1, 0x80, 0x9F) && cont(2)) {  // no encoded surrogates
        return 3;
    }
    if (lead == 0xF0 && cont(1, 0x90, 0xBF) && cont(2) && cont(3)) {
        return 4;
    }
    if (lead >= 0xF1 && lead <= 0xF3 && cont(1) && cont(2) && cont(3)) {
        return 4;
    }
    if (lead == 0xF4 && cont(1, 0x80, 0x8F) && cont(2) && cont(3)) {
        return 4;
    }
    return 0;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        decode_code_point(text, pos);
    }
    return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        decode_code_point(text, pos);
    }
    return text.substr(0, pos);
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t length = code_point_count(text);
    if (length < width) {
        out.append(width - length, ' ');
    }
    return out;
}

// Does not check cp: a surrogate gets the three-byte form that decode_code_point_or_surrogate
// reads back.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace torvan_precommit::util
