/*
 * Holds the fixed wording of five two-column lists and lays them out as text. The accessors hand
 * out spans over constant arrays, so callers see the wording itself and own nothing. Two layouts
 * are made here: append_list builds the root help footer at a fixed column, while examples_block
 * fits its column to whatever entries it is given. The footer takes in the environment, file and
 * exit status lists; the two example lists leave through their accessors.
 */
#include "torvan_precommit/cli/app/about.hpp"

#include <algorithm>
#include <array>

namespace torvan_precommit::cli {

namespace {

// The array's length is deduced from its entries, and their order is the order of the printed
// list. Neighbouring literals are joined with nothing between them, so a text split over two lines
// needs its own space at the break.
constexpr std::array ENVIRONMENT{
    AboutEntry{"TORVAN_API_KEY",
               "API key of the findings service; wins over the credentials file."},
    AboutEntry{"TORVAN_API_URL",
               "Base URL of the findings service; wins over the configuration files."},
    AboutEntry{"TORVAN_PROJECT_ID", "Project id; wins over .torvan/config.json."},
    AboutEntry{"TORVAN_LOG_LEVEL", "debug, info, warn (the default), error or off."},
    AboutEntry{"XDG_CONFIG_HOME", "Folder of the credentials file (default: $HOME/.config)."},
    AboutEntry{"TORVAN_PRICES",
               "Price table of agent report's cost estimate when --prices names none (default: "
               "share/torvan/prices.json of the installation)."},
    AboutEntry{"XDG_CACHE_HOME",
               "Folder of agent report's cache (default: $HOME/.cache); a relative path is "
               "passed over."},
    AboutEntry{"XDG_DATA_HOME",
               "Folder of agent export's default database (default: $HOME/.local/share)."},
    AboutEntry{"PGPASSWORD",
               "Password of agent export's PostgreSQL database, read by libpq (as ~/.pgpass)."},
    AboutEntry{"NO_COLOR", "When set and not empty, no colours."},
    AboutEntry{"TERM", "No colours when it is \"dumb\"."},
};

constexpr std::array FILES{
    AboutEntry{".torvan/config.json",
               "The repository's link to a project (torvan setup project); may set \"api_url\"."},
    AboutEntry{"$XDG_CONFIG_HOME/torvan/credentials.json",
               "API key and service URL (torvan auth login), mode 0600."},
    AboutEntry{"$XDG_CACHE_HOME/torvan/records/",
               "agent report's results of checkpoints read before, one file each, at most 128 "
               "MiB; --no-cache passes it over, --clear-cache empties it."},
    AboutEntry{"$XDG_DATA_HOME/torvan/export.sqlite",
               "agent export's database when --to names none."},
};

constexpr std::array EXIT_STATUSES{
    AboutEntry{"0", "Success."},
    AboutEntry{"1", "Failure, with a message on standard error."},
    AboutEntry{"2", "Usage error: an unknown command, option or value."},
    AboutEntry{"3", "findings list --fail-on: a listed finding at or above the threshold."},
};

// The two longest commands here have 45 characters, which sets the column of the comments when
// examples_block lays the list out.
constexpr std::array REPORT_EXAMPLES{
    AboutEntry{"torvan agent report", "the whole current branch"},
    AboutEntry{"torvan agent report main..feature", "what a branch added"},
    AboutEntry{"torvan agent report --since 2.weeks --by week", "week by week"},
    AboutEntry{"torvan agent report -n 20 --commits", "the last 20 commits, a row each"},
    AboutEntry{"torvan agent report --format csv > agents.csv", "a CSV row per commit"},
};

constexpr std::array EXAMPLES{
    AboutEntry{"torvan agent telemetry HEAD~1", "The telemetry record of a commit as JSON."},
    AboutEntry{"torvan findings list --severity error", "Blocking findings of the linked project."},
    AboutEntry{"torvan findings list --fail-on error", "Fail a CI job on error findings."},
    AboutEntry{"torvan completion bash > ~/.local/share/bash-completion/completions/torvan",
               "Install bash completion for one user."},
};

// Text starts after 30 characters. TORVAN_API_KEY has 14, so two of indent and 14 of padding reach
// that column; a name of 28 or more, such as the 40 of the credentials path, stands alone and its
// text goes on the next line.
void append_list(std::string& out, std::string_view heading, std::span<const AboutEntry> entries) {
    constexpr std::size_t NAME_COLUMN = 30;
    // The blank line goes between lists, so the first one starts without it.
    if (!out.empty()) {
        out += "\n";
    }
    out += heading;
    out += ":\n";
    for (const AboutEntry& entry : entries) {
        out += "  ";
        out += entry.name;
        // The strict comparison leaves at least one space after the name and keeps the unsigned
        // subtraction below from wrapping round.
        if (entry.name.size() + 2 < NAME_COLUMN) {
            out.append(NAME_COLUMN - 2 - entry.name.size(), ' ');
        } else {
            out += "\n";
            out.append(NAME_COLUMN, ' ');
        }
        out += entry.text;
        out += "\n";
    }
}

}  // namespace

// The span points into an array that lives as long as the program, so callers may keep it, as with
// the accessors below.
std::span<const AboutEntry> environment_entries() {
    return ENVIRONMENT;
}
std::span<const AboutEntry> file_entries() {
    return FILES;
}
std::span<const AboutEntry> exit_status_entries() {
    return EXIT_STATUSES;
}
std::span<const AboutEntry> example_entries() {
    return EXAMPLES;
}
std::span<const AboutEntry> report_example_entries() {
    return REPORT_EXAMPLES;
}

std::string examples_block(std::span<const AboutEntry> entries) {
    // A first pass finds the longest name, so the subtraction in the second pass cannot fall below
    // zero.
    std::size_t column = 0;
    for (const AboutEntry& entry : entries) {
        column = std::max(column, entry.name.size());
    }
    std::string out = "Examples:";
    for (const AboutEntry& entry : entries) {
        // The newline comes before each entry, so the block ends without one and an empty list
        // gives the heading alone. With a longest command of 45, one of 19 gets 28 spaces before
        // its "#".
        out += "\n    " + std::string(entry.name) +
               std::string(column - entry.name.size() + 2, ' ') + "# " + std::string(entry.text);
    }
    return out;
}

std::string root_help_footer() {
    std::string out;
    append_list(out, "Environment", ENVIRONMENT);
    append_list(out, "Files", FILES);
    append_list(out, "Exit status", EXIT_STATUSES);
    // The last list already ended its line, so this newline makes a blank line before the closing
    // hint.
    out += "\nRun 'torvan help COMMAND' for the help of a command; 'man torvan' for the manual.";
    return out;
}

}  // namespace torvan_precommit::cli
