// What the root help page and the manual page say about the tool as a whole:
// the environment it reads, the files it writes, its exit statuses, examples.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace torvan_precommit::cli {

// One entry of a two-column list: a name (variable, file, status, command
// line) and what it means.
struct AboutEntry {
    std::string_view name;
    std::string_view text;
};

std::span<const AboutEntry> environment_entries();
std::span<const AboutEntry> file_entries();
std::span<const AboutEntry> exit_status_entries();
std::span<const AboutEntry> example_entries();
// Five everyday uses of `agent report`, each with a short comment (lower
// case, no full stop): on its help page and in the manual.
std::span<const AboutEntry> report_example_entries();

// "Examples:" and one indented line per entry, the command then "# " and its
// text, for a help text printed line for line.
std::string examples_block(std::span<const AboutEntry> entries);

// The footer of the root help page: the four lists above under their headings.
std::string root_help_footer();

}  // namespace torvan_precommit::cli
