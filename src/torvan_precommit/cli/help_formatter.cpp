/*
 * Shortens a sub-command's listing to the first line of its description and adds a newline after a
 * non-empty application description.
 */
#include "torvan_precommit/cli/help_formatter.hpp"

#include <sstream>

namespace torvan_precommit::cli {

std::string HelpFormatter::make_subcommand(const CLI::App* sub) const {
    const std::string& description = sub->get_description();
    std::ostringstream out;
    // Without a newline, find gives npos and substr keeps the whole text.
    CLI::detail::format_help(out, sub->get_display_name(true),
                             description.substr(0, description.find('\n')), column_width_);
    return out.str();
}

std::string HelpFormatter::make_description(const CLI::App* app) const {
    std::string description = CLI::Formatter::make_description(app);
    return description.empty() ? description : description + "\n";
}

}  // namespace torvan_precommit::cli
