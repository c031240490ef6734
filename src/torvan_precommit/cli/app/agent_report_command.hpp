// `torvan agent report`: the telemetry of a whole history in one pass.
#pragma once

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_agent_report(CLI::App& agent, int& exit_status);

}  // namespace torvan_precommit::cli
