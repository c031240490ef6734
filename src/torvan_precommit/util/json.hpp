// JSON value helpers shared by both modules: one value type, a guarded reader,
// the truth of a value and its text form.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// Members keep the order in which they were read or added.
using Json = nlohmann::ordered_json;

// Deeper documents are refused at parse time: nlohmann's dump() and copy recurse
// and would overflow the stack on absurdly nested input.
inline constexpr int JSON_MAX_DEPTH = 512;

// Parses one complete JSON document in time linear in its size. Anything that
// is not valid JSON gives nullopt: syntax errors, invalid UTF-8, a NUL byte or
// anything else after the value, nesting beyond max_depth, and a leading
// byte-order mark (not part of JSON text; the fast parser refuses it too, so
// both readers agree). Every valid text is read: 1e400 is an infinite float, an
// integer beyond 64 bits keeps its digits (make_big_integer), the escape of a
// lone surrogate ("\ud800") becomes that code point in the three-byte form that
// UTF-8 would give it, and the writers turn it back into the escape. Duplicate
// keys are accepted: the member keeps the place of its first occurrence and
// the value of its last.
std::optional<Json> parse_json(std::string_view text, int max_depth = JSON_MAX_DEPTH);

// Integers beyond the 64-bit range keep their exact decimal digits ("-" first
// when negative): the value type has no such number, so they are held as a
// binary value of this subtype whose bytes are the digits. Nothing else makes
// binary values. The text form, the JSON writers and the truth of a value know
// them; to a caller that asks for a number they are none.
inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x42;
Json make_big_integer(std::string_view digits);

// The digits of a big integer, or nullopt for any other value.
std::optional<std::string_view> big_integer_digits(const Json& value);

// False for null, false, 0, 0.0, "", [] and {}; true for every other value.
bool is_truthy(const Json& value);

// Text form of a value: strings unchanged, integers in decimal, True/False,
// None, floats as float_text(); arrays and objects as compact JSON text.
std::string text_form(const Json& value);

// Shortest text that reads back as the same double, always with a fraction or an
// exponent: 1.0, 0.5, 1e-05, 1e+16, 1000000000000000.0, inf, -inf, nan.
std::string float_text(double value);

// The member `key` of an object, or nullptr when `value` is not an object or has
// no such member.
const Json* find_member(const Json& value, std::string_view key);

// The member `key` of an object, or null when absent or not an object.
const Json& member_or_null(const Json& value, std::string_view key);

}  // namespace torvan_precommit::util
