// Small text helpers that know no module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// The length in bytes of the white space character (is_white_space) that
// begins at text[pos], or 0 when none does.
std::size_t white_space_length(std::string_view text, std::size_t pos);

// `text` without white space (is_white_space: Unicode white space, the ASCII
// characters included) at either end. Costs only what it removes.
std::string_view trim(std::string_view text);

// The quoted literal form of a string: between single quotes (double quotes when
// it holds a single quote and no double quote), with backslashes, the enclosing
// quote and every character that is not printable (is_printable) escaped as
// \n, \r, \t, \xNN, \uNNNN or \UNNNNNNNN: 1.2.0 gives '1.2.0', U+3000 \u3000.
std::string quoted_literal(std::string_view text);

// `text` with control characters (C0 but line feed and tab, DEL, C1, the
// bidirectional embeddings, overrides and isolates) and bytes that are not valid
// UTF-8 replaced by visible escapes: \x1b, \x9b, \u202e, \xff. Outside data
// printed to a terminal can then neither move the cursor nor reorder the line.
// A carriage return right before a line feed is part of the line break and is
// left out, so "a\r\nb" gives "a\nb".
std::string escape_controls(std::string_view text);

// The same for text that must stay on one line (a table cell): line feeds,
// carriage returns and tabs are escaped too (\x0a, \x0d, \x09).
std::string escape_controls_in_line(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);

// True when `text` holds a C0 control character (CR and LF included) or DEL.
bool has_control_character(std::string_view text);

}  // namespace torvan_precommit::util
