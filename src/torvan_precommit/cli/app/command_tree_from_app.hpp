// Builds the neutral command tree that modules may walk from the CLI11 app.
#pragma once

#include "torvan_precommit/host/command_tree.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace torvan_precommit::cli {

std::shared_ptr<const host::CommandObject> command_tree_from_app(const CLI::App& app);

}  // namespace torvan_precommit::cli
