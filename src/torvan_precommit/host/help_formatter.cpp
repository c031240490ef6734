#include "torvan_precommit/host/help_formatter.hpp"

#include <sstream>

namespace torvan_precommit::host {

namespace {

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

void list_commands(std::ostringstream& out, const CLI::App* app, const std::string& prefix,
                   std::size_t column_width) {
    for (const CLI::App* sub : app->get_subcommands({})) {
        if (sub->get_name().empty()) {
            continue;
        }
        const std::string path = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
        CLI::detail::format_help(out, path, first_line(sub->get_description()), column_width);
        list_commands(out, sub, path, column_width);
    }
}

}  // namespace

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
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

}  // namespace torvan_precommit::host
