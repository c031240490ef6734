#include "support/run_torvan.hpp"

#include "torvan_precommit/util/process.hpp"

namespace torvan_test {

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
    return run_command(argv, cwd, env, timeout_seconds);
}

}  // namespace torvan_test
