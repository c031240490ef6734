// A plain description of the command line, read from the CLI11 tree, for the
// completion scripts and the manual page: nothing in them is written by hand,
// so a command or option added to the tree appears in both.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace torvan_precommit::cli {

// What a value (of an option or a positional argument) completes to.
enum class ValueKind {
    text,      // anything: nothing to offer
    choice,    // one of `choices`
    folder,    // an existing folder (the option checks CLI::ExistingDirectory)
    file,      // an existing file (CLI::ExistingFile)
    revision,  // a git revision (a positional named COMMIT)
    command,   // a command path of this tool (a positional named COMMAND)
};

struct OptionSpec {
    std::vector<std::string> short_names;  // "-v"
    std::vector<std::string> long_names;   // "--verbose"
    bool takes_value = false;
    std::string value_name;  // as help shows it: "DIR", "N", "day|week|month"
    ValueKind kind = ValueKind::text;
    std::vector<std::string> choices;  // from the option's IsMember check or transform
    std::string default_value;         // as the help shows it, empty when none
    std::string notes;                 // "Default: 30d." and the like, after the help
    std::string help;
};

struct PositionalSpec {
    std::string name;
    ValueKind kind = ValueKind::text;
    std::vector<std::string> choices;
    bool required = false;
    bool repeats = false;
    std::string help;
};

struct CommandSpec {
    std::vector<std::string> path;  // {} for the root, {"findings", "list"}
    std::string name;               // "torvan", "list"
    std::string summary;            // the first line of the description
    std::string description;        // the whole description, as written
    std::vector<OptionSpec> options;
    std::vector<PositionalSpec> positionals;
    std::vector<CommandSpec> subcommands;
};

// The tree below `app` (its own name as the root's name).
CommandSpec describe_command_line(CLI::App& app);

// Every command of the tree, the root first, parents before their children.
std::vector<const CommandSpec*> all_commands(const CommandSpec& root);

// "findings list" (empty for the root).
std::string joined_path(const CommandSpec& command);

}  // namespace torvan_precommit::cli
