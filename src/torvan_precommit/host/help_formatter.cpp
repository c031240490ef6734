/*
 * Builds help text from CLI11's app and option objects, putting value names and short sentences in
 * place of the parser's type tags. An option's type name is the source for its checks: it is split
 * at the colons, and the pieces are read as a folder or file marker, a choice list or a range. The
 * value name and the notes draw on the same pieces and share one length test, so choices shown as
 * the value name are not repeated in the notes. The formatter's overrides combine these with
 * CLI11's own output and keep no state between calls.
 */
#include "torvan_precommit/host/help_formatter.hpp"

#include <array>
#include <cctype>
#include <sstream>
#include <string_view>

namespace torvan_precommit::host {

namespace {

// Choices joined by "|" up to this length stand for the value; longer lists
// get a word for the value and are listed after the help text.
constexpr std::size_t SHORT_CHOICES = 24;

// The parser's own names of value types, which say nothing to a user.
constexpr std::array<std::string_view, 3> TEXT_TYPES{"TEXT", "ENUM", "BOOLEAN"};
constexpr std::array<std::string_view, 4> NUMBER_TYPES{"INT", "UINT", "FLOAT", "NUMBER"};

// Without a line break find gives npos and substr then takes the whole text, so one-line and empty
// descriptions need no case of their own.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (const std::string_view candidate : words) {
        if (word == candidate) {
            return true;
        }
    }
    return false;
}

// Walks the tree depth first, so a command is followed at once by its own sub-commands: "list"
// below "findings" prints as "findings list" right after "findings".
void list_commands(std::ostringstream& out, const CLI::App* app, const std::string& prefix,
                   std::size_t column_width) {
    // The empty filter asks for all subcommands; without an argument CLI11 returns only those that
    // were parsed from the command line.
    for (const CLI::App* sub : app->get_subcommands({})) {
        // CLI11 keeps option groups as nameless subcommands. They are not commands, and skipping
        // one also skips whatever hangs below it.
        if (sub->get_name().empty()) {
            continue;
        }
        const std::string path = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
        CLI::detail::format_help(out, path, first_line(sub->get_description()), column_width);
        list_commands(out, sub, path, column_width);
    }
}

// The descriptions of the option's checks, in order ("DIR", "{a,b}", "INT in
// [1 - 256]"), read from its type name, where CLI11 appends each after a ":"
// (a ":" inside a choice list's braces is part of the list).
std::vector<std::string> check_descriptions(const CLI::Option& option) {
    const std::string full = option.get_type_name();
    std::vector<std::string> out;
    // For "TEXT:{a:b,c}:INT in [1 - 9]" the scan starts after the first colon, keeps the colon
    // inside the braces and yields "{a:b,c}" and "INT in [1 - 9]".
    std::size_t depth = 0;
    std::size_t start = full.find(':');
    if (start == std::string::npos) {
        return out;
    }
    std::string current;
    for (std::size_t i = start + 1; i < full.size(); ++i) {
        const char c = full[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}' && depth > 0) {
            // Done only while a brace is open: the unsigned depth would wrap below zero, and no
            // later colon would split.
            --depth;
        } else if (c == ':' && depth == 0) {
            out.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    out.push_back(current);
    return out;
}

// "{a,b,c}", as CLI11 describes an IsMember check, split into its members.
std::vector<std::string> set_members(const std::string& description) {
    std::vector<std::string> members;
    // The size test comes first because front() and back() need a non-empty string.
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

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) {
            out += separator;
        }
        out += word;
    }
    return out;
}

// "low|medium|high|critical" has exactly 24 characters and still counts as short; one more would
// move the list into the notes.
bool short_choices(const std::vector<std::string>& choices) {
    return !choices.empty() && joined(choices, "|").size() <= SHORT_CHOICES;
}

// "1 to 256" from a range check's "INT in [1 - 256]"; empty for other checks.
std::string range_words(const std::string& description) {
    // In "INT in [1 - 256]" open is 3, so low is 8; dash is 9, and the upper bound runs from 12 up
    // to the closing bracket. The dash is searched with its spaces, so the sign of a negative
    // bound is not taken for it. If open is npos, the second search also gives npos.
    const std::size_t open = description.find(" in [");
    const std::size_t dash = description.find(" - ", open);
    if (open == std::string::npos || dash == std::string::npos || description.back() != ']') {
        return {};
    }
    const std::size_t low = open + 5;
    return description.substr(low, dash - low) + " to " +
           description.substr(dash + 3, description.size() - 1 - (dash + 3));
}

