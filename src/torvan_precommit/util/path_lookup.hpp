// Finding the program a child runs, without ever picking one from the current folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

// The absolute path of `program` on PATH, skipping empty and relative entries
// (so nothing inside the current folder is ever picked), or nullopt.
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// `program` itself when it holds a "/", else its place on PATH (see find_on_path).
std::optional<std::string> resolve_program(std::string_view program);

}  // namespace torvan_precommit::util
