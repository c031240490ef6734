// Character classes of Unicode code points, from utf8proc's tables.
#pragma once

namespace torvan_precommit::util {

// White space as Unicode defines it: the separators of category Zs and the
// characters of the bidirectional classes WS, B and S. Besides the ASCII ones
// (tab, line feed, vertical tab, form feed, carriage return, space and
// \x1c-\x1f) these are U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000.
bool is_white_space(char32_t cp);

// Whether a code point shows as itself in a quoted literal: false for control,
// format, surrogate, private-use and unassigned code points, the line and
// paragraph separators and every space separator other than the ASCII space.
bool is_printable(char32_t cp);

}  // namespace torvan_precommit::util
