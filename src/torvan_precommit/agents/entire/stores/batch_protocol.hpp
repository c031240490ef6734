// The answers of `git cat-file --batch`, parsed from their bytes: the header
// line of each answer and the entries of a tree object.
#pragma once

#include "torvan_precommit/agents/entire/stores/object_reader.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

// One answer's first line, without its line break.
struct BatchHeader {
    enum class Kind { object, missing, ambiguous, malformed };
    Kind kind = Kind::malformed;
    std::string type;         // "blob", "tree", "commit", "tag" (objects only)
    std::size_t size = 0;     // content bytes that follow the line (objects only)
    std::size_t oid_hex = 0;  // length of the object id in hex: 40 (SHA-1) or 64
};

// "<oid> <type> <size>", "<name> missing" or "<name> ambiguous". The name of a
// missing object may itself hold spaces; only the last word decides.
BatchHeader parse_batch_header(std::string_view line);

// The request for the object `name` (an object id, or `<rev>:<path>`) to a
// `git cat-file --batch -z` child, which reads names ended by a NUL; nullopt
// when the name holds a NUL itself (no name git can store does).
std::optional<std::string> batch_name_request(std::string_view name);

// The request for `<rev>:<path>`; nullopt when it cannot be asked for.
std::optional<std::string> batch_request(std::string_view rev, std::string_view path);

// How many more lines the answer to the request for `name` takes when its
// first line `first_line` is not an object's header: git echoes the name of a
// missing or ambiguous object as it was asked for, line breaks included, so
// "<name> missing" spans one line per line break of the name.
std::size_t echoed_name_lines(std::string_view name, std::string_view first_line);

// The binary object id `bytes` in lower-case hex.
std::string hex_object_id(std::string_view bytes);

// The entries of a raw tree object ("<mode> <name>\0<binary id>" repeated),
// with ids of `oid_bytes` bytes; nullopt when the bytes are not of that shape.
std::optional<std::vector<TreeEntry>> parse_tree_object(std::string_view bytes,
                                                        std::size_t oid_bytes);

}  // namespace torvan_precommit::agents::entire::detail
