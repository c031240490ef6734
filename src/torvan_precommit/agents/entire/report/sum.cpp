#include "torvan_precommit/agents/entire/report/sum.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::report {

std::string sum_text(Sum value) {
    // Through the unsigned magnitude, so that the most negative value has one too.
    using Magnitude = __uint128_t;
    const bool negative = value < 0;
    Magnitude magnitude =
        negative ? Magnitude{0} - static_cast<Magnitude>(value) : static_cast<Magnitude>(value);
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        digits.push_back('-');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace torvan_precommit::agents::entire::report
