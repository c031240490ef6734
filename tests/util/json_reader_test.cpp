// The general reader (what it accepts and refuses, the shapes it must read in
// linear time) and the selective reader, which must agree with reading the whole
// document and picking members.
#include "torvan_precommit/util/json_reader.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_members.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/json_validate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using torvan_precommit::util::big_integer_digits;
using torvan_precommit::util::is_truthy;
using torvan_precommit::util::Json;
using torvan_precommit::util::JSON_MAX_DEPTH;
using torvan_precommit::util::JsonMemberScanner;
using torvan_precommit::util::JsonShape;
using torvan_precommit::util::parse_json;
using torvan_precommit::util::parse_json_members;
using torvan_precommit::util::read_json;
using torvan_precommit::util::text_form;
using torvan_precommit::util::to_compact_json_text;
using torvan_precommit::util::to_json_text;

// Wraps the inner text in that many arrays: depth 2 around 1 gives [[1]]. With an empty inner text
// the innermost array is empty, and the depth is still the number of brackets.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

class RefusedText : public ::testing::TestWithParam<std::string> {};

TEST_P(RefusedText, IsNotJson) {
    EXPECT_FALSE(parse_json(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Texts, RefusedText,
                         ::testing::Values("{\"session_id\":\"S\"}\0garbage"s, "{\"a\":1}\0"s,
                                           "{\"a\":1}\0\0\0\0"s, "[1,\0]"s, "\"a\0b\""s,
                                           "\"\xED\xA0\x80\""s, "\"\\ud800"s, "\"\\uZZZZ\""s,
                                           "\"\\ud800\\u12\""s, "\"\\x\""s, "01"s, "-01"s, "1."s,
                                           ".5"s, "1e"s, "+1"s, "-"s, "\"\x01\""s, "{\"a\" 1}"s,
                                           "{\"a\":1,}"s, "{1:2}"s, "[1 2]"s, "{} {}"s, "{}\f"s,
                                           "\v{}"s, "tru"s, "nulll"s, nested(513, "1"),
                                           nested(513, ""), "{\"a\":" + nested(512, "") + "}"));

// The two expected texts differ for strings: a string at the top has quotes and ASCII escapes in
// json_text, but only its bytes in text.
struct ReadCase {
    std::string json;
    std::string json_text;  // what the pretty writer gives back
    std::string text;       // text form
};

class ReadText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadText, KeepsWhatWasReceived) {
    const auto value = parse_json(GetParam().json);
    // Nothing below may run without a value, since both writers dereference it; the message names
    // the text that was refused.
    ASSERT_TRUE(value.has_value()) << GetParam().json;
    EXPECT_EQ(to_json_text(*value), GetParam().json_text);
    EXPECT_EQ(text_form(*value), GetParam().text);
}

// 18446744073709551616 is 2^64, one past the largest unsigned integer, and -9223372036854775809 is
// one below the smallest signed one; both keep their digits. 1e400 exceeds a double and becomes
// infinity, written as a quoted word because JSON has no such number, and 0.00001e400 is still
// 1e395. A zero mantissa stays zero whatever its exponent, with its sign. A lone surrogate is held
// as three bytes and written back as its escape, while a pair becomes one four-byte character. The
// depth case sits exactly at the limit of 512.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadText,
    ::testing::Values(
        ReadCase{"123456789012345678901234", "123456789012345678901234",
                 "123456789012345678901234"},
        ReadCase{"-123456789012345678901234", "-123456789012345678901234",
                 "-123456789012345678901234"},
        ReadCase{"18446744073709551616", "18446744073709551616", "18446744073709551616"},
        ReadCase{"-9223372036854775809", "-9223372036854775809", "-9223372036854775809"},
        ReadCase{"-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        ReadCase{"18446744073709551615", "18446744073709551615", "18446744073709551615"},
        ReadCase{"1e400", "\"inf\"", "inf"}, ReadCase{"-1e400", "\"-inf\"", "-inf"},
        ReadCase{"1E+400", "\"inf\"", "inf"}, ReadCase{"1e-400", "0.0", "0.0"},
        ReadCase{"-0.0000e999999999999", "-0.0", "-0.0"}, ReadCase{"0.00001e400", "\"inf\"", "inf"},
        ReadCase{"4.9e-324", "5e-324", "5e-324"},
        ReadCase{"\"\\ud800\"", "\"\\ud800\"", "\xED\xA0\x80"},
        ReadCase{"\"\\uDC00x\"", "\"\\udc00x\"", "\xED\xB0\x80x"},
        ReadCase{"\"\\ud800\\ud800\"", "\"\\ud800\\ud800\"", "\xED\xA0\x80\xED\xA0\x80"},
        ReadCase{"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        ReadCase{"\"a\\u0000b\"", "\"a\\u0000b\"", "a\0b"s},
        ReadCase{" \r\n\t[1 , {\"a\" : null}]\n", "[\n  1,\n  {\n    \"a\": null\n  }\n]",
                 "[1,{\"a\":null}]"},
        ReadCase{"[123456789012345678901234,1e400,\"\\ud800\u00e9\"]",
                 "[\n  123456789012345678901234,\n  \"inf\",\n  \"\\ud800\\u00e9\"\n]",
                 "[123456789012345678901234,\"inf\",\"\\ud800\u00e9\"]"},
        ReadCase{nested(512, "1"), to_json_text(*parse_json(nested(512, "1"))), nested(512, "1")}));

// An integer too wide for 64 bits is held in a form that is not a JSON number to the library, so
// code that asks is_number misses it and has to ask big_integer_digits as well. Two reads of the
// same digits must still compare equal.
TEST(BigInteger, IsTrueAndNoOtherNumber) {
    const auto value = parse_json("{\"model\":123456789012345678901234}");
    ASSERT_TRUE(value.has_value());
    const Json& model = (*value)["model"];
    EXPECT_EQ(big_integer_digits(model), "123456789012345678901234");
    EXPECT_TRUE(is_truthy(model));
    EXPECT_FALSE(model.is_number());
    // An ordinary integer has no stored digits, so the answer is nullopt and not "5".
    EXPECT_EQ(big_integer_digits(Json(5)), std::nullopt);
    EXPECT_EQ(*value, *parse_json("{\"model\":123456789012345678901234}"));
}

// Shapes that cost quadratic time with a search per member or a check of the
// enclosing container per value; read here at a size where that would show as
// a stall (the benchmark measures the time per megabyte).
struct ShapeCase {
    // Used as the suffix of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::string json;
    // Counted after duplicate names have been merged, so it can be far below the number of members
    // written in the text.
    std::size_t size;  // number of members or elements at the top
};

// Builds {"k0":0,"k1":1,...}. When duplicated, the names repeat after k999: 200000 entries leave
// 1000 distinct members, and k0 comes back 200 times, with the value 199000 last.
std::string many_members(std::size_t count, bool duplicated) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(duplicated ? i % 1000 : i) +
                "\":" + std::to_string(i);
    }
    return text + "}";
}

