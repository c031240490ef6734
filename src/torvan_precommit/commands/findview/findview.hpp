// The findings command group: findings list and findings show.
#pragma once

#include <CLI/CLI.hpp>

namespace torvan_precommit::commands::findview {

// Adds the group `findings` to `parent`. A command that ends with a failure
// status stores it in `exit_status`; the caller returns it from main.
CLI::App* register_findings(CLI::App& parent, int& exit_status);

}  // namespace torvan_precommit::commands::findview
