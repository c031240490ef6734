// JSON value helpers shared by both modules: one value type, a guarded reader,
// the truth of a value and its text form.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// Members keep the order in which they were read or added.
using Json = nlohmann::ordered_json;

// Deeper documents are refused at parse time: nlohmann's dump() and copy recurse
// and would overflow the stack on absurdly nested input.
inline constexpr int JSON_MAX_DEPTH = 512;

// Parses one complete JSON document. Anything that is not valid JSON gives
// nullopt: syntax errors, numbers out of range (1e400), invalid UTF-8, nesting
// beyond max_depth, and a leading byte-order mark (not part of JSON text; the
// fast transcript parser refuses it too, so both readers agree). Duplicate keys
// are accepted and the last one wins.
std::optional<Json> parse_json(std::string_view text, int max_depth = JSON_MAX_DEPTH);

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
