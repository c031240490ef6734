#include "support/run_torvan.hpp"

#include "support/temp_dir.hpp"
#include "torvan_precommit/util/process.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace torvan_test {

namespace {

// A test binary run by hand, outside CTest, has no XDG_CACHE_HOME of its own:
// children it starts with this process's environment get a private folder
// instead of the user's cache.
struct PrivateCacheHome {
    std::optional<TempDir> folder;
    PrivateCacheHome() {
        if (std::getenv("XDG_CACHE_HOME") == nullptr) {
            folder.emplace();
            ::setenv("XDG_CACHE_HOME", folder->path().c_str(), 1);
        }
    }
};
const PrivateCacheHome private_cache_home;

}  // namespace

CommandRun run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const std::vector<std::string>& env, int timeout_seconds) {
    std::vector<std::string> full{"/usr/bin/env"};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    auto outcome =
        torvan_precommit::util::run_process(full, cwd, std::chrono::seconds(timeout_seconds));
    CommandRun run;
    if (outcome.result) {
        run.exit_status = outcome.result->exit_status;
        run.out = std::string(outcome.result->out.view());
        run.err = outcome.result->err;
    }
    return run;
}

CommandRun run_torvan(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::vector<std::string>& env, int timeout_seconds) {
    std::vector<std::string> argv{TORVAN_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // A run never sees the user's own cache: unless the test names one, it gets
    // an empty cache folder of its own.
    const bool names_cache = std::any_of(env.begin(), env.end(), [](const std::string& entry) {
        return entry.rfind("XDG_CACHE_HOME=", 0) == 0;
    });
    if (names_cache) {
        return run_command(argv, cwd, env, timeout_seconds);
    }
    const TempDir cache;
    // Last: env takes its "-u NAME" options only before the first assignment.
    std::vector<std::string> with_cache = env;
    with_cache.push_back("XDG_CACHE_HOME=" + cache.path().string());
    return run_command(argv, cwd, with_cache, timeout_seconds);
}

}  // namespace torvan_test
