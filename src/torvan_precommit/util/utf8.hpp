// UTF-8 helpers: widths and cuts count code points and never split a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes one code point starting at text[pos] and advances pos past it. An
// invalid or truncated sequence yields REPLACEMENT_CHARACTER and advances by one
// byte, so every byte is consumed exactly once.
char32_t decode_code_point(std::string_view text, std::size_t& pos);

// As decode_code_point, but also takes the three-byte form of a surrogate code
// point (U+D800-U+DFFF), which the JSON reader makes for the escape of a lone
// surrogate, and returns that code point.
char32_t decode_code_point_or_surrogate(std::string_view text, std::size_t& pos);

// True for U+D800-U+DFFF.
constexpr bool is_surrogate(char32_t cp) {
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// The length (2 to 4) of the valid multi-byte UTF-8 sequence that `text`
// begins with (no overlong form, no encoded surrogate, nothing above
// U+10FFFF), or 0 when it begins with none.
std::size_t valid_utf8_sequence(std::string_view text);

// Number of code points (an invalid byte counts as one).
std::size_t code_point_count(std::string_view text);

// The longest prefix holding at most `count` code points.
std::string_view first_code_points(std::string_view text, std::size_t count);

// `text` followed by spaces up to `width` code points; never cuts.
std::string pad_right(std::string_view text, std::size_t width);

// Appends the UTF-8 encoding of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace torvan_precommit::util
