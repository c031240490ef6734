// The command line as the parser gets it.
#pragma once

#include <CLI/CLI.hpp>

#include <set>
#include <string>
#include <vector>

namespace torvan_precommit::cli::detail {

// The long names ("--since") of every option in the command tree that takes a
// value (flags are left out).
std::set<std::string> long_value_option_names(const CLI::App& app);

// The arguments, the program name first, with every "--name=" (one of
// `value_options` with "=" and an empty value) split into "--name" and "", so
// that the empty value is taken as the value: the parser would otherwise drop
// it and take the next word instead. Arguments after a lone "--" are left as
// they are.
std::vector<std::string> split_empty_long_values(int argc, const char* const* argv,
                                                 const std::set<std::string>& value_options);

}  // namespace torvan_precommit::cli::detail
