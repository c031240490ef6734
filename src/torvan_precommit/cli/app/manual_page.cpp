#include "torvan_precommit/cli/app/manual_page.hpp"

#include "torvan_precommit/cli/app/about.hpp"
#include "torvan_precommit/util/version.hpp"

#include <cctype>

namespace torvan_precommit::cli {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string bold(std::string_view text) {
    return "\\fB" + detail::roff_text(text) + "\\fR";
}

std::string italic(std::string_view text) {
    return "\\fI" + detail::roff_text(text) + "\\fR";
}

std::string value_name(const OptionSpec& option) {
    return option.value_name.empty() ? std::string("VALUE") : option.value_name;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const std::string& word : words) {
        out += out.empty() ? word : std::string(separator) + word;
    }
    return out;
}

// A description as written: paragraphs as text, indented lines (examples)
// kept line for line.
void description_block(std::string& out, std::string_view text) {
    bool literal = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        const bool indented = !line.empty() && line.front() == ' ';
        if (indented && !literal) {
            out += ".nf\n";
            literal = true;
        } else if (!indented && literal) {
            out += ".fi\n";
            literal = false;
        }
        out += line.empty() ? ".PP\n" : detail::roff_text(line) + "\n";
        start = end + 1;
    }
    if (literal) {
        out += ".fi\n";
    }
}

std::string synopsis(const CommandSpec& root, const CommandSpec& command) {
    std::string out = bold(root.name);
    for (const std::string& word : command.path) {
        out += " " + bold(word);
    }
    if (!command.options.empty()) {
        out += " [" + italic("OPTIONS") + "]";
    }
    for (const PositionalSpec& positional : command.positionals) {
        const std::string name = italic(positional.name) + (positional.repeats ? "..." : "");
        out += positional.required ? " " + name : " [" + name + "]";
    }
    if (!command.subcommands.empty()) {
        out += " " + italic("COMMAND");
    }
    return out;
}

void option_entries(std::string& out, const CommandSpec& command) {
    for (const OptionSpec& option : command.options) {
        std::vector<std::string> names;
        for (const std::string& name : option.short_names) {
            names.push_back(bold(name));
        }
        for (const std::string& name : option.long_names) {
            names.push_back(bold(name));
        }
        out += ".TP\n" + joined(names, ", ");
        if (option.takes_value) {
            out += " " + italic(value_name(option));
        }
        out += "\n" + detail::roff_text(option.help) + "\n";
        if (!option.notes.empty()) {
            out += detail::roff_text(option.notes) + "\n";
        }
    }
    for (const PositionalSpec& positional : command.positionals) {
        out += ".TP\n" + italic(positional.name) + "\n";
        out += positional.help.empty()
                   ? std::string(positional.required ? "Required." : "Optional.")
                   : detail::roff_text(positional.help);
        out += "\n";
        if (!positional.choices.empty()) {
            out += "One of: " + detail::roff_text(joined(positional.choices, ", ")) + ".\n";
        }
    }
}

void entry_list(std::string& out, std::string_view heading, std::span<const AboutEntry> entries,
                bool names_bold) {
    out += ".SH " + std::string(heading) + "\n";
    for (const AboutEntry& entry : entries) {
        out += ".TP\n" + (names_bold ? bold(entry.name) : detail::roff_text(entry.name)) + "\n" +
               detail::roff_text(entry.text) + "\n";
    }
}

}  // namespace

namespace detail {

std::string roff_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\e";
                break;
            case '-':
                out += "\\-";
                break;
            default:
                out += c;
        }
    }
    // "\u2014" (em dash) by its roff name, for pages read without UTF-8 input.
    for (std::size_t at = out.find("\u2014"); at != std::string::npos; at = out.find("\u2014")) {
        out.replace(at, std::string_view("\u2014").size(), "\\(em");
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

}  // namespace detail

std::string manual_page(const CommandSpec& root) {
    std::string out;
    out += ".\\\" Generated from the command line of " + root.name + "; do not edit.\n";
    out += ".TH " + upper(root.name) + " 1 \"\" \"" + root.name + " " + std::string(util::VERSION) +
           "\" \"User Commands\"\n";
    out += ".SH NAME\n" + root.name + " \\- " + detail::roff_text(root.summary) + "\n";
    out += ".SH SYNOPSIS\n" + synopsis(root, root) + " ...\n";
    out += ".SH DESCRIPTION\n";
    description_block(out, root.description);
    out +=
        ".PP\nData goes to standard output and messages to standard error. Every command "
        "takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR; \\fB" +
        root.name + " help \\fR\\fICOMMAND\\fR... prints the same page.\n";
    out += ".SH OPTIONS\n";
    option_entries(out, root);
    out += ".SH COMMANDS\n";
    for (const CommandSpec* command : all_commands(root)) {
        if (command == &root) {
            continue;
        }
        out += ".SS \"" + root.name + " " + detail::roff_text(joined_path(*command)) + "\"\n";
        out += synopsis(root, *command) + "\n.PP\n";
        description_block(out, command->description);
        if (!command->options.empty() || !command->positionals.empty()) {
            out += ".PP\n";
            option_entries(out, *command);
        }
    }
    entry_list(out, "ENVIRONMENT", environment_entries(), true);
    entry_list(out, "FILES", file_entries(), false);
    entry_list(out, "EXIT STATUS", exit_status_entries(), true);
    out += ".SH EXAMPLES\n";
    for (const AboutEntry& example : example_entries()) {
        out += ".TP\n.B " + detail::roff_text(example.name) + "\n" +
               detail::roff_text(example.text) + "\n";
    }
    for (const AboutEntry& example : report_example_entries()) {
        // The help page's comment, as a sentence.
        std::string text(example.text);
        text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
        out +=
            ".TP\n.B " + detail::roff_text(example.name) + "\n" + detail::roff_text(text) + ".\n";
    }
    out += ".SH SEE ALSO\n.BR git (1)\n.PP\n" +
           detail::roff_text(
               "share/doc/torvan/record.md below the installation prefix "
               "(/usr/share/doc/torvan/record.md from the Debian package, "
               "/usr/local/share/doc/torvan/record.md from make install): every "
               "member of the telemetry record and of the findings output, what "
               "it means, where it comes from, its unit and what null means.") +
           "\n";
    return out;
}

}  // namespace torvan_precommit::cli
