// The repositories a command reads: `--repo DIR` given once or more, and
// `--repos FILE` (one folder a line; `-` reads standard input).
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

struct RepositoryList {
    // Each folder once (the first time it is named), in the order given; "."
    // when neither option names one.
    std::vector<std::filesystem::path> folders;
    // Given as a list (`--repos`, or `--repo` more than once): the output then
    // names each commit's repository, even when the list holds one folder.
    bool as_list = false;
    // A usage error (exit status 2) when not empty; the folders are then empty.
    std::string error;
};

// The folders of `--repo` (each value, in order) and then of the `--repos`
// file, when one is given. In the file a line holds one folder, blank lines
// and lines whose first character beyond blanks is `#` are passed over, blanks
// around a folder and a carriage return before the line break are dropped, and
// a relative folder is taken from the file's own folder (from the current
// folder for standard input). `standard_input` is read for `-` only. Every
// folder must exist.
RepositoryList read_repository_list(const std::vector<std::string>& repo_options,
                                    const std::optional<std::string>& repos_file,
                                    std::istream& standard_input);

}  // namespace torvan_precommit::cli
