// `torvan agent report`: the telemetry of a whole history in one pass.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_agent_report(CLI::App& agent, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::cli
