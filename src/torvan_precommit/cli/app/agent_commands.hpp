// `torvan agent status|telemetry|session-id`: the telemetry adapter for users.
#pragma once

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_agent_commands(CLI::App& root, int& exit_status);

}  // namespace torvan_precommit::cli
