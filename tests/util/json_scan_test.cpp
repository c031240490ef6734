// The scanner takes exactly the texts the general reader takes, tells which
// of them simdjson refuses, and walking a document in place gives the values
// the general reader builds.
#include "torvan_precommit/util/json_scan.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/json_text.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace {

using namespace std::string_literals;
namespace util = torvan_precommit::util;
using util::Json;

// A limit far below the reader's usual one, given to scanner and reader alike, so that texts just
// inside and just outside it stay short.
constexpr std::size_t DEPTH = 16;

std::string nested(std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The document at `at`, built from the scanner's walk (numbers as the general
// reader reads their text alone).
Json rebuilt(const char* at, const char* end, const util::JsonValueEnds* ends) {
    // Steps over whitespace and stops at end at the latest. The walk itself checks no bounds or
    // syntax, so rebuilt may only be given a text that the scanner has accepted.
    const auto next = [&](const char* p) { return util::skip_json_space(p, end); };
    switch (*at) {
        case '{': {
            Json object = Json::object();
            at = next(at + 1);
            // After an opening brace or a comma comes either a name or the closing brace, so the
            // quote alone tells whether another member follows; {} skips the loop.
            while (*at == '"') {
                const auto raw = util::raw_json_string(at, end);
                std::string name;
                util::decode_json_string(raw, name);
                // raw is the text between the quotes, so its end is the closing quote. In "a" : 1
                // the first +1 steps past that quote, the inner next reaches the colon, the second
                // +1 passes it, and the outer next stops at the 1.
                at = next(next(raw.data() + raw.size() + 1) + 1);
                object[name] = rebuilt(at, end, ends);  // the last of a name wins
                // The recursive call returns a value but not where it ended, so the same value is
                // skipped again to find its end. The index, when given, can supply that end.
                at = next(util::skip_json_value(at, end, ends));
                // Without a comma, at is already on the closing brace, which ends the loop.
                at = *at == ',' ? next(at + 1) : at;
            }
            return object;
        }
        case '[': {
            Json array = Json::array();
            at = next(at + 1);
            while (*at != ']') {
                array.push_back(rebuilt(at, end, ends));
                at = next(util::skip_json_value(at, end, ends));
                at = *at == ',' ? next(at + 1) : at;
            }
            return array;
        }
        case '"': {
            std::string text;
            util::decode_json_string(util::raw_json_string(at, end), text);
            return text;
        }
        default: {
            // Numbers and literals: the token runs exactly to the end of the value, without the
            // comma, bracket or space behind it. The reader then gets it as a whole document, so a
            // token cut too long or too short gives a refusal or another value.
            const std::string_view token(
                at, static_cast<std::size_t>(util::skip_json_value(at, end, ends) - at));
            auto value = util::read_json(token, nullptr, 1);
            EXPECT_TRUE(value.has_value()) << token;
            return value ? *value : Json();
        }
    }
}

// Holds the scanner to the general reader on one text: first the verdict, with and without filling
// the index, then the flag for simdjson, and last the values. A text that both refuse ends the
// check early, because the walk needs a valid one.
void expect_as_the_reader(const std::string& text) {
    const auto read = util::read_json(text, nullptr, static_cast<int>(DEPTH));
    util::JsonValueEnds ends;
    ASSERT_EQ(util::is_json_document(text, DEPTH, &ends), read.has_value()) << text;
    ASSERT_EQ(util::is_json_document(text, DEPTH), read.has_value()) << text;
    if (!read) {
        return;
    }
    // Set for texts that are valid here but that simdjson refuses, such as 1e400, which fits no
    // double. The comparison runs both ways: a flag set without need fails just as a missed one
    // does.
    bool beyond_fast_parser = false;
    ASSERT_TRUE(util::is_json_document(text, DEPTH, nullptr, &beyond_fast_parser));
    simdjson::dom::parser parser;
    simdjson::dom::element element;
    EXPECT_EQ(parser.parse(simdjson::padded_string(text)).get(element) == simdjson::SUCCESS,
              !beyond_fast_parser)
        << text;

    const char* end = text.data() + text.size();
    const char* root = util::skip_json_space(text.data(), end);
    // The document is walked twice, once scanning for each end and once with the index filled
    // above; both must give the same value. The casts give the two list entries one type, which
    // nullptr and a pointer alone do not have.
    for (const auto* index : {static_cast<const util::JsonValueEnds*>(nullptr),
                              static_cast<const util::JsonValueEnds*>(&ends)}) {
        const auto walked = rebuilt(root, end, index);
        EXPECT_EQ(util::to_compact_json_text(walked), util::to_compact_json_text(*read)) << text;
        // Skipping the root and the space behind it must land exactly on the end of the text.
        EXPECT_EQ(util::skip_json_space(util::skip_json_value(root, end, index), end), end);
    }
}

class ScannedText : public ::testing::TestWithParam<std::string> {};

TEST_P(ScannedText, IsTakenAndReadAsTheGeneralReaderDoes) {
    expect_as_the_reader(GetParam());
}

// With a limit of 16, 17 arrays are too deep, and so are 16 arrays in an object. Plain literals
// serve where the text has no NUL; the others need the s suffix to keep it.
INSTANTIATE_TEST_SUITE_P(
    Refused, ScannedText,
    ::testing::Values("", " "s, "{\"a\":1}\0"s, "[1,\0]"s, "\"a\0b\""s, "\"\xED\xA0\x80\""s,
                      "\"\xC0\xAF\""s, "\"\xF4\x90\x80\x80\""s, "\"\xE2\x82\""s, "\"\\ud800"s,
                      "\"\\uZZZZ\""s, "\"\\ud800\\u12\""s, "\"\\x\""s, "01", "-01", "1.", ".5",
                      "1e", "1e+", "+1", "-", "\"\x01\"", "{\"a\" 1}", "{\"a\":1,}", "[1,]",
                      "{1:2}", "[1 2]", "{} {}", "{}\f", "\v{}", "\xEF\xBB\xBF{}", "tru", "nulll",
                      "NaN", "[Infinity]", "{\"a\":1", "[", "\"", "{\"a\"}", "{\"a\":}", "[1]]",
                      "'a'", nested(DEPTH + 1, "1"), nested(DEPTH + 1, ""),
                      "{\"a\":" + nested(DEPTH, "") + "}"));

INSTANTIATE_TEST_SUITE_P(
    Taken, ScannedText,
    ::testing::Values("0", "-0", "1e400", "-1e400", "1e-400", "123456789012345678901234",
                      "-9223372036854775809", "18446744073709551615", "2.5E+3", " \t\r\n[] \r\n",
                      "\"\"", R"("\ud800")", R"("\udc00x")", R"("\ud800\u0041")",
                      R"("\ud83d\ude00")", R"("\ud800\ud800\udc00")", R"("\udbff\udfff")",
                      R"("\ud800\\u0041")", "1.8e308", "1.7976931348623157e308",
                      "-9223372036854775808", "18446744073709551616",
                      R"("\"\\\/\b\f\n\r\t\u0000\u00e9")", "\"na\xC3\xAFve \xF0\x9F\x98\x80\"",
                      R"({"a":1,"a":2,"b":{"a":[1,{"c":"d"}]}})", R"({"a":1,"b":2,"a":3})",
                      R"({"tool\u005fuse":"x","":null})", R"([true,false,null,{},[],"",0.5])",
                      nested(DEPTH, "1"), nested(DEPTH, ""),
                      R"({"long":")" + std::string(200, 'x') + R"(","after":[")" +
                          std::string(100, 'y') + R"("]})"));

TEST(ScannedLongText, IsReadPastTheIndexCap) {
    // More arrays and long strings than the index keeps: the rest are scanned.
    std::string text = "[";
    const std::string long_string =
        "\"" + std::string(util::JsonValueEnds::LONG_STRING, 's') + "\"";
    // Even turns add an array holding a long string and odd turns a bare long string, so CAP + 10
    // elements hold more entries than the index has room for.
    for (std::size_t i = 0; i < util::JsonValueEnds::CAP + 10; ++i) {
        text += i == 0 ? "" : ",";
        text += i % 2 == 0 ? "[" + long_string + "]" : long_string;
    }
    // The object comes last, after the index is full, so its end has to be found by scanning.
    text += ",{\"last\":true}]";
    expect_as_the_reader(text);
}

}  // namespace
