#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace torvan_precommit::util;

struct LiteralCase {
    const char* text;
    const char* literal;
};

class QuotedLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(QuotedLiteral, QuotesAndEscapes) {
    EXPECT_EQ(quoted_literal(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Values, QuotedLiteral,
    ::testing::Values(LiteralCase{"1.2.0", "'1.2.0'"}, LiteralCase{"", "''"},
                      LiteralCase{"it's", "\"it's\""}, LiteralCase{"a\"b", "'a\"b'"},
                      LiteralCase{"'\"", "'\\'\"'"}, LiteralCase{"a\\b", "'a\\\\b'"},
                      LiteralCase{"1\n2\t\r", "'1\\n2\\t\\r'"},
                      LiteralCase{"\x1b[31m", "'\\x1b[31m'"},
                      LiteralCase{"caf\xC3\xA9", "'caf\xC3\xA9'"},
                      LiteralCase{"\xE2\x80\xAE", "'\\u202e'"}, LiteralCase{"\xFF", "'\\xff'"}));

TEST(Utf8, CountsAndCutsByCodePoint) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(code_point_count(text), 5u);
    EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
    EXPECT_EQ(first_code_points(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(first_code_points(text, 99), text);
    EXPECT_EQ(pad_right("\xC3\xA9", 3), "\xC3\xA9  ");
    EXPECT_EQ(pad_right("longer", 3), "longer");
}

TEST(Utf8, InvalidBytesCountOnceEach) {
    // Truncated sequence, stray continuation, overlong form, surrogate.
    for (const std::string bad : {"\xE2\x82", "\x80", "\xC0\xAF", "\xED\xA0\x80"}) {
        EXPECT_EQ(code_point_count(bad), bad.size()) << bad.size();
    }
}

TEST(Strings, TrimRemovesWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim("  a b \r\n\t"), "a b");
    EXPECT_EQ(trim("\n\n"), "");
    EXPECT_EQ(trim(""), "");
}

}  // namespace
