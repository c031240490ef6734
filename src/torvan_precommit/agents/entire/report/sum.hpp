// Exact sums of the report's 64-bit figures.
#pragma once

#include <string>

namespace torvan_precommit::agents::entire::report {

// 128 bits hold the sum of 2^63 figures of 64 bits, so no total of a history
// ever saturates or wraps.
using Sum = __int128_t;

// The decimal digits of `value`, "-" first when negative.
std::string sum_text(Sum value);

}  // namespace torvan_precommit::agents::entire::report
