// How many terminal columns a text takes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// Columns of `text` on a terminal: wide (East Asian) characters take two,
// combining marks and other zero-width characters none, every other character
// one; an invalid byte counts as one replacement character.
std::size_t display_width(std::string_view text);

// `text` cut to at most `width` columns: unchanged when it fits, otherwise
// its longest start that leaves one column for "…", then "…". A width of 0
// gives "".
std::string cut_to_width(std::string_view text, std::size_t width);

// `text` cut to at most `width` columns in its middle: unchanged when it
// fits, otherwise its longest start of at most `head` columns, "…", and its
// longest end that fits the columns left. A zero-width mark stays with the
// character before it. A width of 0 gives "".
std::string cut_in_middle(std::string_view text, std::size_t width, std::size_t head);

// `text` padded with spaces to `width` columns, on the right (left-aligned) or
// on the left (right-aligned); never cut.
std::string pad_to_width(std::string_view text, std::size_t width, bool align_right);

}  // namespace torvan_precommit::util
