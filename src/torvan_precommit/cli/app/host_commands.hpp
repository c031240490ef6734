// The host's own commands that the findings command relies on: setup project,
// auth login, auth status and auth logout.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_host_commands(CLI::App& root, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::cli
