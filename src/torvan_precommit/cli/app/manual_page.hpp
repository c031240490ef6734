// The manual page torvan(1), in roff, generated from the command line's tree
// and the texts of the root help page, so that it cannot drift from either.
#pragma once

#include "torvan_precommit/cli/app/command_spec.hpp"

#include <string>

namespace torvan_precommit::cli {

std::string manual_page(const CommandSpec& root);

namespace detail {

// `text` safe as roff input: backslashes and hyphens escaped, a leading dot
// or quote neutralised, the em dash named.
std::string roff_text(std::string_view text);

}  // namespace detail

}  // namespace torvan_precommit::cli
