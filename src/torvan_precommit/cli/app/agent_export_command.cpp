/*
 * Writes the commit figures of one or more repositories into a database. The run first settles
 * what could refuse it, namely the repository list, the target, the prices and the database
 * connection with its schema, and only then starts the long reading of histories. All repositories
 * are read before the first is written; each is then priced, turned into rows and written by
 * itself, so that one failure does not stop the rest. The registration at the end binds the
 * options that this run reads.
 */
#include "torvan_precommit/cli/app/agent_export_command.hpp"

#include "torvan_precommit/agents/entire/exporting/repository_identity.hpp"
#include "torvan_precommit/agents/entire/exporting/rows.hpp"
#include "torvan_precommit/agents/entire/exporting/schema.hpp"
#include "torvan_precommit/agents/entire/exporting/target.hpp"
#include "torvan_precommit/agents/entire/exporting/writer.hpp"
#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/history_options.hpp"
#include "torvan_precommit/cli/app/history_reading.hpp"
#include "torvan_precommit/cli/app/repository_list.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/parallel_runs.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/progress_bar.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/terminal.hpp"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

namespace {

namespace report = agents::entire::report;
namespace exporting = agents::entire::exporting;

// An empty `to` stands for the default SQLite file.
struct ExportOptions {
    HistoryOptions history;
    std::string to;
};

// Only exactly one takes the singular: 1 gives "1 commit", 0 gives "0 commits".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The target the options name, or the default file (its folder made).
std::optional<exporting::ExportTarget> chosen_target(const ExportOptions& options,
                                                     const display::output::Console& console,
                                                     int& status) {
    // On failure this function prints the message itself and sets `status` for the caller to
    // return: 2 for a bad --to value, 1 when the default folder cannot be had.
    std::string error;
    if (!options.to.empty()) {
        auto target = exporting::parse_target(options.to, error);
        if (!target) {
            // The value is not repeated: it may hold a password.
            console.error("--to names no database torvan can write: " + error + ".");
            status = 2;
        }
        return target;
    }
    const auto path = exporting::default_sqlite_path();
    if (!path) {
        console.error(
            "Neither XDG_DATA_HOME nor HOME names a folder for the export: give --to sqlite:PATH.");
        status = 1;
        return std::nullopt;
    }
    // With an error code the call reports a failure instead of throwing. A folder that exists
    // already is no error, so later runs pass here too.
    std::error_code made;
    std::filesystem::create_directories(path->parent_path(), made);
    if (made) {
        console.error("The folder " + util::escape_controls(path->parent_path().string()) +
                      " cannot be made (" + made.message() + "): give --to sqlite:PATH.");
        status = 1;
        return std::nullopt;
    }
    // The default takes the same way through the parser as a --to value, so both yield the same
    // kind of target.
    return exporting::parse_target("sqlite:" + path->string(), error);
}

// Prices, turns into rows and writes one repository's commits; false after
// saying why it could not be written.
bool export_repository(exporting::Database& db, report::RepositoryRead& read,
                       const HistoryPrices& prices, unsigned jobs, const std::string& shown_target,
                       const display::output::Console& console) {
    // Folder and repository names can hold control characters, so they are escaped before they
    // reach the terminal.
    const auto shown = util::escape_controls(read.repository.folder.string());
    // The identity is settled before pricing, so a folder that is no repository costs no further
    // work and leaves the database untouched.
    const auto identity = exporting::identify_repository(read.repository);
    if (!identity) {
        console.error(shown + " is not a git repository: name one with --repo DIR.");
        return false;
    }
    // A reference, not a copy: pricing changes the commits inside `read`, and the rows below are
    // made from them.
    auto& commits = read.commits;
    if (prices.table) {
        const auto* table = &*prices.table;
        // Small histories are not worth many threads; 256 is the same minimum for each thread as
        // in the report command's price_commits.
        util::in_parallel_runs(commits.size(), jobs, 256,
                               [&commits, table](std::size_t begin, std::size_t end) {
                                   // Each thread changes only the commits from `begin` up to but
                                   // not including `end`, and the table is only read, so no lock
                                   // is needed.
                                   for (std::size_t c = begin; c < end; ++c) {
                                       report::price_commit(commits[c], *table);
                                   }
                               });
    }
    // The price version goes along only when a table was applied, so rows without cost do not name
    // a source of prices. Pricing must be finished by now.
    const auto rows = exporting::repository_rows(
        commits, prices.table ? std::optional<std::string>(prices.version) : std::nullopt);
    // A database error ends this repository alone: it becomes a message and a false result, and
    // the caller goes on with the next one.
    try {
        const auto counts = exporting::write_repository(db, *identity, rows);
        // The totals count the rows handed over, the figures in brackets what the write changed.
        // Exporting 40 commits again with nothing different reads "40 commits (0 new, 0 changed)".
        console.success("Exported " + util::escape_controls(identity->name) + " into " +
                        shown_target + ": " + plural(rows.commits.size(), "commit", "commits") +
                        " (" + std::to_string(counts.commits_added) + " new, " +
                        std::to_string(counts.commits_changed) + " changed), " +
                        plural(rows.checkpoints.size(), "checkpoint", "checkpoints") + " (" +
                        std::to_string(counts.checkpoints_added) + " new, " +
                        std::to_string(counts.checkpoints_changed) + " changed).");
        return true;
    } catch (const exporting::DatabaseError& e) {
        console.error("Cannot export " + util::escape_controls(identity->name) + " into " +
                      shown_target + ": " + util::escape_controls(e.what()) +
                      ". Nothing of this repository was written; run the export again.");
        return false;
    }
}

// Returns the exit status: 2 for a repository list or --to value that cannot be used, 1 when
// prices, database, reading or any one repository fails, and 0 when all were written.
int run_export_command(const ExportOptions& options, const host::HostContext& host) {
    const display::output::Console& console = host.console;
    // Whether the file option was given is passed on as an optional, apart from its value.
    // Standard input goes along because the list may be read from there.
    const auto listed = read_repository_list(
        options.history.repos,
        options.history.repos_file_given ? std::optional<std::string>(options.history.repos_file)
                                         : std::nullopt,
        std::cin);
    if (!listed.error.empty()) {
        console.error(listed.error);
        return 2;
    }
    // Has a meaning only when no target comes back; chosen_target has then already said why.
    int status = 0;
    const auto target = chosen_target(options, console, status);
    if (!target) {
        return status;
    }
    // Messages use the target's display form rather than the --to value, which may hold a
    // password.
    const auto shown_target = util::escape_controls(target->shown);
    const auto prices =
        find_history_prices(options.history, console, {false, "export without cost"});
    // Having no price table is not a failure in itself: without `failed`, the export goes on and
    // stores no cost.
    if (prices.failed) {
        return 1;
    }
    const auto selection = history_selection(options.history);

    // Declared outside the try block because the connection is used again after all the reading.
    // Opening it this early makes an unreachable database fail at once, not after a long read.
    std::unique_ptr<exporting::Database> db;
    try {
        db = exporting::open_target(*target);
        // The tables must be in place before export_repository writes its first row.
        exporting::ensure_schema(*db);
    } catch (const exporting::DatabaseError& e) {
        console.error("Cannot export into " + shown_target + ": " +
                      util::escape_controls(e.what()) + ".");
        return 1;
    }

    tune_heap_for_blobs();
    // Set up before the reading starts its threads, since a thread inherits the signal mask of the
    // one that creates it.
    util::ChildGuard guard;
    // The bar goes to standard error, and only when that is a terminal that can redraw a line and
    // --no-progress was not given.
    util::ProgressBar progress(
        STDERR_FILENO, !options.history.no_progress && util::takes_cursor_control(STDERR_FILENO));
    // An interrupted run would otherwise leave a half-drawn bar on the terminal.
    guard.on_interrupt([&progress] { progress.erase(); });

    // Every repository is named, as the rows keep it; a repository that lacks
    // a revision is left out with a warning when several are exported.
    const bool several = listed.folders.size() > 1;
    const auto repositories = report::describe_repositories(listed.folders);
    // The checkpoint results are kept where the report keeps them, so that an
    // export after a report reads nothing twice.
    const auto settings =
        history_run_settings(options.history, host, prices.table ? &*prices.table : nullptr);
    report::RepositoriesHooks hooks;
    watch_reading(hooks, progress, several, several);
    // Returns with the commits of all readable repositories in memory; nothing has been written to
    // the database up to here.
    auto read = report::read_repositories(repositories, selection, settings, guard, hooks, true);
    // Cleared before any message, so that warnings and results start on a clean line.
    progress.erase();
    if (refuse_unread(read, several, console)) {
        return 1;
    }
    // Failures are counted rather than returned at once. If the second of three repositories
    // fails, the first and third are still written and the status is 1.
    std::size_t failed = 0;
    for (auto& repository : read.read) {
        if (!export_repository(*db, repository, prices, settings.jobs, shown_target, console)) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

void register_agent_export(CLI::App& agent, int& exit_status, const host::HostContext& host) {
    // The callback holds a copy of this pointer, so the fields the options are bound to outlive
    // this function.
    auto options = std::make_shared<ExportOptions>();
    auto* command = agent.add_subcommand(
        "export",
        "Write the figures of every commit into a database (SQLite or PostgreSQL) that keeps "
        "them; running it again adds only what is new.");
    auto& history = options->history;
    // The texts are matched to the fields by position, so exchanging two of them would still
    // compile and put the wrong help beside an option.
    const HistoryOptionTexts texts{
        "Commits to export, as git log selects them (default: HEAD).",
        "Repository folder (default: the current folder); may be repeated.",
        "A file that lists repository folders, one a line (- for standard input, # for "
        "comments): every one of them is exported.",
        "Every ref, not only HEAD; Entire's checkpoint data is left out.",
        "Every branch, or those matching --branches=PATTERN.",
        "Store no cost."};
    // The help page lists options in the order they are added, which is why the groups are added
    // one by one around --to.
    add_repository_options(*command, history, texts);
    // The value gets no check here: chosen_target parses it, so the refusal can be worded without
    // repeating it.
    command
        ->add_option("--to", options->to,
                     "sqlite:PATH or a postgresql:// URL (libpq's; the password from "
                     "PGPASSWORD or ~/.pgpass); default: export.sqlite in "
                     "$XDG_DATA_HOME/torvan.")
        ->type_name("URL");
    add_range_options(*command, history);
    add_job_options(*command, history);
    add_filter_options(*command, history, texts);
    add_price_options(*command, history, texts);
    command->callback([options, command, &exit_status, &host] {
        // Must come before the run, which relies on knowing which options were really given and
        // not merely left at their defaults.
        note_given_history_options(*command, options->history);
        exit_status = run_export_command(*options, host);
    });
}

}  // namespace torvan_precommit::cli
