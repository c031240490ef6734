#include "torvan_precommit/util/json_members.hpp"

#include "torvan_precommit/util/json_validate.hpp"

namespace torvan_precommit::util {

std::optional<Json> parse_json_members(std::string_view text,
                                       std::span<const std::string_view> keys, int max_depth) {
    // A document that is not an object is returned whole: read it so at once
    // rather than keep a copy of its text.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') {
        return parse_json(text, max_depth);
    }
    JsonMemberScanner scanner(keys, max_depth);
    scanner.feed(text);
    return scanner.finish();
}

}  // namespace torvan_precommit::util