// The type name the option was given, without the checks CLI11 appends.
std::string own_type_name(const CLI::Option& option) {
    const std::string full = option.get_type_name();
    return full.substr(0, full.find(':'));
}

}  // namespace

// The first check that reads as a choice list wins; later lists are ignored.
std::vector<std::string> option_choices(const CLI::Option& option) {
    for (const std::string& description : check_descriptions(option)) {
        if (std::vector<std::string> members = set_members(description); !members.empty()) {
            return members;
        }
    }
    return {};
}

std::string value_name(const CLI::Option& option) {
    if (option.get_items_expected_max() == 0) {  // a flag
        return {};
    }
    const std::vector<std::string> checks = check_descriptions(option);
    // Looked for before the choices, so a folder or file check decides the name wherever it stands
    // among the checks.
    for (const std::string& check : checks) {
        if (check == "DIR" || check == "FILE") {
            return check;
        }
    }
    // A list that is too long falls through to the type or the option's own name, and value_notes
    // spells it out.
    if (const std::vector<std::string> choices = option_choices(option); short_choices(choices)) {
        return joined(choices, "|");
    }
    std::string type = own_type_name(option);
    if (one_of(type, NUMBER_TYPES)) {
        return "N";
    }
    if (!type.empty() && !one_of(type, TEXT_TYPES)) {
        return type;
    }
    // Long names are stored without their dashes, so "--api-url" gives API_URL. Without a long
    // name the positional name is used, and VALUE stands in when that is empty too.
    std::string name =
        option.get_lnames().empty() ? option.get_name(true, false) : option.get_lnames().front();
    // The cast matters because toupper is undefined for negative char values, which bytes outside
    // ASCII can have.
    for (char& c : name) {
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name.empty() ? std::string("VALUE") : name;
}

std::string value_notes(const CLI::Option& option) {
    if (option.get_items_expected_max() == 0 || option.get_positional()) {
        return {};
    }
    // A default of 30 and a range check of 1 to 256 give "Default: 30. From 1 to 256."
    std::vector<std::string> notes;
    if (const std::string value = option.get_default_str(); !value.empty()) {
        notes.push_back("Default: " + value + ".");
    }
    for (const std::string& check : check_descriptions(option)) {
        if (const std::string range = range_words(check); !range.empty()) {
            notes.push_back("From " + range + ".");
        }
    }
    if (const std::vector<std::string> choices = option_choices(option);
        !choices.empty() && !short_choices(choices)) {
        notes.push_back("One of: " + joined(choices, ", ") + ".");
    }
    return joined(notes, " ");
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
    // Only the root's ordinary page gets the flat list. A subcommand's page keeps CLI11's layout,
    // which calls make_subcommand for its children.
    if (app->get_parent() != nullptr || mode == CLI::AppFormatMode::All) {
        return CLI::Formatter::make_subcommands(app, mode);
    }
    std::ostringstream out;
    out << "\nCommands:\n";
    list_commands(out, app, "", column_width_);
    return out.str();
}

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    const std::string& description = sub->get_description();
    std::ostringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), first_line(description),
                             column_width_);
    return out.str();
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    std::string description = CLI::Formatter::make_description(app);
    return description.empty() ? description : description + "\n";
}

std::string HelpFormatter::make_option_opts(const CLI::Option* opt) const {
    if (!opt->get_option_text().empty()) {
        return " " + opt->get_option_text();
    }
    // CLI11 marks an option without an upper limit by this value, so one that takes a fixed count,
    // such as three, gets no dots.
    const bool repeats = opt->get_expected_max() == CLI::detail::expected_max_vector_size;
    // A positional already appears under its own name, so only the repeat mark is added.
    if (opt->get_positional()) {
        return repeats ? "..." : "";
    }
    const std::string name = value_name(*opt);
    if (name.empty()) {
        return {};
    }
    return " " + name + (repeats ? " ..." : "");
}

std::string HelpFormatter::make_option_desc(const CLI::Option* opt) const {
    std::string description = opt->get_description();
    const std::string notes = value_notes(*opt);
    if (!notes.empty()) {
        description += description.empty() ? notes : " " + notes;
    }
    return description;
}

}  // namespace torvan_precommit::host
