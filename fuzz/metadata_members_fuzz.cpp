// The selective metadata reader against the general one: for any text and any
// choice of member names, the same validity, the same kind of document, and
// for an object exactly the chosen members of the whole read, in its order,
// with the same values and text forms. The first byte chooses the names (and a
// small depth limit, so that the limit's edge is met); the rest is the text,
// read from a padded buffer and from unpadded bytes alike. The checkpoint
// metadata files are also read both ways.
#include <array>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/util/json_members.hpp"
#include "torvan_precommit/util/json_text.hpp"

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
    const auto padded = buffer(text);
    check_same(util::parse_json_members(padded.view(), keys, depth, util::Buffer::PADDING),
               expected);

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
