// Escaping for HTML pages and the hashes their Content-Security-Policy names,
// against published test vectors and the HTML and JSON grammars.
#include "torvan_precommit/util/html_escape.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/sha256.hpp"

#include <gtest/gtest.h>

namespace {

namespace util = torvan_precommit::util;

// Writes the high four bits of each byte first and keeps leading zeros, so 0x0b gives "0b" and a
// digest is always 64 lowercase digits, as in the expected strings.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : digest) {
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xF];
    }
    return out;
}

// FIPS 180-2 examples and the lengths around the padding's block boundary.
TEST(Sha256, GivesThePublishedDigests) {
    EXPECT_EQ(hex(util::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(util::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(util::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding falls in a block of its own
    // after a long run.
    EXPECT_EQ(hex(util::sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex(util::sha256(std::string(64, 'a'))),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
    // Padding adds one marker byte and an eight-byte length: 56 + 9 = 65 spills into a second
    // block, while the 55 bytes below make exactly 64 and stay in one.
    EXPECT_EQ(hex(util::sha256(std::string(56, 'a'))),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(hex(util::sha256(std::string(55, 'a'))),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
}

TEST(Sha256, Base64AndTheSourceExpression) {
    // RFC 4648, section 10.
    for (const auto& [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"", ""},
                                                          {"f", "Zg=="},
                                                          {"fo", "Zm8="},
                                                          {"foo", "Zm9v"},
                                                          {"foob", "Zm9vYg=="},
                                                          {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(util::base64(in), out) << in;
    }
    // The hash encodes the 32 raw digest bytes, not their hex text: e3 b0 c4 become "47DE". The
    // single quotes a policy puts around the expression are not part of the result.
    EXPECT_EQ(util::csp_hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(HtmlText, NoValueOpensAnElementOrLeavesAnAttribute) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Text that looks escaped is escaped again, so "&amp;" shows on the page as it was typed.
    // Control characters, bytes that are not UTF-8 and the right-to-left override U+202E become
    // visible backslash codes, while an ordinary accented letter passes unchanged.
    for (const auto& [in, out] : std::vector<Case>{
             {"plain", "plain"},
             {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
             {"\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;"},
             {"a & b", "a &amp; b"},
             {"&amp;", "&amp;amp;"},
             {"<!-- x -->", "&lt;!-- x --&gt;"},
             {"line\nbreak\ttab", "line\\x0abreak\\x09tab"},
             {"\x1b[31mred", "\\x1b[31mred"},
             {"bad \xff byte", "bad \\xff byte"},
             {"caf\xc3\xa9 \xe2\x80\xae", "caf\xc3\xa9 \\u202e"},
         }) {
        EXPECT_EQ(util::html_text(in), out) << in;
    }
}

// The escaped text reads back as the same JSON value, and holds none of the
// sequences that end a script element or open a comment in it.
TEST(ScriptSafeJson, EndsNoScriptAndMeansTheSameValue) {
    // HTML matches the end tag in either case, hence the upper-case one, left without its ">".
    // U+2028 and U+2029 are there because older JavaScript takes them as line ends inside a
    // string.
    const std::string hostile =
        "</script><script>alert(1)</script> <!-- & --> \xe2\x80\xa8 \xe2\x80\xa9 </SCRIPT";
    util::Json value = util::Json::object();
    value["name"] = hostile;
    value["list"] = util::Json::array({hostile, "plain"});
    // Escaping works on the finished JSON text. There these characters can stand only inside
    // strings, where a JSON escape keeps the meaning.
    const auto safe = util::script_safe_json(value.dump());
    for (const std::string_view bad : {"<", ">", "&", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        EXPECT_EQ(safe.find(bad), std::string::npos) << bad;
    }
    // Reading back catches the wrong kind of escape: "&lt;" in place of "<" would come back as
    // four characters and differ from the value.
    const auto parsed = util::parse_json(safe);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, value);
}

}  // namespace
