/*
 * Turns the live CLI11 parser tree into a plain tree of command descriptions. A recursive walk
 * copies names, help, options and positionals at each level, deriving the kind of a value from the
 * checks attached to it, then descends into the named sub-commands with the path extended by one
 * word. The finished tree can be flattened into a list of pointers, which stay valid only while
 * the root lives and its sub-command vectors are unchanged.
 */
#include "torvan_precommit/cli/app/command_spec.hpp"

#include "torvan_precommit/cli/app/command_words.hpp"
#include "torvan_precommit/host/help_formatter.hpp"

namespace torvan_precommit::cli {

namespace {

// "{a,b,c}", as CLI11 describes an IsMember check, split into its members.
std::vector<std::string> set_members(const std::string& description) {
    // An empty result means the text is not a set. "{a,b}" gives "a" and "b": a comma closes a
    // member, and the last one is added after the loop because no comma follows it.
    std::vector<std::string> members;
    if (description.size() < 2 || description.front() != '{' || description.back() != '}') {
        return members;
    }
    std::string member;
    for (std::size_t i = 1; i + 1 < description.size(); ++i) {
        if (description[i] == ',') {
            members.push_back(member);
            member.clear();
        } else {
            member += description[i];
        }
    }
    members.push_back(member);
    return members;
}

// Reads the kind of value from the option's checks and transforms, so that the
// choices are the very list the parser accepts.
void read_value_kind(CLI::Option& option, ValueKind& kind, std::vector<std::string>& choices) {
    // The loop has no bound because CLI11 signals the end by throwing OptionNotFound for an index
    // past the last validator. If no description matches, `kind` and `choices` keep the values the
    // caller passed in.
    for (int i = 0;; ++i) {
        const CLI::Validator* validator = nullptr;
        try {
            validator = option.get_validator(i);
        } catch (const CLI::OptionNotFound&) {
            break;
        }
        const std::string description = validator->get_description();
        // A set of choices ends the search and overrides a DIR or FILE seen earlier, while those
        // two let the loop go on, so a later check can still replace them.
        if (std::vector<std::string> members = set_members(description); !members.empty()) {
            kind = ValueKind::choice;
            choices = std::move(members);
            return;
        }
        if (description == "DIR") {
            kind = ValueKind::folder;
        } else if (description == "FILE") {
            kind = ValueKind::file;
        }
    }
}

// Without a newline, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

CommandSpec describe(CLI::App& app, const std::vector<std::string>& path) {
    CommandSpec spec;
    spec.path = path;
    spec.name = app.get_name();
    spec.description = app.get_description();
    spec.summary = first_line(spec.description);
    for (CLI::Option* option : app.get_options()) {
        // An option declared with both a positional name and dashed names is recorded as a
        // positional only, because of the `continue` below.
        if (option->get_positional()) {
            PositionalSpec positional;
            positional.name = option->get_name(true);
            positional.required = option->get_required();
            positional.repeats = option->get_items_expected_max() > 1;
            positional.help = option->get_description();
            read_value_kind(*option, positional.kind, positional.choices);
            // The name decides only when the checks left the kind at text, so a COMMIT limited to
            // a set of choices stays a choice.
            if (positional.kind == ValueKind::text &&
                (positional.name == "COMMIT" || positional.name == "REVISION")) {
                positional.kind = ValueKind::revision;
            } else if (positional.kind == ValueKind::text && positional.name == "COMMAND") {
                positional.kind = ValueKind::command;
            }
            spec.positionals.push_back(std::move(positional));
            continue;
        }
        OptionSpec spec_option;
        spec_option.short_names = option->get_snames();
        for (std::string& name : spec_option.short_names) {
            name.insert(0, "-");
        }
        spec_option.long_names = option->get_lnames();
        for (std::string& name : spec_option.long_names) {
            name.insert(0, "--");
        }
        spec_option.takes_value = option->get_items_expected_max() > 0;  // flags expect none
        spec_option.help = option->get_description();
        if (spec_option.takes_value) {
            spec_option.value_name = host::value_name(*option);
            spec_option.default_value = option->get_default_str();
            spec_option.notes = host::value_notes(*option);
            read_value_kind(*option, spec_option.kind, spec_option.choices);
        }
        spec.options.push_back(std::move(spec_option));
    }
    for (CLI::App* sub : named_subcommands(app)) {
        // Each child gets its own copy of the path, so siblings do not see each other's words. The
        // root's path is empty: its own name is never part of it.
        std::vector<std::string> sub_path = path;
        sub_path.push_back(sub->get_name());
        spec.subcommands.push_back(describe(*sub, sub_path));
    }
    return spec;
}

void collect(const CommandSpec& command, std::vector<const CommandSpec*>& out) {
    // Parents come before their children, and siblings keep the order of the tree.
    out.push_back(&command);
    for (const CommandSpec& sub : command.subcommands) {
        collect(sub, out);
    }
}

}  // namespace

CommandSpec describe_command_line(CLI::App& app) {
    return describe(app, {});
}

std::vector<const CommandSpec*> all_commands(const CommandSpec& root) {
    std::vector<const CommandSpec*> out;
    collect(root, out);
    return out;
}

std::string joined_path(const CommandSpec& command) {
    std::string out;
    for (const std::string& word : command.path) {
        // The space goes in front of every word but the first: {"agent", "report"} gives "agent
        // report", and the root gives an empty string.
        out += out.empty() ? word : " " + word;
    }
    return out;
}

}  // namespace torvan_precommit::cli
