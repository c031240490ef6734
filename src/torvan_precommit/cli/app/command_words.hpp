// Finds the command words of a command line in the CLI11 tree before parsing,
// so that a mistyped command is named as such (with the nearest known name)
// instead of being reported as a missing subcommand.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::cli {

// A word that is not a command where a command was expected.
struct UnknownCommand {
    std::string word;
    std::string parent;                     // "torvan" or "torvan agent"
    std::optional<std::string> suggestion;  // the nearest sibling name, if close
};

// unknown command "agnt" for "torvan"; did you mean "agent"?
std::string describe(const UnknownCommand& mistake);

// The named sub-commands of `app` (nameless option groups left out).
std::vector<CLI::App*> named_subcommands(CLI::App& app);

// Walks `words` (the arguments after the program name) from `root`: options
// of the current command and their values are skipped, a word at a command
// that has sub-commands must name one of them, and the walk ends at a leaf
// command or "--". Returns the first word that names no command.
std::optional<UnknownCommand> find_unknown_command(CLI::App& root,
                                                   const std::vector<std::string>& words);

// Follows `path` (command names only) from `root`. Returns the command it
// names, or the first unknown word.
struct CommandLookup {
    CLI::App* command = nullptr;
    std::string full_name;  // "torvan findings list"
    std::optional<UnknownCommand> unknown;
};
CommandLookup find_command(CLI::App& root, const std::vector<std::string>& path);

namespace detail {

// Levenshtein distance of the two texts, byte by byte.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to `word`: an edit distance of at most 2, or a
// candidate that begins with the word. Ties go to the first candidate.
std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace detail

}  // namespace torvan_precommit::cli
