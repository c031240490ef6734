/*
 * Walks the words of a command line down the CLI11 tree before any parsing and reports where they
 * stop making sense. `walk` keeps the current command and its full name, moves down at command
 * words and steps over options and their values. `find_unknown_command` and `find_missing_command`
 * are two readings of that one result, while `find_command` follows a path of command names
 * without looking at options. A failed word goes through `detail::nearest_name` for a suggestion,
 * and the `describe` functions and `next_step` turn the outcome into text.
 */
#include "torvan_precommit/cli/app/command_words.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <numeric>

namespace torvan_precommit::cli {

namespace {

// `nearest_name` starts its search one above this limit and asks for a strictly smaller distance,
// so 2 is still accepted and 3 is not.
constexpr std::size_t MAX_SUGGESTION_DISTANCE = 2;

// Matching goes through `check_name`, so CLI11's own rules such as aliases or ignored case apply.
// The typed word may thus differ from the registered name, which is why callers extend the full
// name with `get_name()`.
CLI::App* named_child(CLI::App& app, std::string_view name) {
    for (CLI::App* sub : named_subcommands(app)) {
        if (sub->check_name(std::string(name))) {
            return sub;
        }
    }
    return nullptr;
}

// The long names ("format") of the options of `app` and of the commands above
// it, whose options a sub-command accepts too.
std::vector<std::string> long_option_names(const CLI::App& app) {
    std::vector<std::string> names;
    // Starts at `app` and climbs, so the command's own names come first in the list;
    // `nearest_name` keeps the first of equally near names, so a tie goes to the closer command.
    for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
        for (const CLI::Option* option : at->get_options()) {
            if (!option->get_positional()) {
                const auto& lnames = option->get_lnames();
                names.insert(names.end(), lnames.begin(), lnames.end());
            }
        }
    }
    return names;
}

// Looks for a near sibling command first and tries option names only when no command is close
// enough.
UnknownCommand unknown_word(CLI::App& parent, const std::string& parent_name,
                            const std::string& word) {
    std::vector<std::string> names;
    for (const CLI::App* sub : named_subcommands(parent)) {
        names.push_back(sub->get_name());
    }
    std::optional<std::string> suggestion = detail::nearest_name(word, names);
    if (!suggestion) {
        // "torvan version": the word is close to an option, not a command.
        if (auto option = detail::nearest_name(word, long_option_names(parent))) {
            suggestion = "--" + *option;
        }
    }
    // The last field stays false even when the suggestion is an option: the word itself stood
    // where a command was expected, and `describe` words the message by that.
    return {word, parent_name, suggestion, false};
}

// The option `name` ("--repo", "-r") of `app` or of a command above it.
const CLI::Option* find_option(const CLI::App& app, const std::string& name) {
    // `name` keeps its dashes here, unlike the names from `long_option_names`. The nearest command
    // that has the option wins.
    for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
        if (const CLI::Option* option = at->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

// A plain flag consumes no word, so one of the two maxima is zero and the walk must not skip what
// follows it.
bool takes_value(const CLI::Option& option) {
    return option.get_type_size_max() > 0 && option.get_items_expected_max() > 0;
}

// What an option word does to the walk.
struct OptionWord {
    // When set, `walk` stops at this word and reports it.
    std::optional<UnknownCommand> unknown;
    bool value_follows = false;  // the next word is the option's value
};

// `name` is the full name of the current command, kept for the message; the option itself is in
// `word`.
OptionWord check_option_word(const CLI::App& app, const std::string& name,
                             const std::string& word) {
    if (word.rfind("--", 0) == 0) {
        const std::size_t equals = word.find('=');
        // Without "=", `equals` is npos and the whole word is kept; "--format=json" gives
        // "--format".
        const std::string option_name = word.substr(0, equals);
        const CLI::Option* option = find_option(app, option_name);
        if (option == nullptr) {
            // The dashes are cut off because CLI11 stores long names without them, and put back
            // afterwards: "--formt" is compared as "formt", one edit from "format".
            std::optional<std::string> suggestion =
                detail::nearest_name(option_name.substr(2), long_option_names(app));
            if (suggestion) {
                suggestion->insert(0, "--");
            }
            return {UnknownCommand{option_name, name, suggestion, true}, false};
        }
        // In "--format=json" the value is part of the word, so the next word must still be checked
        // in its own right.
        return {std::nullopt, equals == std::string::npos && takes_value(*option)};
    }
    // A run of short options: flags, then possibly one that takes the rest of
    // the word (or the next word) as its value.
    for (std::size_t i = 1; i < word.size(); ++i) {
        const std::string option_name{'-', word[i]};
        const CLI::Option* option = find_option(app, option_name);
        if (option == nullptr) {
            // One-letter names get no suggestion, since two different letters are just one edit
            // apart and nearly anything would count as close.
            return {UnknownCommand{option_name, name, std::nullopt, true}, false};
        }
        if (takes_value(*option)) {
            // If "-r" takes a value, "-rDIR" holds it in the rest of the word (i + 1 is 2, the
            // size is 5), while in "-vr" the letter is last and the next word is the value.
            return {std::nullopt, i + 1 == word.size()};
        }
    }
    return {};
}

// "-5" is a value (a negative number) unless a short option "-5" exists, as
// the parser takes it.
bool is_option_word(const CLI::App& app, const std::string& word) {
    // A lone "-" is treated as an ordinary word, not as an option.
    if (word.size() < 2 || word.front() != '-') {
        return false;
    }
    if (word[1] >= '0' && word[1] <= '9') {
        return find_option(app, std::string{'-', word[1]}) != nullptr;
    }
    return true;
}

bool is_help_or_version(const std::string& word) {
    return word == "-h" || word == "--help" || word == "-V" || word == "--version";
}

}  // namespace

std::string describe(const UnknownCommand& mistake) {
    // The word is shown with its control characters escaped: it may be anything.
    const std::string word = util::escape_controls(mistake.word);
    if (mistake.option) {
        std::string text = "unknown option " + word;
        if (mistake.suggestion) {
            text += "; did you mean " + *mistake.suggestion + "?";
        }
        return text;
    }
    std::string text = "unknown command \"" + word + "\" for \"" + mistake.parent + "\"";
    if (mistake.suggestion) {
        text += "; did you mean \"" + *mistake.suggestion + "\"?";
    }
    return text;
}

std::string next_step(const UnknownCommand& mistake) {
    return "Run '" + mistake.parent + " --help' for the list of " +
           (mistake.option ? "options." : "commands.");
}

std::vector<CLI::App*> named_subcommands(CLI::App& app) {
    // The filter overload is needed because the plain one returns parsed sub-commands, and here
    // nothing has been parsed yet.
    std::vector<CLI::App*> subs = app.get_subcommands([](CLI::App*) { return true; });
    std::erase_if(subs, [](const CLI::App* sub) { return sub->get_name().empty(); });
    return subs;
}

namespace {

// Where the walk ended. If `unknown` is set, `command` is the command at which that word failed.
struct Walk {
    CLI::App* command = nullptr;
    std::string full_name;
    std::optional<UnknownCommand> unknown;
    bool help_or_version = false;
};

Walk walk(CLI::App& root, const std::vector<std::string>& words) {
    Walk at{&root, root.get_name(), std::nullopt, false};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Words after "--" are plain arguments, so the command reached so far stands.
        if (word == "--") {
            break;
        }
        if (is_option_word(*at.command, word)) {
            at.help_or_version = at.help_or_version || is_help_or_version(word);
            OptionWord option = check_option_word(*at.command, at.full_name, word);
            if (option.unknown) {
                at.unknown = std::move(option.unknown);
                return at;
            }
            if (option.value_follows) {
                // Without this skip the "json" of "--format json" would be looked up as a command.
                // If the option is the last word, the index passes the end and the loop stops; a
                // lacking value is not reported here.
                ++i;
            }
            continue;
        }
        if (named_subcommands(*at.command).empty()) {
            continue;  // a leaf: the word is one of its arguments
        }
        CLI::App* sub = named_child(*at.command, word);
        if (sub == nullptr) {
            at.unknown = unknown_word(*at.command, at.full_name, word);
            return at;
        }
        at.command = sub;
        at.full_name += " " + sub->get_name();
    }
    return at;
}

}  // namespace

std::optional<UnknownCommand> find_unknown_command(CLI::App& root,
                                                   const std::vector<std::string>& words) {
    return walk(root, words).unknown;
}

std::optional<MissingCommand> find_missing_command(CLI::App& root,
                                                   const std::vector<std::string>& words) {
    const Walk at = walk(root, words);
    // An unknown word is left to `find_unknown_command`; a leaf has nothing to choose from; and a
    // group whose required minimum is 0 may run alone.
    if (at.unknown || at.help_or_version || named_subcommands(*at.command).empty() ||
        at.command->get_require_subcommand_min() == 0) {
        return std::nullopt;
    }
    return MissingCommand{at.command, at.full_name};
}

std::string describe(const MissingCommand& missing) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::size_t width = 0;
    for (const CLI::App* sub : named_subcommands(*missing.group)) {
        const std::string& description = sub->get_description();
        rows.emplace_back(sub->get_name(), description.substr(0, description.find('\n')));
        width = std::max(width, sub->get_name().size());
    }
    std::string text = "Commands of " + missing.full_name + ":\n";
    for (const auto& [name, summary] : rows) {
        // Pads names to a common column: with a longest name of 8, "list" gets 8 - 4 + 3 = 7
        // spaces and the longest gets 3. `width` is the maximum, so the subtraction can't wrap.
        text += "  " + name + std::string(width - name.size() + 3, ' ') + summary + "\n";
    }
    text += "\n" + missing.full_name + " needs one of these commands; run '" + missing.full_name +
            " COMMAND --help' for the help of one.\n";
    return text;
}

