/*
 * Checks how JSON values turn into text: the shortest form of a float, the text form and truth of
 * a value, and the indented ASCII layout. Most inputs go through parse_json first, so its rules
 * are checked along the way: what it refuses, the depth limit, the order of members, duplicates
 * and wide integers. Values that no JSON text can express, such as NaN, are built directly.
 */
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using torvan_precommit::util::float_text;
using torvan_precommit::util::is_truthy;
using torvan_precommit::util::Json;
using torvan_precommit::util::parse_json;
using torvan_precommit::util::text_form;
using torvan_precommit::util::to_json_text;

struct FloatCase {
    double value;
    const char* text;
};

class FloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestRoundTripWithFractionOrExponent) {
    EXPECT_EQ(float_text(GetParam().value), GetParam().text);
}

// Plain digits are used from 0.0001 up to below 1e16, and an exponent outside that range: 1e15
// gives 1000000000000000.0 but 1e16 gives 1e+16, and 1e-05 already has one. The added .0 keeps a
// whole float distinct from an integer. 5e-324 is the smallest positive double, where one digit is
// enough to read the same value back.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatText,
    ::testing::Values(FloatCase{1.0, "1.0"}, FloatCase{0.5, "0.5"}, FloatCase{-2.5, "-2.5"},
                      FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{1e-05, "1e-05"},
                      FloatCase{0.0001, "0.0001"}, FloatCase{1e16, "1e+16"},
                      FloatCase{1e15, "1000000000000000.0"}, FloatCase{62.5, "62.5"},
                      FloatCase{0.1, "0.1"}, FloatCase{123456.789, "123456.789"},
                      FloatCase{1.5e300, "1.5e+300"}, FloatCase{2.5e-300, "2.5e-300"},
                      FloatCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                      FloatCase{5e-324, "5e-324"}, FloatCase{1e100, "1e+100"},
                      FloatCase{std::numeric_limits<double>::infinity(), "inf"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-inf"},
                      FloatCase{std::nan(""), "nan"}));

struct TextCase {
    const char* json;
    const char* text;
    bool truthy;
};

class ValueForms : public ::testing::TestWithParam<TextCase> {};

TEST_P(ValueForms, TextFormAndTruth) {
    const auto value = parse_json(GetParam().json);
    ASSERT_TRUE(value.has_value()) << GetParam().json;
    EXPECT_EQ(text_form(*value), GetParam().text);
    EXPECT_EQ(is_truthy(*value), GetParam().truthy);
}

// Null, false, both zeros and the empty string, array and object are false; everything else listed
// is true, including a string with spaces. A string at the top is given without quotes, but inside
// an object it keeps them, with é as its UTF-8 bytes and not as an escape.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueForms,
    ::testing::Values(TextCase{"null", "None", false}, TextCase{"true", "True", true},
                      TextCase{"false", "False", false}, TextCase{"0", "0", false},
                      TextCase{"-42", "-42", true}, TextCase{"0.0", "0.0", false},
                      TextCase{"2.0", "2.0", true}, TextCase{"\"\"", "", false},
                      TextCase{"\" x \"", " x ", true}, TextCase{"[]", "[]", false},
                      TextCase{"{}", "{}", false}, TextCase{"[1]", "[1]", true},
                      TextCase{"18446744073709551615", "18446744073709551615", true},
                      TextCase{"{\"a\":\"\\u00e9\"}", "{\"a\":\"\xC3\xA9\"}", true}));

// Refusal comes back as an empty optional; an exception would fail the test here. The list
// includes a byte order mark, bytes that are not UTF-8 and a complete value with text after it.
TEST(ParseJson, RefusesWhatIsNotJsonWithoutThrowing) {
    for (const char* text : {"", " ", "{", "nul", "[1,]", "{} x", "NaN", "\xEF\xBB\xBF{}",
                             "\"\xFF\"", "\"\xC3\"", "'a'"}) {
        EXPECT_FALSE(parse_json(text).has_value()) << text;
    }
}

TEST(ParseJson, CapsNestingDepthInsteadOfBuildingIt) {
    // Far more levels than a reader could follow by recursion without risking the stack, so the
    // limit has to act while reading and not on a finished value.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parse_json(deep).has_value());
    const std::string shallow = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(parse_json(shallow).has_value());
    // The second argument is the number of levels allowed: three arrays exceed 2, while two fit
    // exactly.
    EXPECT_FALSE(parse_json("[[[1]]]", 2).has_value());
    EXPECT_TRUE(parse_json("[[1]]", 2).has_value());
}

TEST(ParseJson, KeepsMemberOrderAndTakesTheLastDuplicate) {
    const auto value = parse_json(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(value.has_value());
    // b keeps the place of its first appearance but takes the last value, 3, so replacing a member
    // must not move it to the end.
    EXPECT_EQ(value->dump(), R"({"b":3,"a":2})");
}

// Thirty digits do not fit in 64 bits, and a double would round them to about 17, so the digits
// themselves must be kept.
TEST(ParseJson, IntegersBeyondSixtyFourBitsKeepTheirDigits) {
    const auto value = parse_json("123456789012345678901234567890");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(text_form(*value), "123456789012345678901234567890");
}

TEST(JsonText, PrettyAsciiLayout) {
    const auto value = parse_json(
        R"({"findings":[{"title":"caf\u00e9 \ud83d\ude00","n":1,"f":1.0,"ok":true,"none":null,)"
        R"("e":[],"o":{}}],"s":"q\"\\\n\r\t\b\f\u0001\u007f"})");
    ASSERT_TRUE(value.has_value());
    // Each level indents by two spaces, and empty containers stay on one line. Output is ASCII
    // only: the emoji, outside the basic plane, becomes a surrogate pair, and the DEL character is
    // escaped too although it is ASCII. The float keeps its .0, so reading the text back gives a
    // float again.
    EXPECT_EQ(to_json_text(*value),
              "{\n"
              "  \"findings\": [\n"
              "    {\n"
              "      \"title\": \"caf\\u00e9 \\ud83d\\ude00\",\n"
              "      \"n\": 1,\n"
              "      \"f\": 1.0,\n"
              "      \"ok\": true,\n"
              "      \"none\": null,\n"
              "      \"e\": [],\n"
              "      \"o\": {}\n"
              "    }\n"
              "  ],\n"
              "  \"s\": \"q\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u007f\"\n"
              "}");
}

// JSON has no infinity or NaN, so these become quoted words and the output stays valid. In the
// last case the single bad byte FF is replaced by U+FFFD, written as an escape, while the letters
// around it are kept.
TEST(JsonText, ScalarsAndValuesWithoutJsonForm) {
    EXPECT_EQ(to_json_text(Json(1e16)), "1e+16");
    EXPECT_EQ(to_json_text(Json(-7)), "-7");
    EXPECT_EQ(to_json_text(Json(std::numeric_limits<double>::infinity())), "\"inf\"");
    EXPECT_EQ(to_json_text(Json(std::nan(""))), "\"nan\"");
    // Invalid UTF-8 never reaches the output as raw bytes.
    EXPECT_EQ(to_json_text(Json(std::string("a\xFFz"))), "\"a\\ufffdz\"");
}

}  // namespace
