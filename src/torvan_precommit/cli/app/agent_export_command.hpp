// `torvan agent export`: the figures of every commit of a history, written
// into a database (SQLite or PostgreSQL) that keeps them for dashboards.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

void register_agent_export(CLI::App& agent, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::cli
