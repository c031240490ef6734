// The torvan command line: builds the command tree, parses, runs, and turns
// every outcome into an exit status (0 success, 1 failure, 2 usage error, 3
// findings at or above the --fail-on threshold).
#pragma once

#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

namespace torvan_precommit::cli {

// Declares every command, option and help text of the command line on `app`
// (named "torvan"); a command that runs stores its exit status in
// `exit_status`. The commands use the services of `host`, which must outlive
// the parse. The completion scripts and the manual page are read from the
// same tree.
void build_command_line(CLI::App& app, int& exit_status, const host::HostContext& host);

// Parses `argv` (argc words, the program name first) over `app`, built by
// build_command_line with `exit_status`, and runs the command it names. Gives
// the exit status: the root help page and 0 without arguments, 2 for an
// unknown command or any other usage error, 0 for a help or version request,
// 1 for a failure outside the commands, else the command's own status.
int parse_and_run(CLI::App& app, const int& exit_status, int argc, const char* const* argv,
                  const display::output::Console& console);

int run(int argc, char** argv);

}  // namespace torvan_precommit::cli
