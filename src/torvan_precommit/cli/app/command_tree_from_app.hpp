// Builds the neutral command tree that modules may walk from the CLI11 app.
#pragma once

#include "torvan_precommit/cli/command_tree.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace torvan_precommit::cli {

std::shared_ptr<const CommandObject> command_tree_from_app(const CLI::App& app);

}  // namespace torvan_precommit::cli
