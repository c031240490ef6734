/*
 * Integer coercion and addition that clamp at the int64 limits instead of overflowing. The
 * coercion switches on the stored JSON type and leaves floats to a helper.
 */
#include "torvan_precommit/agents/base/base.hpp"

#include <cmath>
#include <limits>

namespace torvan_precommit::agents::base {

namespace {

constexpr std::int64_t INT_MAX64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT_MIN64 = std::numeric_limits<std::int64_t>::min();

// Range checks come before the cast, because casting an out-of-range double to an integer is
// undefined. For example 2.9 gives 2 and -2.9 gives -2.
std::int64_t from_double(double number) {
    if (!std::isfinite(number)) {
        return 0;
    }
    const double truncated = std::trunc(number);
    // 2^63 is exactly representable; anything at or beyond it clamps.
    if (truncated >= 9223372036854775808.0) {
        return INT_MAX64;
    }
    // Strictly less, since -2^63 itself fits and is cast as it is. The next double below it,
    // -9223372036854777856, clamps.
    if (truncated < -9223372036854775808.0) {
        return INT_MIN64;
    }
    return static_cast<std::int64_t>(truncated);
}

}  // namespace

std::int64_t safe_int(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            return number > static_cast<std::uint64_t>(INT_MAX64)
                       ? INT_MAX64
                       : static_cast<std::int64_t>(number);
        }
        case Json::value_t::number_float:
            return from_double(value.get<double>());
        case Json::value_t::binary:
            // An integer beyond 64 bits clamps like one just beyond the range.
            if (const auto digits = util::big_integer_digits(value)) {
                // Only the sign matters here, as the magnitude is already out of range.
                return digits->front() == '-' ? INT_MIN64 : INT_MAX64;
            }
            return 0;
        default:
            return 0;
    }
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Addition overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed: INT64_MAX + 1 has b > 0 and gives INT64_MAX.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT_MAX64 : INT_MIN64;
    }
    return sum;
}

}  // namespace torvan_precommit::agents::base
