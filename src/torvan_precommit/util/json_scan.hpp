// A JSON scanner that builds nothing: it checks that a text is one JSON
// document and then walks that text in place, so that a line of millions of
// values costs no memory beyond the line itself.
//
// It takes exactly what the general reader (json_reader.hpp) takes, and its
// strings decode to the same text (the three-byte form for the escape of a
// lone surrogate); callers use it in place of a parse whose values they
// mostly skip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvan_precommit::util {

// Where the arrays, objects and long strings of a document end, in the order
// they begin, so that walking past one costs a look-up instead of a scan. It
// holds at most `CAP` of them (the first ones), so a line of millions of
// values costs no more than that; the others are scanned past.
struct JsonValueEnds {
    static constexpr std::size_t CAP = 1 << 16;
    static constexpr std::size_t LONG_STRING = 48;           // shorter strings are scanned
    std::vector<std::pair<const char*, const char*>> spans;  // begin, end
};

// True when `text` is one complete JSON document (RFC 8259: white space
// around one value, strings of valid UTF-8) nested at most `max_depth`
// arrays and objects deep. With `ends`, records where its values end. With
// `beyond_fast_parser`, tells whether the document holds what simdjson
// refuses in valid JSON: an integer beyond 64 bits, a number beyond the range
// of a double, or the escape of a lone surrogate.
bool is_json_document(std::string_view text, std::size_t max_depth, JsonValueEnds* ends = nullptr,
                      bool* beyond_fast_parser = nullptr);

// The functions below walk text that is_json_document took; `at` points into
// it and `end` is the end of the whole text.

// The first byte at or after `at` that is not JSON white space.
const char* skip_json_space(const char* at, const char* end);

// Past the end of the value that begins at `at`; `ends` (of the same text,
// or nullptr) saves scanning.
const char* skip_json_value(const char* at, const char* end, const JsonValueEnds* ends = nullptr);

// The string whose opening quote is at `at`: its raw content between the
// quotes, escapes as written.
std::string_view raw_json_string(const char* at, const char* end);

// The decoded text of a string's raw content (raw_json_string).
void decode_json_string(std::string_view raw, std::string& out);

}  // namespace torvan_precommit::util
