// The style sheet and the script of the HTML page, inline in every page. The
// page's Content-Security-Policy allows exactly these two texts by their hash.
#pragma once

#include <string_view>

namespace torvan_precommit::agents::entire::report::html {

std::string_view page_style();
// Sorts the commits table by a click on a column head and filters it by the
// text typed in the search field; the page reads without it.
std::string_view page_script();

}  // namespace torvan_precommit::agents::entire::report::html
