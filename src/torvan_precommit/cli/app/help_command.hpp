// `torvan help [COMMAND...]`: the help page of the root or of a command, the
// same page that --help prints.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_help_command(CLI::App& root, int& exit_status, const host::HostContext& host);

// The help page of `command`, whose full name is `full_name`.
std::string help_page(const CLI::App& command, const std::string& full_name);

}  // namespace torvan_precommit::cli
