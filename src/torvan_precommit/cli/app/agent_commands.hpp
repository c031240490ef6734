// `torvan agent status|telemetry|session-id`: the telemetry adapter for users.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_agent_commands(CLI::App& root, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::cli
