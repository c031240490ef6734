// The argument vector of every git command this program runs.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::util {

// Settings that change the text git prints for the commands we run, each put
// back to git's own default so that what we read does not depend on the
// user's configuration: a signature check before each commit, a log encoding
// that recodes the output, a comment character or trailer separator that hides
// the trailer, colours, decorations, quoted or relative paths, a diff order.
// They go after "git" as `-c NAME=VALUE`, which wins over every configuration
// file and over GIT_CONFIG_PARAMETERS and GIT_CONFIG_COUNT in the environment.
inline constexpr std::array<std::string_view, 11> GIT_OUTPUT_SETTINGS{
    "log.showSignature=false", "i18n.logOutputEncoding=UTF-8",
    "core.commentChar=#",      "trailer.separators=:",
    "color.ui=false",          "log.decorate=false",
    "core.quotePath=true",     "log.showRoot=true",
    "diff.relative=false",     "diff.orderFile=/dev/null",
    "diff.renames=true",
};

// "git", the settings above, then `args`.
std::vector<std::string> git_command(const std::vector<std::string>& args);

}  // namespace torvan_precommit::util
