/*
 * Pins down how the string helpers treat UTF-8 text held in plain byte strings: quoting for
 * display, counting, cutting and padding by code point, and trimming white space. Two suites are
 * table-driven, each running one test body per listed value, while the rest are single tests. The
 * tests share no state and can run in any order. Inputs are spelled as byte escapes so that
 * malformed sequences can sit beside valid ones.
 */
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
                      LiteralCase{"\xE2\x80\xAE", "'\\u202e'"}, LiteralCase{"\xFF", "'\\xff'"},
                      // Separators other than the space, format, private-use,
                      // surrogate and unassigned code points are escaped.
                      LiteralCase{"a\xE3\x80\x80"
                                  "b",
                                  "'a\\u3000b'"},
                      LiteralCase{"\xEE\x80\x80", "'\\ue000'"},
                      LiteralCase{"\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9", "'\\xa0\\u2028\\u2029'"},
                      LiteralCase{"\xC2\xAD\xEF\xBB\xBF\xE2\x81\xA0", "'\\xad\\ufeff\\u2060'"},
                      LiteralCase{"\xED\xA0\x80", "'\\ud800'"},
                      LiteralCase{"\xF1\x80\x80\x80\xF4\x8F\xBF\xBF", "'\\U00040000\\U0010ffff'"},
                      LiteralCase{"\xCD\xB8", "'\\u0378'"},
                      LiteralCase{"\xEF\xBF\xBD\xE2\x82\xAC\xF0\x9F\x98\x80",
                                  "'\xEF\xBF\xBD\xE2\x82\xAC\xF0\x9F\x98\x80'"}));

TEST(Utf8, CountsAndCutsByCodePoint) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    EXPECT_EQ(code_point_count(text), 5u);
    EXPECT_EQ(first_code_points(text, 2), "a\xC3\xA9");
    EXPECT_EQ(first_code_points(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(first_code_points(text, 99), text);
    // Width is counted in code points: the two-byte é fills one column, so two spaces are added
    // and the result is four bytes long.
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
    // The control characters 0x1C to 0x1F are trimmed too.
    EXPECT_EQ(trim("\v\f\x1c\x1d\x1e\x1f"
                   "a\x1f"),
              "a");
}

// Every Unicode white space character, alone and around a word.
class UnicodeWhiteSpace : public ::testing::TestWithParam<const char*> {};

TEST_P(UnicodeWhiteSpace, IsTrimmed) {
    const std::string space = GetParam();
    EXPECT_EQ(trim(space + "a" + space + "b" + space), "a" + space + "b");
    EXPECT_EQ(trim(space + space), "");
    // The length is in bytes, so E3 80 80 gives 3 and a tab gives 1.
    EXPECT_EQ(white_space_length(space, 0), space.size());
}

INSTANTIATE_TEST_SUITE_P(Characters, UnicodeWhiteSpace,
                         ::testing::Values("\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                                           "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                           "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", " ",
                                           "\t", "\r"));

TEST(Strings, OtherCharactersAreNotWhiteSpace) {
    // Zero-width space and joiner, byte-order mark, a lone continuation byte, a
    // cut no-break space: kept.
    for (const std::string kept :
         {"\xE2\x80\x8B", "\xE2\x80\x8D", "\xEF\xBB\xBF", "\x80", "\xC2", "\xA0", "x\xA0"}) {
        // A lone A0 must stay even though it ends the no-break space C2 A0, so trimming has to
        // match whole characters, also when working from the end as in "x\xA0".
        EXPECT_EQ(trim(kept), kept);
        EXPECT_EQ(white_space_length(kept, 0), 0u);
    }
}

}  // namespace