// Joins count copies with commas, so the top array has exactly count elements whatever each one
// contains.
std::string repeated(const std::string& element, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : ",") + element;
    }
    return text + "]";
}

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

// The size is checked for the whole read; the selective read only has to succeed. Both run over
// the same large text, so a cost that grows with the square of the size would show in either.
TEST_P(Shapes, ReadWhole) {
    const auto value = parse_json(GetParam().json);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->size(), GetParam().size);
    // k0 is the first member and k999 lies a thousand members in, so the selective reader has
    // names to find and many more to skip. The array shapes have no members at the top, and the
    // read must succeed all the same.
    static const std::array<std::string_view, 2> keys{"k0", "k999"};
    const auto members = parse_json_members(GetParam().json, keys);
    ASSERT_TRUE(members.has_value());
}

// In the last shape, substr(1) drops the opening brace of the generated object so that its 100000
// members follow "n" in one object, which makes 100001. The big integer comes first, so the
// members after it are read with such a value already in their container.
INSTANTIATE_TEST_SUITE_P(
    Large, Shapes,
    ::testing::Values(ShapeCase{"members", many_members(200000, false), 200000},
                      ShapeCase{"duplicates", many_members(200000, true), 1000},
                      ShapeCase{"empty_objects", repeated("{}", 200000), 200000},
                      ShapeCase{"small_objects", repeated("{\"a\":[1,{}]}", 100000), 100000},
                      ShapeCase{"nested_arrays", repeated(nested(100, "0"), 2000), 2000},
                      ShapeCase{"big_integer_members",
                                "{\"n\":123456789012345678901234," +
                                    many_members(100000, false).substr(1),
                                100001}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FilteredRead, BuildsOnlyTheShapeAndStandsInForTheRest) {
    // A shape without members or elements asks for a scalar: strings and numbers are kept, and a
    // container is reduced to a sign of whether it was empty.
    JsonShape leaf;
    JsonShape block;
    // Shapes refer to each other by address, so each must stay alive until the read is over; hence
    // they are all locals of the test, built from the leaf up to the root.
    block.members = {{"type", &leaf}, {"name", &leaf}};
    // Decides which elements of the list stay. {"text":"y"} goes because it has no type, and 7
    // because it is not an object; the is_object test has to come first, since contains is meant
    // for objects.
    block.keep = [](const Json& value) { return value.is_object() && value.contains("type"); };
    JsonShape list;
    list.elements = &block;
    JsonShape root;
    // A null shape keeps the member whole, at every depth, while a name that is not listed, such
    // as "other", is left out.
    root.members = {{"content", &list}, {"flag", &leaf}, {"none", &leaf}, {"whole", nullptr}};
    const auto value = read_json(
        R"({"content":[{"type":"t","name":"n","text":"x"},{"text":"y"},7,{"type":[1,2]}],)"
        R"("flag":{"a":1},"none":[],"other":[1,2,3],"whole":{"a":[1,{"b":2}]}})",
        &root, JSON_MAX_DEPTH);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(to_compact_json_text(*value),
              R"({"content":[{"type":"t","name":"n"},{"type":[null]}],"flag":{"":null},)"
              R"("none":[],"whole":{"a":[1,{"b":2}]}})");
    // What is dropped is still validated.
    EXPECT_FALSE(read_json(R"({"other":[1,2,]})", &root, JSON_MAX_DEPTH).has_value());
    // A byte that is not valid UTF-8 refuses the document even inside a string that would have
    // been dropped.
    EXPECT_FALSE(read_json("{\"other\":\"\xFF\"}", &root, JSON_MAX_DEPTH).has_value());
}

// The selective reader against the whole read followed by picking members.
struct MembersCase {
    std::string json;
    // Views of string literals, which live as long as the program, so copying a case is enough to
    // keep its keys usable.
    std::vector<std::string_view> keys;
};

// The plain but slower answer that the selective reader is held to: read everything, then copy the
// chosen members. A refused text stays nullopt, and a top value that is not an object comes back
// whole, whatever the keys.
std::optional<Json> pick_from_whole(const std::string& json,
                                    const std::vector<std::string_view>& keys) {
    auto whole = parse_json(json);
    if (!whole || !whole->is_object()) {
        return whole;
    }
    Json picked(Json::value_t::object);
    for (const auto& [key, value] : whole->items()) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
            // The whole read has already merged duplicates, so each name arrives once, with its
            // last value at the place of its first. Members therefore follow the document's order,
            // not that of the keys.
            picked[key] = value;
        }
    }
    return picked;
}

