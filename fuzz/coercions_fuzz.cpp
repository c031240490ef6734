// The loose coercions of metadata values: safe_int, the saturating sum, the
// float and text forms, truthiness and the token-usage choice, over every value
// of a JSON document and over raw numbers.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/base/base.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"

namespace base = torvan_precommit::agents::base;
namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;
using util::Json;

namespace {

// 2^63 is exact as a double, whereas the int64 maximum, 2^63 - 1, would round up to it.
constexpr double TWO_TO_63 = 9223372036854775808.0;

// Reference for safe_int on doubles: non-finite gives 0, out of range saturates, the rest
// truncates toward zero, so -2.7 gives -2.
std::int64_t expected_int_of_double(double d) {
    if (!std::isfinite(d)) {
        return 0;
    }
    // Includes equality, because 2^63 itself does not fit and casting it would be undefined
    // behaviour.
    if (d >= TWO_TO_63) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strict, because -2^63 is exactly the int64 minimum and converts as it is.
    if (d < -TWO_TO_63) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(d);
}

// Input that runs out leaves the remaining bytes zero, so even an empty input checks all the
// numbers.
void check_numbers(torvan_fuzz::ByteReader bytes) {
    const auto a = bytes.value<std::int64_t>();
    const auto b = bytes.value<std::int64_t>();
    // The sum of two int64 values cannot overflow 128 bits, so clamping afterwards is exact:
    // maximum + 1 gives maximum.
    const __int128 wide = static_cast<__int128>(a) + b;
    const __int128 clamped =
        std::min<__int128>(std::max<__int128>(wide, std::numeric_limits<std::int64_t>::min()),
                           std::numeric_limits<std::int64_t>::max());
    FUZZ_CHECK(base::saturating_add(a, b) == static_cast<std::int64_t>(clamped));

    const auto d = bytes.value<double>();
    FUZZ_CHECK(base::safe_int(Json(d)) == expected_int_of_double(d));
    const std::string text = util::float_text(d);
    if (std::isfinite(d)) {
        FUZZ_CHECK(std::strtod(text.c_str(), nullptr) == d);  // reads back
        // A finite float must not read as an integer: a bare "3" fails here.
        FUZZ_CHECK(text.find_first_of(".e") != std::string::npos);
    }
    const auto u = bytes.value<std::uint64_t>();
    const auto expected = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                              ? std::numeric_limits<std::int64_t>::max()
                              : static_cast<std::int64_t>(u);
    FUZZ_CHECK(base::safe_int(Json(u)) == expected);
}

// Walks depth first, copying each object into `objects` before those nested in it; calls with
// discarded results need only return normally.
void visit(const Json& value, std::vector<Json>& objects) {
    (void)base::safe_int(value);
    (void)detail::_safe_float(value);
    const auto text = detail::_safe_str(value);
    // Only null lacks a text form; false, 0 and "" must have one.
    FUZZ_CHECK(text.has_value() == !value.is_null());
    (void)util::is_truthy(value);
    if (value.is_object()) {
        (void)detail::_tu_nonzero(value);
        objects.push_back(value);
    }
    if (value.is_structured()) {
        for (const auto& element : value) {
            visit(element, objects);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = torvan_fuzz::as_text(data, size);
    // Runs before parsing, so input that is not JSON still exercises the number checks.
    check_numbers(torvan_fuzz::ByteReader(input));

    const auto parsed = util::parse_json(input);
    if (!parsed) {
        return 0;
    }
    std::vector<Json> objects;
    visit(*parsed, objects);
    const Json sum = detail::_sum_token_usages(objects);
    // Must hold with no objects too, as for the document `3`.
    FUZZ_CHECK(sum.is_object() && sum.size() == detail::TOKEN_KEYS.size());
    const Json chosen = detail::_resolve_tokens(*parsed, objects);
    FUZZ_CHECK(chosen.is_null() || chosen.is_object());
    return 0;
}
