// Outside text placed in an HTML page, escaped for the place it goes, so that
// no value can open an element, leave an attribute or end a script.
#pragma once

#include <string>
#include <string_view>

namespace torvan_precommit::util {

// Text content of an element: on one line, control characters and bytes that
// are not UTF-8 shown as visible escapes (as escape_controls_in_line does),
// then &, <, >, " and ' as character references. The result is also safe in
// an attribute value between double or single quotes.
std::string html_text(std::string_view text);

// JSON text made safe inside a <script> element: "<", ">" and "&" (so that
// neither "</script>" nor "<!--" can appear) and U+2028, U+2029 (line breaks
// to older script parsers) as \u escapes. These characters only occur inside
// JSON strings, where the escapes mean the same characters.
std::string script_safe_json(std::string_view json_text);

}  // namespace torvan_precommit::util
