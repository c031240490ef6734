// Shell completion scripts for bash, zsh and fish, generated from the command
// line's own tree: commands, options, the choices of choice options, folders
// for folder options, git revisions for COMMIT arguments (through the shell's
// git completion, when it is loaded or can be loaded).
#pragma once

#include "torvan_precommit/cli/app/command_spec.hpp"

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <string_view>

namespace torvan_precommit::cli {

inline constexpr std::array<std::string_view, 3> COMPLETION_SHELLS{"bash", "zsh", "fish"};

std::string bash_completion(const CommandSpec& root);
std::string zsh_completion(const CommandSpec& root);
std::string fish_completion(const CommandSpec& root);

// The script for `shell`, one of COMPLETION_SHELLS.
std::string completion_script(const CommandSpec& root, std::string_view shell);

// Adds `completion SHELL` to `root`; it prints the script of the tree as it
// stands when the command runs.
void register_completion_command(CLI::App& root, int& exit_status, const host::HostContext& host);

}  // namespace torvan_precommit::cli
