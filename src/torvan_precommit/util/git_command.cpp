/*
 * Puts the fixed settings between "git" and the caller's arguments, since git takes -c only before
 * the subcommand; `args` therefore starts with the subcommand.
 */
#include "torvan_precommit/util/git_command.hpp"

namespace torvan_precommit::util {

std::vector<std::string> git_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(1 + 2 * GIT_OUTPUT_SETTINGS.size() + args.size());
    argv.emplace_back("git");
    for (const std::string_view setting : GIT_OUTPUT_SETTINGS) {
        argv.emplace_back("-c");
        argv.emplace_back(setting);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace torvan_precommit::util
