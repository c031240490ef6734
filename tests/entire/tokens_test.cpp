// Token usage resolution and the loose coercions of metadata values.
#include "entire_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace entire_test {
namespace {

namespace detail = entire::detail;

TEST(SafeFloat, OnlyNumbersBecomeNumbers) {
    // Booleans and numeric strings become 0 and are not converted. An integer beyond 64 bits is
    // rounded to the nearest double, and 1 followed by 400 zeros is beyond the range of a double
    // and becomes infinity.
    const std::vector<std::pair<Json, double>> cases{
        {Json(true), 0.0},
        {Json(false), 0.0},
        {Json(3), 3.0},
        {Json(-2.5), -2.5},
        {Json("0.75"), 0.0},
        {Json(nullptr), 0.0},
        {Json::array({1}), 0.0},
        {Json::object(), 0.0},
        {Json(18446744073709551615u), 18446744073709551615.0},
        {torvan_precommit::util::make_big_integer("-123456789012345678901234"),
         -1.2345678901234568e23},
        {torvan_precommit::util::make_big_integer("1" + std::string(400, '0')),
         std::numeric_limits<double>::infinity()}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(detail::_safe_float(value), expected) << torvan_precommit::util::text_form(value);
    }
}

TEST(SafeStr, KeepsNullAndGivesTheTextForm) {
    // Null is the one value here that gives no text; an empty string stays an empty string.
    EXPECT_EQ(detail::_safe_str(Json(nullptr)), std::nullopt);
    // The text forms are those of Python's str(): True and False with a capital, 2.0 with its
    // decimal, and exponents written as 1e+16 and 1e-05. A big integer keeps each digit.
    const std::vector<std::pair<Json, std::string>> cases{
        {Json(""), ""},
        {Json(" m "), " m "},
        {Json(5), "5"},
        {Json(-5), "-5"},
        {Json(2.0), "2.0"},
        {Json(1e-05), "1e-05"},
        {Json(1e16), "1e+16"},
        {Json(true), "True"},
        {Json(false), "False"},
        {*torvan_precommit::util::parse_json("123456789012345678901234"),
         "123456789012345678901234"}};
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(detail::_safe_str(value), expected) << torvan_precommit::util::text_form(value);
    }
}

// Nested subagent counters are not looked at, and a string such as "12" does not count as a
// number. The test is for being different from zero, not above it, so -1 counts.
TEST(TuNonzero, LooksOnlyAtTheFiveCounters) {
    EXPECT_FALSE(detail::_tu_nonzero(Json(nullptr)));
    EXPECT_FALSE(detail::_tu_nonzero(Json::array({1})));
    EXPECT_FALSE(detail::_tu_nonzero(Json::object()));
    EXPECT_FALSE(detail::_tu_nonzero(Json::parse(R"({"subagent_tokens": {"input_tokens": 9}})")));
    EXPECT_FALSE(detail::_tu_nonzero(Json::parse(R"({"input_tokens": "12", "output_tokens": 0})")));
    EXPECT_TRUE(detail::_tu_nonzero(Json::parse(R"({"api_call_count": 1})")));
    EXPECT_TRUE(detail::_tu_nonzero(Json::parse(R"({"cache_read_tokens": -1})")));
}

TEST(SumTokenUsages, SumsObjectsIntoFiveMembersInOrder) {
    // The null and the 7 are skipped, 3 + 2 gives 5, and the unknown member "extra" is left out.
    const auto sum = detail::_sum_token_usages(
        {Json(nullptr), Json(7), Json::parse(R"({"input_tokens": 3})"),
         Json::parse(R"({"input_tokens": 2, "output_tokens": 1, "extra": 5})")});
    // Comparing the dumped text checks the order of the members as well as their values.
    EXPECT_EQ(
        sum.dump(),
        R"({"input_tokens":5,"output_tokens":1,"cache_read_tokens":0,"cache_creation_tokens":0,"api_call_count":0})");
    // Adding up nothing still gives an object with the five members.
    EXPECT_EQ(detail::_sum_token_usages({}).size(), 5u);
}

// Adding either limit to itself would overflow a signed 64-bit integer, so the sum has to stop at
// the limit on both sides.
TEST(SumTokenUsages, SaturatesInsteadOfOverflowing) {
    const auto big = Json::parse(
        R"({"input_tokens": 9223372036854775807, "output_tokens": -9223372036854775808})");
    const auto sum = detail::_sum_token_usages({big, big});
    EXPECT_EQ(sum["input_tokens"], std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sum["output_tokens"], std::numeric_limits<std::int64_t>::min());
}

// One nonzero counter in the root is enough: the sessions' 500 is ignored, nothing is added, and
// members such as subagent_tokens stay in place.
TEST(ResolveTokens, NonZeroRootWinsUnchanged) {
    const auto root =
        Json::parse(R"({"input_tokens": 1, "subagent_tokens": {"output_tokens": 2}})");
    const auto resolved = detail::_resolve_tokens(
        root, {Json::parse(R"({"input_tokens": 500})"), Json::parse(R"({"output_tokens": 9})")});
    EXPECT_EQ(resolved, root);
}

// The session sum is 4 + 6 = 10, with the null session skipped. It replaces the root as a whole,
// so the root's subagent_tokens are gone from the result.
TEST(ResolveTokens, ZeroRootFallsBackToTheSessionSum) {
    const auto root =
        Json::parse(R"({"input_tokens": 0, "subagent_tokens": {"output_tokens": 2}})");
    const auto resolved =
        detail::_resolve_tokens(root, {Json::parse(R"({"output_tokens": 4})"), Json(nullptr),
                                       Json::parse(R"({"output_tokens": 6})")});
    EXPECT_EQ(
        resolved.dump(),
        R"({"input_tokens":0,"output_tokens":10,"cache_read_tokens":0,"cache_creation_tokens":0,"api_call_count":0})");
}

// With zeros everywhere the root itself is returned if it is an object, with its other members
// such as "note". Any other root becomes null, so callers get an object or null.
TEST(ResolveTokens, NothingNonZeroKeepsAnObjectRootElseNull) {
    EXPECT_EQ(detail::_resolve_tokens(Json::object(), {}), Json::object());
    const auto zero = Json::parse(R"({"input_tokens": 0, "note": "x"})");
    EXPECT_EQ(detail::_resolve_tokens(zero, {Json::parse(R"({"output_tokens": 0})")}), zero);
    EXPECT_TRUE(detail::_resolve_tokens(Json(nullptr), {Json::object()}).is_null());
    EXPECT_TRUE(detail::_resolve_tokens(Json(5), {}).is_null());
}

}  // namespace
}  // namespace entire_test
