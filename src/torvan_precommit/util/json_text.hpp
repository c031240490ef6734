// The JSON text written for users and scripts: two-space indentation, members in
// order, plain ASCII (every other character as a lower-case \u escape).
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <string>

namespace torvan_precommit::util {

// Renders `value` in the pretty, ASCII-only form without a trailing line break.
// Floats use float_text(); a non-finite float has no JSON form and is written as
// a string holding its text form. Invalid UTF-8 in a string (which the readers
// never produce) is written as \ufffd per bad byte rather than passed through.
std::string to_json_text(const Json& value);

// The same value on one line, without spaces between tokens (JSON Lines).
std::string to_json_line(const Json& value);

}  // namespace torvan_precommit::util
