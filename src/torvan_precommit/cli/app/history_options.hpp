// The options `agent report` and `agent export` share: which commits of
// which repositories are read, how many checkpoints at once, where results
// are kept and which price table costs come from. Each command registers
// them in groups, so that its own options stand between them in its help.
#pragma once

#include "torvan_precommit/agents/entire/report/prices.hpp"
#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/host/host_context.hpp"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvan_precommit::cli {

inline constexpr unsigned MAX_JOBS = 256;

struct HistoryOptions {
    std::vector<std::string> revisions;
    std::vector<std::string> paths_after_separator;
    std::vector<std::string> repos;  // --repo, each time it is given
    std::string repos_file;
    bool repos_file_given = false;
    std::string since;
    std::string until;
    std::string max_count;
    unsigned jobs = 0;
    bool no_progress = false;
    std::string author;
    std::string committer;
    bool author_given = false;
    bool committer_given = false;
    bool no_merges = false;
    bool merges = false;
    bool first_parent = false;
    bool all = false;
    std::string branches;
    bool branches_given = false;
    std::string prices;
    bool prices_given = false;
    bool no_cost = false;
    bool no_cache = false;
};

// What the help says of the shared options whose meaning a command words its own way.
struct HistoryOptionTexts {
    std::string revisions;  // REVISION
    std::string repo;       // --repo
    std::string repos;      // --repos
    std::string all;        // --all
    std::string branches;   // --branches
    std::string no_cost;    // --no-cost
};

// Refuses what is not a plain decimal number of at most 18 digits, and drops
// leading zeros: the parser would take 0x10 as 16, 010 as 8 and " 4" as 4.
CLI::Validator plain_decimal(std::string message);

// The groups, in the order a command adds them: REVISION, PATH, --repo and
// --repos; --since, --until and -n; -j and --no-progress; the filters from
// --author to --branches; --prices, --no-cost and --no-cache.
void add_repository_options(CLI::App& command, HistoryOptions& options,
                            const HistoryOptionTexts& texts);
void add_range_options(CLI::App& command, HistoryOptions& options);
void add_job_options(CLI::App& command, HistoryOptions& options);
void add_filter_options(CLI::App& command, HistoryOptions& options,
                        const HistoryOptionTexts& texts);
void add_price_options(CLI::App& command, HistoryOptions& options, const HistoryOptionTexts& texts);

// Notes which of the options were given, from the parsed `command`: a flag
// given without a value runs no callback of its own.
void note_given_history_options(const CLI::App& command, HistoryOptions& options);

// The revisions, the dates, the count and git's filters (the paths after "--"
// among them) the options select.
agents::entire::report::HistorySelection history_selection(const HistoryOptions& options);

// The report cache's folder: $XDG_CACHE_HOME/torvan, else ~/.cache/torvan; a
// relative XDG_CACHE_HOME is passed over, as the base directory rules say.
// Nullopt when neither gives an absolute folder.
std::optional<std::filesystem::path> report_cache_folder();

// The jobs (default: the number of cores), the host's subcommands and, unless
// --no-cache, the report cache; with `prices`, what pricing needs is read and
// each transcript's requests are summed by what those prices depend on.
agents::entire::report::RunSettings history_run_settings(
    const HistoryOptions& options, const host::HostContext& host,
    const agents::entire::report::PriceTable* prices);

// The price table for this run: --prices, else TORVAN_PRICES, else the one
// shipped beside the binary, else the copy of it built into the binary; none
// with --no-cost. A table the user named must load; a shipped one that cannot
// be used only leaves the cost out, with a warning.
struct HistoryPrices {
    std::optional<agents::entire::report::PriceTable> table;
    std::string version;         // the table's source and its version
    std::filesystem::path path;  // the file named; empty for the shipped table
    bool failed = false;         // a named table could not be used (said why)
};
// How a command words the refusal of a table the user named.
struct PriceRefusal {
    bool names_origin = false;      // adds "(--prices)" or "(TORVAN_PRICES)" after the file
    std::string_view without_cost;  // "leave the cost out": "Fix it, or ... with --no-cost."
};
HistoryPrices find_history_prices(const HistoryOptions& options,
                                  const display::output::Console& console,
                                  const PriceRefusal& refusal);

}  // namespace torvan_precommit::cli
