// The general JSON reader: one pass over the text, time and memory linear in its
// size, whatever its shape.
//
// It reads every valid JSON text (RFC 8259), including what the fast parser
// refuses: integers beyond 64 bits (kept with their exact digits, see
// make_big_integer), numbers beyond the range of a double (1e400 is an infinite
// float) and escapes of lone surrogates ("\ud800", kept as the three-byte form
// of the surrogate code point, which the writers turn back into the escape).
//
// Linear because: objects are collected in a plain vector and duplicate names
// are found through a hash index (the order-keeping object of the value type
// finds members by a linear search, so building one member by member would be
// quadratic); nesting depth is counted on the way down rather than through a
// callback that re-checks enclosing containers.
//
// A filtered read (JsonShape) builds only the parts of the document that the
// caller looks at; the rest is validated and dropped as it is read, so a huge
// document costs memory only for what is kept.
#pragma once

#include "torvan_precommit/util/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvan_precommit::util {

// Which parts of a document a filtered read builds, for the value at one place.
// - An object whose shape lists members: only those members are built, each
//   after its own shape (nullptr: the whole value); the others are dropped.
// - An array whose shape has an element shape: each element is built after it;
//   an element for which `keep` (of the element shape) returns false is left
//   out, so the array holds only the elements kept.
// - Any other value: a scalar is built as it is; an array or object is replaced
//   by a stand-in of the same kind and truth: empty when it is empty, else one
//   null element or one member "" with null.
struct JsonShape {
    std::vector<std::pair<std::string, const JsonShape*>> members;
    const JsonShape* elements = nullptr;
    bool (*keep)(const Json&) = nullptr;
};

// Reads one complete JSON document (see parse_json for what is refused);
// `shape` nullptr builds all of it.
std::optional<Json> read_json(std::string_view text, const JsonShape* shape, int max_depth);

}  // namespace torvan_precommit::util
