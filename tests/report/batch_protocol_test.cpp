// Answers of git cat-file --batch, parsed from captured bytes.
#include "torvan_precommit/agents/entire/stores/batch_protocol.hpp"

#include <gtest/gtest.h>

namespace {

using namespace torvan_precommit::agents::entire::detail;
using namespace std::string_literals;
using Kind = BatchHeader::Kind;

// Fields left unset stay at an empty type and size 0, so the missing, ambiguous and malformed rows
// check those values too.
TEST(BatchProtocol, ParsesHeaderLines) {
    struct Case {
        std::string line;
        Kind kind;
        std::string type;
        std::size_t size;
    };
    const std::string sha1 = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
    const std::string sha256(64, 'f');
    // The name in "HEAD:a file with spaces missing" holds spaces itself, so the status can't be
    // found by splitting at the first space. The 23-digit size is beyond a 64-bit size_t and must
    // be malformed, not wrapped or clamped.
    const Case cases[] = {
        {sha1 + " tree 0", Kind::object, "tree", 0},
        {sha1 + " blob 104857600", Kind::object, "blob", 104857600},
        {sha256 + " blob 12", Kind::object, "blob", 12},
        {"entire/checkpoints/v1:ab/cdef/metadata.json missing", Kind::missing, "", 0},
        {"HEAD:a file with spaces missing", Kind::missing, "", 0},
        {"abc ambiguous", Kind::ambiguous, "", 0},
        {sha1 + " blob", Kind::malformed, "", 0},
        {sha1 + " blob -1", Kind::malformed, "", 0},
        {sha1 + " blob 12x", Kind::malformed, "", 0},
        {sha1 + " blob 99999999999999999999999", Kind::malformed, "", 0},
        {"XYZ blob 12", Kind::malformed, "", 0},
        {"", Kind::malformed, "", 0},
    };
    for (const auto& c : cases) {
        const auto header = parse_batch_header(c.line);
        EXPECT_EQ(header.kind, c.kind) << c.line;
        EXPECT_EQ(header.type, c.type) << c.line;
        EXPECT_EQ(header.size, c.size) << c.line;
    }
    // oid_hex is the length of the id in hex digits, not the id: 64 here.
    EXPECT_EQ(parse_batch_header(sha256 + " blob 12").oid_hex, 64u);
}

TEST(BatchProtocol, AsksForEveryNameGitCanStore) {
    // The s suffix keeps the closing NUL in the expected string; a plain literal compared as a C
    // string would end before it.
    EXPECT_EQ(batch_request("entire/checkpoints/v1", "ab/cd/metadata.json"),
              "entire/checkpoints/v1:ab/cd/metadata.json\0"s);
    EXPECT_EQ(batch_request("refs/entire/checkpoints/HF/x", ""),
              "refs/entire/checkpoints/HF/x:\0"s);
    // NUL ends a request, so a line break inside a path goes through unchanged.
    EXPECT_EQ(batch_request("entire/checkpoints/v1", "ab/c\nd/metadata.json"),
              "entire/checkpoints/v1:ab/c\nd/metadata.json\0"s);
    // A NUL inside the path would end the request early, so no request is built.
    EXPECT_FALSE(batch_request("entire/checkpoints/v1", "ab/c\0d"s));
}

TEST(BatchProtocol, MissingNamesWithLineBreaksSpanAsManyLines) {
    const std::string name = "v1:a\nb\nc";
    // The name holds two line breaks, so after its first line "v1:a" two more lines belong to the
    // same answer.
    EXPECT_EQ(echoed_name_lines(name, "v1:a"), 2u);
    EXPECT_EQ(echoed_name_lines("v1:a", "v1:a missing"), 0u);
    // An object header is no echo of the name, so no further lines are due.
    EXPECT_EQ(echoed_name_lines(name, std::string(40, 'a') + " blob 3"), 0u);
    EXPECT_EQ(echoed_name_lines(name, "something else"), 0u);
    EXPECT_EQ(hex_object_id("\x00\xff\x1a"s), "00ff1a");
}

TEST(BatchProtocol, ParsesTreeObjects) {
    const std::string id(20, '\x01');
    // As git stores it: mode, space, name, NUL, binary id; folders are 40000.
    const std::string tree = "100644 metadata.json\0"s + id + "40000 0\0"s + id + "120000 link\0"s +
                             id + "160000 sub module\0"s + id;
    // The second argument is the length of a binary id in bytes: 20 here, 32 for the longer ids
    // below.
    const auto entries = parse_tree_object(tree, 20);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].name, "metadata.json");
    EXPECT_FALSE((*entries)[0].is_folder);
    EXPECT_EQ((*entries)[1].name, "0");
    EXPECT_TRUE((*entries)[1].is_folder);
    EXPECT_EQ((*entries)[1].oid, "0101010101010101010101010101010101010101");
    EXPECT_FALSE((*entries)[2].is_folder);
    // Only the first space separates mode from name; later ones belong to the name.
    EXPECT_EQ((*entries)[3].name, "sub module");
    EXPECT_FALSE((*entries)[3].is_folder);

    // An empty tree is a valid result with no entries, unlike the failures below, which give no
    // result.
    EXPECT_EQ(parse_tree_object("", 20)->size(), 0u);
    EXPECT_FALSE(parse_tree_object("100644 a\0"s + std::string(19, 'x'), 20));  // id cut short
    EXPECT_FALSE(parse_tree_object("100644 a"s, 20));
    EXPECT_FALSE(parse_tree_object("1x0644 a\0"s + id, 20));
    EXPECT_FALSE(parse_tree_object("100644 \0"s + id, 20));  // empty name
    const std::string id32(32, '\x02');
    EXPECT_EQ(parse_tree_object("40000 tasks\0"s + id32, 32)->front().name, "tasks");
}

}  // namespace
