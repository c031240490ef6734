// Help pages whose long descriptions print line for line, and options shown
// with plain value names instead of the parser's type tags.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace torvan_precommit::host {

// CLI11 prints an app's own description as written, but lists subcommands with
// their whole description, indenting every further line. This formatter lists
// a subcommand by the first line of its description only, so a multi-line help
// text (an Examples block, say) appears in full on the command's own page,
// followed by an empty line that sets it off from the usage line. The root's
// page lists every command of the tree by its path ("findings list"), so one
// page shows all there is. Options show the value name of `value_name` and,
// after their help text, the default, the range and the choices in words.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
    std::string make_option_desc(const CLI::Option* opt) const override;
};

// The choices of an option's IsMember check or transform, in the order the
// parser lists them; empty when it has none.
std::vector<std::string> option_choices(const CLI::Option& option);

// What stands for an option's value in help and the manual page: DIR or FILE
// for an existing folder or file, the choices joined by "|" when they are
// short, N for a number, a name the option gave itself ("DATE"), else its long
// name in capitals ("--source" gives SOURCE). Empty for a flag.
std::string value_name(const CLI::Option& option);

// The sentences that follow an option's help text: "Default: 30d.", "From 1
// to 256." and "One of: ..." when the value name does not already show the
// choices. Empty when there is nothing to add.
std::string value_notes(const CLI::Option& option);

}  // namespace torvan_precommit::host
