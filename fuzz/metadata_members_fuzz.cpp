// The selective metadata reader against the general one: for any text and any
// choice of member names, the same validity, the same kind of document, and
// for an object exactly the chosen members of the whole read, in its order,
// with the same values and text forms. The first byte chooses the names (and a
// small depth limit, so that the limit's edge is met); the rest is the text,
// read whole and fed to the scanner in pieces of every size (one byte at a
// time, and pieces of changing sizes that end anywhere: inside a name, an
// escape, a character, a number or a literal). The checkpoint metadata files
// are also read both ways.
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/util/json_members.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/json_validate.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;
using util::Json;

namespace {

constexpr std::array<std::string_view, 7> KEY_POOL = {
    "sessions", "token_usage", "model", "session_id", "", "a", "\xC3\xA9"};

bool chosen(const std::string& key, const std::vector<std::string_view>& keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void check_same(const std::optional<Json>& got, const std::optional<Json>& expected) {
    FUZZ_CHECK(got.has_value() == expected.has_value());
    if (got) {
        FUZZ_CHECK(*got == *expected);
        FUZZ_CHECK(util::to_json_text(*got) == util::to_json_text(*expected));
    }
}

// What the general reader gives with the chosen members picked out.
std::optional<Json> picked(const std::optional<Json>& whole,
                           const std::vector<std::string_view>& keys) {
    if (!whole || !whole->is_object()) {
        return whole;
    }
    Json out = Json::object();
    for (const auto& [key, value] : whole->items()) {
        if (chosen(key, keys)) {
            out[key] = value;
        }
    }
    return out;
}

// The text fed to a scanner in pieces: of one byte each when `seed` is 0,
// else of sizes from 1 to 40 drawn from `seed`.
std::optional<Json> scanned_in_pieces(std::string_view text,
                                      const std::vector<std::string_view>& keys, int depth,
                                      std::uint32_t seed, std::size_t* member_count) {
    util::JsonMemberScanner scanner(keys, depth);
    const bool one_byte = seed == 0;
    while (!text.empty()) {
        seed = seed * 1664525U + 1013904223U;
        const std::size_t size = one_byte ? 1 : 1 + (seed >> 16) % 40;
        // A piece of its own, so that reading past its end shows under ASan.
        const std::string piece(text.substr(0, size));
        scanner.feed(piece);
        text.remove_prefix(std::min(size, text.size()));
    }
    auto result = scanner.finish();
    *member_count = scanner.member_count();
    return result;
}

util::Buffer buffer(std::string_view text) {
    util::Buffer out;
    out.append(text);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torvan_fuzz::ByteReader reader(torvan_fuzz::as_text(data, size));
    const auto choice = reader.byte();
    const auto text = reader.rest();
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < KEY_POOL.size(); ++i) {
        if ((choice & (1U << i)) != 0) {
            keys.push_back(KEY_POOL[i]);
        }
    }
    const int depth = (choice & 0x80) != 0 ? 3 : util::JSON_MAX_DEPTH;

    const auto expected = picked(util::parse_json(text, depth), keys);
    check_same(util::parse_json_members(text, keys, depth), expected);
    for (const std::uint32_t seed : {0U, static_cast<std::uint32_t>(choice) + 1U,
                                     static_cast<std::uint32_t>(text.size()) | 1U}) {
        std::size_t member_count = 0;
        check_same(scanned_in_pieces(text, keys, depth, seed, &member_count), expected);
        if (expected && expected->is_object()) {
            const auto whole = util::parse_json(text, depth);
            FUZZ_CHECK((member_count != 0) == !whole->empty());
        }
    }

    // The metadata files: the record's members, as the general file reader has them.
    const auto whole = detail::parse_json_file(buffer(text));
    const auto members = detail::parse_json_file_members(buffer(text), detail::METADATA_MEMBERS);
    const std::vector<std::string_view> metadata_keys(detail::METADATA_MEMBERS.begin(),
                                                      detail::METADATA_MEMBERS.end());
    auto expected_members = picked(whole, metadata_keys);
    if (whole && whole->is_object() && !whole->empty() && expected_members->empty()) {
        (*expected_members)[std::string(detail::UNREAD_MEMBERS_KEY)] = nullptr;
    }
    check_same(members, expected_members);
    return 0;
}
