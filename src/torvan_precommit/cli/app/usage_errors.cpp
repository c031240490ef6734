/*
 * Turns a CLI11 parse error into two printable lines: what went wrong, and which help page to
 * read. failed_command follows the parsed flags down from the root to the command in question, and
 * reworded matches the error's text against known message shapes, looking up the option's choices
 * or value name from that command. The flags and leftover words are read from the tree itself, so
 * the root has to be the one whose parse failed, still in the state that parse left it in.
 */
#include "torvan_precommit/cli/app/usage_errors.hpp"

#include "torvan_precommit/cli/app/command_words.hpp"
#include "torvan_precommit/host/help_formatter.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <regex>

namespace torvan_precommit::cli {

namespace {

// The deepest command the parser entered, and its words ("torvan agent report").
std::pair<CLI::App*, std::string> failed_command(CLI::App& root) {
    CLI::App* app = &root;
    std::string path = root.get_name();
    // Each pass goes down one level, to the first parsed sub-command, and the loop ends at a level
    // that has none: torvan, then agent, then report.
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (CLI::App* sub : named_subcommands(*app)) {
            if (sub->parsed()) {
                app = sub;
                path += " " + sub->get_name();
                deeper = true;
                break;
            }
        }
    }
    return {app, path};
}

// The option `name` of `app` or of a command above it (-v is the root's).
const CLI::Option* find_option(const CLI::App* app, const std::string& name) {
    // The nearest command wins when a parent has an option of the same name.
    for (; app != nullptr; app = app->get_parent()) {
        if (const CLI::Option* option = app->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

// "a, b or c".
std::string either(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Testing i == 0 first keeps a single word free of a leading " or ". Three words a, b, c
        // get "", ", " and " or ", giving "a, b or c".
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return out;
}

std::string quoted(const std::string& word) {
    return util::quoted_literal(word);
}

// What `error` says, reworded when its text has a shape the parser gives
// (its error kinds do not always carry their own name); the parser's own text,
// escaped, otherwise.
std::string reworded(const CLI::App* app, const CLI::ParseError& error) {
    // A named copy, because the match results point into this string and are read after
    // regex_match returns.
    const std::string text = error.what();
    std::smatch match;
    const auto choices_of = [app](const std::string& name) {
        const CLI::Option* option = find_option(app, name);
        // An unknown option gives an empty list, which makes the callers below use another
        // wording.
        return option == nullptr ? std::vector<std::string>{} : host::option_choices(*option);
    };
    // "--format: 1 required TEXT missing" captures "--format". regex_match needs the whole text to
    // fit, so a message with anything extra goes on to the next shape.
    if (std::regex_match(text, match, std::regex(R"(^(\S+): \d+ required .* missing$)"))) {
        const std::string name = match[1];
        if (const auto choices = choices_of(name); !choices.empty()) {
            return name + " needs a value: " + either(choices) + ".";
        }
        const CLI::Option* option = find_option(app, name);
        const std::string value = option == nullptr ? std::string() : host::value_name(*option);
        return name + " needs a value" + (value.empty() ? "" : " (" + value + ")") + ".";
    }
    if (std::regex_match(text, match, std::regex(R"(^(\S+): (.*) not in \{.*\}$)"))) {
        const std::string name = match[1];
        // Without known choices there is nothing to list, so the error falls through, in the end
        // to the parser's own text.
        if (const auto choices = choices_of(name); !choices.empty()) {
            return name + " takes " + either(choices) + ", not " + quoted(match[2]) + ".";
        }
    }
    // "--limit: Value 0 not in range 1 to 100" captures the option, 0, 1 and 100 in that order;
    // the message puts the bounds before the value.
    if (std::regex_match(text, match,
                         std::regex(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)"))) {
        return std::string(match[1]) + " takes a whole number from " + std::string(match[3]) +
               " to " + std::string(match[4]) + ", not " + quoted(match[2]) + ".";
    }
    if (std::regex_match(text, match, std::regex(R"(^(\S+): '(.*)' is not a valid integer$)"))) {
        return std::string(match[1]) + " takes a whole number, not " + quoted(match[2]) + ".";
    }
    if (std::regex_match(text, match, std::regex(R"(^(\S+): Directory does not exist: (.*)$)"))) {
        return std::string(match[1]) + " names no folder: " + quoted(match[2]) + ".";
    }
    // The text after the colon already reads as a predicate, so dropping the colon makes the
    // sentence: "--since: must be a date" becomes "--since must be a date."
    if (std::regex_match(text, match, std::regex(R"(^(\S+): (must .*)$)"))) {
        return std::string(match[1]) + " " + std::string(match[2]) + ".";
    }
    // This shape comes from a flag that was given a value, as in "--json=maybe".
    if (std::regex_match(text, match, std::regex(R"(^Could not convert: (\S+) = (.*)$)"))) {
        return std::string(match[1]) + " takes no value, not " + quoted(match[2]) + ".";
    }
    if (std::regex_match(text, match, std::regex(R"(^(\S+) excludes (\S+)$)"))) {
        return std::string(match[2]) + " and " + std::string(match[1]) +
               " cannot be given together: give one.";
    }
    if (std::regex_match(text, match, std::regex(R"(^(\S+) is required$)"))) {
        return std::string(match[1]) + " is missing: the command needs it.";
    }
    // The command's own list keeps the words apart and in order; when it is
    // empty (more words than the positionals take), the text joins them with
    // spaces, last first.
    if (std::regex_match(
            text, match,
            std::regex(R"(^The following arguments? (?:was|were) not expected: (.*)$)"))) {
        std::vector<std::string> words = app->remaining();
        if (words.empty()) {
            const std::string joined = match[1];
            // For "y x", "y" is cut at 0 to 1 and "x" at 2 to 3; inserting at the front gives x,
            // y. start then becomes 4, past the size of 3, and the loop ends.
            for (std::size_t start = 0; start <= joined.size();) {
                const auto end = std::min(joined.find(' ', start), joined.size());
                words.insert(words.begin(), joined.substr(start, end - start));
                start = end + 1;
            }
        }
        std::string shown;
        for (const std::string& word : words) {
            shown += (shown.empty() ? "" : " ") + quoted(word);
        }
        return "not expected here: " + shown + ".";
    }
    // Known shapes can end here too: "." in these patterns does not match a line break, so a value
    // that holds one is shown in the parser's text, escaped.
    return util::escape_controls(text);
}

}  // namespace

std::vector<std::string> usage_error_lines(CLI::App& root, const CLI::ParseError& error) {
    const auto [app, path] = failed_command(root);
    // The path is that of the deepest command entered, so an error in "torvan agent report" points
    // to that command's help and not to the root's.
    return {reworded(app, error), "Run '" + path + " --help' for more information."};
}

}  // namespace torvan_precommit::cli
