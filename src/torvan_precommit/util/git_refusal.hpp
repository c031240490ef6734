// What to tell the user when git will not work in a folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::util {

// The one message for a folder that no git repository holds.
std::string not_a_repository_message(const std::filesystem::path& folder);

// The lines that explain why git, run in `folder`, refused it (`exit_status`
// non-zero, `err` its standard error): the message above when git says that no
// repository holds the folder; else git's own reason (a repository it will not
// trust, a broken GIT_DIR or .git file, a repository format it does not know)
// followed by git's hints, such as the safe.directory command to trust it.
std::vector<std::string> git_refusal(const std::filesystem::path& folder, int exit_status,
                                     std::string_view err);

}  // namespace torvan_precommit::util
