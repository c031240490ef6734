// Runs the real torvan binary, as a user would, and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torvan_test {

struct CommandRun {
    int exit_status = -1;  // -1 when the run failed or timed out
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] looked up on PATH) in `cwd` with `env` entries
// ("NAME=value") added to the environment through /usr/bin/env; NAME= alone
// sets an empty value and "-u NAME" style entries are passed as written.
CommandRun run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::vector<std::string>& env = {}, int timeout_seconds = 60);

// The torvan binary built alongside the tests, with `args`. Unless `env` sets
// XDG_CACHE_HOME, the run gets an empty cache folder of its own, removed after.
CommandRun run_torvan(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::vector<std::string>& env = {}, int timeout_seconds = 60);

}  // namespace torvan_test
