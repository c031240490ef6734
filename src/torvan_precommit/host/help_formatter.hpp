// Help pages whose long descriptions print line for line.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace torvan_precommit::host {

// CLI11 prints an app's own description as written, but lists subcommands with
// their whole description, indenting every further line. This formatter lists
// a subcommand by the first line of its description only, so a multi-line help
// text (an Examples block, say) appears in full on the command's own page,
// followed by an empty line that sets it off from the usage line. The root's
// page lists every command of the tree by its path ("findings list"), so one
// page shows all there is.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_description(const CLI::App* app) const override;
};

}  // namespace torvan_precommit::host