// An empty path yields the root. On failure `command` and `full_name` stay at the last word that
// matched.
CommandLookup find_command(CLI::App& root, const std::vector<std::string>& path) {
    CommandLookup lookup{&root, root.get_name(), std::nullopt};
    for (const std::string& word : path) {
        CLI::App* sub = named_child(*lookup.command, word);
        if (sub == nullptr) {
            lookup.unknown = unknown_word(*lookup.command, lookup.full_name, word);
            return lookup;
        }
        lookup.command = sub;
        lookup.full_name += " " + sub->get_name();
    }
    return lookup;
}

namespace detail {

// Keeps a single row of the distance table: before pass i, row[j] is the distance between the
// first i - 1 bytes of `a` and the first j bytes of `b`. "agnt" and "agent" give 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Saves the upper-left cell before it is overwritten; the inner loop then hands it on
        // through `above`.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = MAX_SUGGESTION_DISTANCE + 1;
    for (const std::string& candidate : candidates) {
        std::size_t distance = edit_distance(word, candidate);
        // A prefix counts as one edit: "comp" is 6 edits from "completion" but is still suggested.
        // The empty word is excluded because it begins every candidate. `min` leaves an exact
        // match at 0.
        if (!word.empty() && candidate.rfind(word, 0) == 0) {
            distance = std::min<std::size_t>(distance, 1);  // a prefix is close
        }
        // The strict comparison is what lets the first of several equal candidates win.
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace detail

}  // namespace torvan_precommit::cli
