#include "torvan_precommit/cli/app/agent_export_command.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/exporting/repository_identity.hpp"
#include "torvan_precommit/agents/entire/exporting/rows.hpp"
#include "torvan_precommit/agents/entire/exporting/schema.hpp"
#include "torvan_precommit/agents/entire/exporting/target.hpp"
#include "torvan_precommit/agents/entire/exporting/writer.hpp"
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"
#include "torvan_precommit/cli/app/repository_list.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/parallel_runs.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/progress_bar.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/terminal.hpp"
#include "torvan_precommit/util/version.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace torvan_precommit::cli {

namespace {

namespace report = agents::entire::report;
namespace exporting = agents::entire::exporting;
namespace entire_detail = agents::entire::detail;

constexpr unsigned MAX_JOBS = 256;

struct ExportOptions {
    std::vector<std::string> revisions;
    std::vector<std::string> paths_after_separator;
    std::vector<std::string> repos;
    std::string repos_file;
    bool repos_file_given = false;
    std::string to;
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

// The checkpoint results are kept where the report keeps them, so that an
// export after a report reads nothing twice.
std::optional<std::filesystem::path> cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / "torvan";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".cache" / "torvan";
    }
    return std::nullopt;
}

// The price table as the report finds it: --prices, TORVAN_PRICES, the
// shipped file, the built-in copy. A table the user named must load.
struct ExportPrices {
    std::optional<report::PriceTable> table;
    std::string version;  // source and version, as stored beside each cost
    bool failed = false;
};
ExportPrices find_prices(const ExportOptions& options, const display::output::Console& console) {
    ExportPrices prices;
    std::filesystem::path path = options.prices;
    if (options.prices_given && path.empty()) {
        console.error("--prices names no file: give the path of a price table, or --no-cost.");
        prices.failed = true;
        return prices;
    }
    if (path.empty()) {
        if (const char* env = std::getenv("TORVAN_PRICES"); env != nullptr && *env != '\0') {
            path = env;
        }
    }
    const bool own = !path.empty();
    detail::LoadedPrices loaded;
    if (own) {
        loaded = detail::load_prices(path);
    } else {
        auto shipped = detail::load_shipped_prices(detail::shipped_prices_path());
        loaded = std::move(shipped.loaded);
        path = std::move(shipped.path);
    }
    if (!loaded.table) {
        const auto where =
            path.empty() ? std::string("built into torvan") : util::escape_controls(path.string());
        if (own) {
            console.error("The price table " + where + " cannot be used: " + loaded.error +
                          ". Fix it, or export without cost with --no-cost.");
            prices.failed = true;
        } else {
            console.warning("No cost: the price table " + where + " cannot be used (" +
                            loaded.error + "). Name one with --prices FILE, or --no-cost.");
        }
        return prices;
    }
    prices.version = loaded.table->source;
    if (!loaded.table->source_version.empty()) {
        prices.version += " " + loaded.table->source_version;
    }
    prices.table = std::move(loaded.table);
    return prices;
}

unsigned default_jobs() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, MAX_JOBS);
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The target the options name, or the default file (its folder made).
std::optional<exporting::ExportTarget> chosen_target(const ExportOptions& options,
                                                     const display::output::Console& console,
                                                     int& status) {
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
    std::error_code made;
    std::filesystem::create_directories(path->parent_path(), made);
    if (made) {
        console.error("The folder " + util::escape_controls(path->parent_path().string()) +
                      " cannot be made (" + made.message() + "): give --to sqlite:PATH.");
        status = 1;
        return std::nullopt;
    }
    return exporting::parse_target("sqlite:" + path->string(), error);
}

// The first line as an error, the lines after it (git's hints) below it.
void print_lines(const display::output::Console& console, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            console.error(lines[i]);
        } else {
            console.success(lines[i]);
        }
    }
}

