// The JSON text written for users and scripts: two-space indentation, members in
// order, plain ASCII (every other character as a lower-case \u escape).
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <string>

namespace torvan_precommit::util {

// Renders `value` in the pretty, ASCII-only form without a trailing line break.
// Floats use float_text(); a non-finite float has no JSON form and is written as
// a string holding its text form. A big integer is written with its digits. A
// lone surrogate in a string is written as its escape (\ud800); invalid UTF-8
// (which the readers never produce) as \ufffd per bad byte.
std::string to_json_text(const Json& value);

// The same on one line without spaces ({"a":[1,2]}), characters beyond ASCII
// as they are (surrogates and invalid bytes escaped as above): the text form of
// arrays and objects.
std::string to_compact_json_text(const Json& value);

// One line without spaces, ASCII only like to_json_text: a JSON Lines record
// in the same form as the pretty output.
std::string to_json_line(const Json& value);

}  // namespace torvan_precommit::util
