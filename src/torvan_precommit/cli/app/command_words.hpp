// Finds the command words and options of a command line in the CLI11 tree
// before parsing, so that a mistyped command or option is named as such (with
// the nearest known name) instead of being reported as a missing subcommand or
// an unexpected argument.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::cli {

// A word that is not a command where a command was expected, or an option
// that the command (and the commands around it) does not have.
struct UnknownCommand {
    std::string word;
    std::string parent;                     // "torvan" or "torvan agent"
    std::optional<std::string> suggestion;  // the nearest sibling name, if close
    bool option = false;                    // `word` is an option ("--formt", "-x")
};

// unknown command "agnt" for "torvan"; did you mean "agent"?
// unknown option --formt; did you mean --format?
std::string describe(const UnknownCommand& mistake);

// The line after the description: where the list of commands or options is.
std::string next_step(const UnknownCommand& mistake);

// The named sub-commands of `app` (nameless option groups left out).
std::vector<CLI::App*> named_subcommands(CLI::App& app);

// Walks `words` (the arguments after the program name) from `root`: each
// option must belong to the current command or one above it (their values
// are skipped), a word at a command that has sub-commands must name one of
// them, and the walk ends at "--". Returns the first word that names no
// command or option.
std::optional<UnknownCommand> find_unknown_command(CLI::App& root,
                                                   const std::vector<std::string>& words);

// The command group that `words` stop at without naming one of its commands,
// when no help or version flag is among them ("torvan agent", "torvan -v");
// null when the words reach a command that runs.
struct MissingCommand {
    CLI::App* group = nullptr;
    std::string full_name;  // "torvan agent"
};
std::optional<MissingCommand> find_missing_command(CLI::App& root,
                                                   const std::vector<std::string>& words);

// "torvan agent" run alone: its commands with their summaries, then the usage
// error, for standard error.
std::string describe(const MissingCommand& missing);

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