class SelectiveRead : public ::testing::TestWithParam<MembersCase> {};

TEST_P(SelectiveRead, SameAsPickingFromTheWholeDocument) {
    const auto& [json, keys] = GetParam();
    const auto expected = pick_from_whole(json, keys);
    const auto actual = parse_json_members(json, keys);
    // Both readers must also agree on refusing; when both refuse, there are no values to compare
    // and the test ends below.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << json;
    if (!expected) {
        return;
    }
    // Types are compared as well as texts because different values can be written alike: an
    // infinite number and the string "inf" both give "inf" in quotes.
    EXPECT_EQ(actual->type(), expected->type());
    EXPECT_EQ(to_json_text(*actual), to_json_text(*expected));
    EXPECT_EQ(text_form(*actual), text_form(*expected));
    if (expected->is_object()) {
        for (const auto& [key, value] : expected->items()) {
            // operator[] on a non-const object inserts a null for a missing name. The texts
            // compared above would already have shown such a gap, so here it only looks up.
            EXPECT_EQ((*actual)[key].type(), value.type()) << key;
        }
    }
}

// The text as it comes from a pipe: pieces that end anywhere, inside a name,
// an escape, a character, a number or a literal.
TEST_P(SelectiveRead, SameWhenTheTextArrivesInPieces) {
    const auto& [json, keys] = GetParam();
    const auto expected = pick_from_whole(json, keys);
    // Pieces of 1 byte cut at every position, which splits each escape and multi-byte character; 3
    // and 17 put the cuts elsewhere and leave longer runs inside one piece.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
        // A scanner carries the state of one document from feed to feed, so each piece size starts
        // with a new one.
        JsonMemberScanner scanner(keys);
        for (std::size_t at = 0; at < json.size(); at += piece) {
            // The copy dies at the end of each turn, so the scanner has to keep for itself
            // whatever it still needs from earlier pieces.
            const std::string bytes = json.substr(at, piece);  // nothing readable past it
            scanner.feed(bytes);
        }
        // Only finish can tell that the text is complete: {"model":"m" has no error in it until
        // the input ends. For an empty text feed is not called at all, and finish must still
        // refuse.
        const auto streamed = scanner.finish();
        ASSERT_EQ(streamed.has_value(), expected.has_value()) << json << " in pieces of " << piece;
        if (expected) {
            EXPECT_EQ(to_json_text(*streamed), to_json_text(*expected)) << piece;
        }
    }
}

