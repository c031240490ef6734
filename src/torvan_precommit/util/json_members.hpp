// The selective reader: reads a JSON document of which only a few top-level
// members are used (a checkpoint's metadata files, which can be a hundred
// megabytes), and builds general values only for those.
//
// An object is validated by JsonMemberScanner, which builds nothing while it
// reads and keeps only the text of the chosen members; those are then read
// by the general reader on their own. The result is exactly what parse_json()
// of the whole text followed by picking those members gives: the same
// validity, member order, last duplicate winning, values and their text forms.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace torvan_precommit::util {

// nullopt when `text` is not valid JSON (the rules of parse_json, depth cap
// included). A document that is an object gives a new object holding those of
// its members whose names are in `keys`, in the document's order, each with the
// value parse_json would give it. Any other document (null, a number, a string,
// an array) is returned whole, as parse_json gives it, so that a caller tells a
// non-object document from an object without the chosen members.
std::optional<Json> parse_json_members(std::string_view text,
                                       std::span<const std::string_view> keys,
                                       int max_depth = JSON_MAX_DEPTH);

}  // namespace torvan_precommit::util