report::HistorySelection selection_of(const ExportOptions& options) {
    report::HistorySelection selection;
    const auto separator = std::find(options.revisions.begin(), options.revisions.end(), "--");
    selection.revisions.assign(options.revisions.begin(), separator);
    auto& filters = selection.filters;
    if (separator != options.revisions.end()) {
        filters.paths.assign(separator + 1, options.revisions.end());
    }
    filters.paths.insert(filters.paths.end(), options.paths_after_separator.begin(),
                         options.paths_after_separator.end());
    if (options.author_given) {
        filters.author = options.author;
    }
    if (options.committer_given) {
        filters.committer = options.committer;
    }
    filters.no_merges = options.no_merges;
    filters.merges = options.merges;
    filters.first_parent = options.first_parent;
    filters.all = options.all;
    if (options.branches_given) {
        filters.branches =
            options.branches == detail::REPORT_EVERY_BRANCH ? std::string() : options.branches;
    }
    if (!options.since.empty()) {
        selection.since = options.since;
    }
    if (!options.until.empty()) {
        selection.until = options.until;
    }
    if (!options.max_count.empty()) {
        selection.max_count = std::stoll(options.max_count);  // checked to be digits
    }
    return selection;
}

// Prices, turns into rows and writes one repository's commits; false after
// saying why it could not be written.
bool export_repository(exporting::Database& db, report::RepositoryRead& read,
                       const ExportPrices& prices, unsigned jobs, const std::string& shown_target,
                       const display::output::Console& console) {
    const auto shown = util::escape_controls(read.repository.folder.string());
    const auto identity = exporting::identify_repository(read.repository);
    if (!identity) {
        console.error(shown + " is not a git repository: name one with --repo DIR.");
        return false;
    }
    auto& commits = read.commits;
    if (prices.table) {
        const auto* table = &*prices.table;
        util::in_parallel_runs(commits.size(), jobs, 256,
                               [&commits, table](std::size_t begin, std::size_t end) {
                                   for (std::size_t c = begin; c < end; ++c) {
                                       report::price_commit(commits[c], *table);
                                   }
                               });
    }
    const auto rows = exporting::repository_rows(
        commits, prices.table ? std::optional<std::string>(prices.version) : std::nullopt);
    try {
        const auto counts = exporting::write_repository(db, *identity, rows);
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

int run_export_command(const ExportOptions& options, const host::HostContext& host) {
    const display::output::Console& console = host.console;
    const auto listed = read_repository_list(
        options.repos,
        options.repos_file_given ? std::optional<std::string>(options.repos_file) : std::nullopt,
        std::cin);
    if (!listed.error.empty()) {
        console.error(listed.error);
        return 2;
    }
    int status = 0;
    const auto target = chosen_target(options, console, status);
    if (!target) {
        return status;
    }
    const auto shown_target = util::escape_controls(target->shown);
    ExportPrices prices;
    if (!options.no_cost) {
        prices = find_prices(options, console);
        if (prices.failed) {
            return 1;
        }
    }
    const auto selection = selection_of(options);

    std::unique_ptr<exporting::Database> db;
    try {
        db = exporting::open_target(*target);
        exporting::ensure_schema(*db);
    } catch (const exporting::DatabaseError& e) {
        console.error("Cannot export into " + shown_target + ": " +
                      util::escape_controls(e.what()) + ".");
        return 1;
    }

    // As the report: large blobs are given back when freed, and each worker's
    // heap grows 8 MiB at a time rather than waiting on page faults.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
    util::ChildGuard guard;
    util::ProgressBar progress(STDERR_FILENO,
                               !options.no_progress && util::takes_cursor_control(STDERR_FILENO));
    guard.on_interrupt([&progress] { progress.erase(); });

    // Every repository is named, as the rows keep it; a repository that lacks
    // a revision is left out with a warning when several are exported.
    const bool several = listed.folders.size() > 1;
    const auto repositories = report::describe_repositories(listed.folders);
    report::RunSettings settings;
    settings.jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    settings.allowlist = std::make_shared<const entire_detail::SubcommandSet>(
        entire_detail::known_subcommands_from(host.main));
    if (const auto folder = cache_folder(); folder && !options.no_cache) {
        settings.cache =
            std::make_shared<report::RecordCache>(*folder, util::VERSION, *settings.allowlist);
    }
    settings.read_pricing = prices.table.has_value();
    report::RepositoriesHooks hooks;
    hooks.on_progress = [&progress, several](const report::RepositoryProgress& at) {
        progress.update(at.done, at.total,
                        several ? ", repository " + std::to_string(at.repository) + "/" +
                                      std::to_string(at.repositories)
                                : std::string());
    };
    hooks.on_left_out = [&progress, several](const report::LeftOutRepository& left) {
        if (several) {
            progress.erase();
            std::cerr << "Warning: repository " << util::escape_controls(left.repository.name)
                      << " left out: " << util::escape_controls(left.reason.front()) << "\n";
        }
    };
    auto read = report::read_repositories(repositories, selection, settings, guard, hooks, true);
    progress.erase();
    if (read.failure) {
        print_lines(console, *read.failure);
        return 1;
    }
    if (!several && !read.left_out.empty()) {
        print_lines(console, read.left_out.front().reason);
        return 1;
    }
    if (read.read.empty()) {
        console.error(
            "No repository could be read with the revisions given: each one was left out "
            "(see the warnings above).");
        return 1;
    }
    std::size_t failed = 0;
    for (auto& repository : read.read) {
        if (!export_repository(*db, repository, prices, settings.jobs, shown_target, console)) {
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

// Refuses what is not a plain decimal number of at most 18 digits.
CLI::Validator plain_decimal(std::string message) {
    return CLI::Validator(
        [message = std::move(message)](std::string& value) -> std::string {
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                return message;
            }
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return "";
        },
        "");
}

}  // namespace

void register_agent_export(CLI::App& agent, int& exit_status, const host::HostContext& host) {
    auto options = std::make_shared<ExportOptions>();
    auto* command = agent.add_subcommand(
        "export",
        "Write the figures of every commit into a database (SQLite or PostgreSQL) that keeps "
        "them; running it again adds only what is new.");
    command->add_option("REVISION", options->revisions,
                        "Commits to export, as git log selects them (default: HEAD).");
    command
        ->add_option("PATH", options->paths_after_separator,
                     "After --, paths: only commits that touch them.")
        ->expected(1);
    command
        ->add_option("--repo", options->repos,
                     "Repository folder (default: the current folder); may be repeated.")
        ->check(CLI::ExistingDirectory)
        ->type_name("DIR")
        ->allow_extra_args(false);
    command
        ->add_option("--repos", options->repos_file,
                     "A file that lists repository folders, one a line (- for standard input, # "
                     "for comments): every one of them is exported.")
        ->type_name("FILE");
    command
        ->add_option("--to", options->to,
                     "sqlite:PATH or a postgresql:// URL (libpq's; the password from "
                     "PGPASSWORD or ~/.pgpass); default: export.sqlite in "
                     "$XDG_DATA_HOME/torvan.")
        ->type_name("URL");
    command->add_option("--since", options->since, "Only commits more recent than DATE.")
        ->type_name("DATE");
    command->add_option("--until", options->until, "Only commits older than DATE.")
        ->type_name("DATE");
    command->add_option("-n,--max-count", options->max_count, "At most N commits.")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number, 0 or more"));
    command
        ->add_option("-j,--jobs", options->jobs,
                     "Checkpoints read at once (default: the number of cores).")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number from 1 to " + std::to_string(MAX_JOBS)))
        ->check(CLI::Range(1u, MAX_JOBS));
    command->add_flag("--no-progress", options->no_progress, "Show no progress bar.");
    command
        ->add_option("--author", options->author,
                     "Only commits whose author matches PATTERN (as git log --author).")
        ->type_name("PATTERN")
        ->each([options](const std::string&) { options->author_given = true; });
    command
        ->add_option("--committer", options->committer,
                     "Only commits whose committer matches PATTERN (as git log --committer).")
        ->type_name("PATTERN")
        ->each([options](const std::string&) { options->committer_given = true; });
    command->add_flag("--no-merges", options->no_merges, "Leave out merge commits.");
    command->add_flag("--merges", options->merges, "Only merge commits.");
    command->add_flag("--first-parent", options->first_parent,
                      "Follow only the first parent of merges.");
    command->add_flag("--all", options->all,
                      "Every ref, not only HEAD; Entire's checkpoint data is left out.");
    command->add_flag("--branches", options->branches,
                      "Every branch, or those matching --branches=PATTERN.");
    command
        ->add_option("--prices", options->prices,
                     "Price table to estimate cost with (default: TORVAN_PRICES, else the "
                     "one shipped with torvan).")
        ->type_name("FILE");
    command->add_flag("--no-cost", options->no_cost, "Store no cost.");
    command->add_flag("--no-cache", options->no_cache,
                      "Read every checkpoint afresh; keep no results for the next run.");
    command->callback([options, command, &exit_status, &host] {
        options->branches_given = command->count("--branches") > 0;
        options->prices_given = command->count("--prices") > 0;
        options->repos_file_given = command->count("--repos") > 0;
        exit_status = run_export_command(*options, host);
    });
}

}  // namespace torvan_precommit::cli
