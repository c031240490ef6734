// The findings command group: findings list and findings show.
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::commands::findview {

// Adds the group `findings` to `parent`. A command that ends with a failure
// status stores it in `exit_status`; the caller returns it from main. The
// commands print through `host.console` and call the service through
// `host.http_client`; `host` must outlive the parse of the command line.
CLI::App* register_findings(CLI::App& parent, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::commands::findview