const std::vector<std::string_view> IDENTITY{"model", "session_id", "agent"};

// Puts the extra members in front of k0 to k29 in one object: substr(1) removes the second opening
// brace. The extra text must hold at least one member, or the comma would follow the brace.
std::string many_members_with(const std::string& extra) {
    return "{" + extra + "," + many_members(30, false).substr(1);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, SelectiveRead,
    ::testing::Values(
        MembersCase{R"({"model":"m","session_id":"S","x":[1,2]})", IDENTITY},
        MembersCase{R"({"agent":1,"x":0,"model":2,"agent":3})", IDENTITY},
        MembersCase{R"({"session_id":{"a":1,"a":2},"model":-0,"agent":[1.5,1e16,-7]})", IDENTITY},
        MembersCase{R"({"model":123456789012345678901234,"session_id":"S"})", IDENTITY},
        MembersCase{R"({"session_id":"\ud800","other":[1e400]})", IDENTITY},
        MembersCase{R"({"other":1e400,"model":"m"})", IDENTITY},
        MembersCase{R"({"mod\u0065l":"escaped name","agent":"\u00e9\ud83d\ude00"})", IDENTITY},
        MembersCase{R"({"model":18446744073709551615,"agent":-9223372036854775808})", IDENTITY},
        MembersCase{" \n{}\n", IDENTITY}, MembersCase{R"({"x":1})", IDENTITY},
        MembersCase{R"({"model":"m"})", {}}, MembersCase{"[1,{\"model\":2}]", IDENTITY},
        MembersCase{"\"text\"", IDENTITY}, MembersCase{"null", IDENTITY},
        MembersCase{"123456789012345678901234", IDENTITY}, MembersCase{"[\"\\ud800\"]", IDENTITY},
        MembersCase{many_members_with(R"("model":"m","k3":"again","session_id":"s")"),
                    {"model", "k3", "k29", "session_id"}},
        MembersCase{"{\"session_id\":\"S\"}\0garbage"s, IDENTITY},
        MembersCase{"{\"session_id\":\"S\"}\0\0\0"s, IDENTITY},
        MembersCase{"{\"session_id\":\"S\",\"model\":123456789012345678901234}\0"s, IDENTITY},
        MembersCase{"\xEF\xBB\xBF{\"model\":\"m\"}", IDENTITY},
        MembersCase{"{\"x\":\"\xFF\",\"model\":\"m\"}", IDENTITY},
        MembersCase{R"({"model":"m"} x)", IDENTITY}, MembersCase{R"({"model":"m",})", IDENTITY},
        MembersCase{"", IDENTITY}, MembersCase{"{\"x\":" + nested(511, "1") + "}", IDENTITY},
        MembersCase{"{\"x\":" + nested(511, "") + "}", IDENTITY},
        MembersCase{"{\"x\":" + nested(512, "") + "}", IDENTITY},
        MembersCase{"{\"x\":" + nested(512, "1") + "}", IDENTITY},
        MembersCase{R"({"x":"[[[[","model":"m"})", IDENTITY},
        MembersCase{"{\"x\":[12345678901234567890123]," + nested(600, "") + "}", IDENTITY},
        // Refused wherever it stands, in a chosen member or in one skipped.
        MembersCase{R"({"model":NaN})", IDENTITY}, MembersCase{R"({"x":[-Infinity]})", IDENTITY},
        MembersCase{"{\"model\":\"a\x01b\"}", IDENTITY},
        MembersCase{"{\"x\":[\"\xC0\x80\"],\"model\":1}", IDENTITY},
        MembersCase{"{\"x\":\"\xED\xA0\x80\",\"model\":1}", IDENTITY},
        MembersCase{"{\"model\":\"\xF4\x90\x80\x80\"}", IDENTITY},
        MembersCase{"{\"model\":\"\xE2\x82\"}", IDENTITY},
        MembersCase{R"({"model":"\u12G4"})", IDENTITY}, MembersCase{R"({"x":"\q"})", IDENTITY},
        MembersCase{R"({"model":-})", IDENTITY}, MembersCase{R"({"model":1.})", IDENTITY},
        MembersCase{R"({"model":1e+})", IDENTITY}, MembersCase{R"({"model":01})", IDENTITY},
        MembersCase{R"({"model":tru})", IDENTITY}, MembersCase{R"({"model":true)", IDENTITY},
        MembersCase{R"({"model":[1}})", IDENTITY}, MembersCase{R"({"x":{]})", IDENTITY},
        MembersCase{R"({"model" "m"})", IDENTITY}, MembersCase{R"({"model":"m"}})", IDENTITY},
        MembersCase{"{\"model\":\"m\"", IDENTITY},
        // Read: numbers and literals ending the text or a container, a name
        // spelt with escapes only, a name too long to be chosen, valid
        // multi-byte characters of every length.
        MembersCase{"-0.5e-7", IDENTITY}, MembersCase{R"({"model":-12.5E+3})", IDENTITY},
        MembersCase{R"({"model":[true,false,null,0]})", IDENTITY},
        MembersCase{R"({"\u006d\u006f\u0064\u0065\u006c":"m"})", IDENTITY},
        MembersCase{"{\"" + std::string(5000, 'a') + "\":1,\"agent\":2}", IDENTITY},
        MembersCase{
            "{\"agent\":\"\xC3\xA9\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}",
            IDENTITY}));

}  // namespace
