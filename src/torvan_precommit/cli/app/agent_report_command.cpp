#include "torvan_precommit/cli/app/agent_report_command.hpp"

#include "torvan_precommit/agents/entire/diagnosis/diagnosis.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/about.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/git_refusal.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/keep_until_exit.hpp"
#include "torvan_precommit/util/parallel_runs.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/progress_bar.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/terminal.hpp"
#include "torvan_precommit/util/version.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace torvan_precommit::cli {

namespace {

namespace report = agents::entire::report;
namespace entire_detail = agents::entire::detail;

constexpr std::chrono::milliseconds HISTORY_LIMIT{120000};
constexpr unsigned MAX_JOBS = 256;

struct ReportOptions {
    std::vector<std::string> revisions;
    std::vector<std::string> paths_after_separator;
    std::string repo = ".";
    std::string since;
    std::string until;
    std::string max_count;
    std::string by;
    bool commits = false;
    std::string format = "table";
    unsigned jobs = 0;
    bool no_progress = false;
    bool json = false;
    std::string author;
    std::string committer;
    bool no_merges = false;
    bool merges = false;
    bool first_parent = false;
    bool all = false;
    std::string branches;
    bool branches_given = false;
    std::string tz;
    bool utc = false;
    std::string sort = "date";
    std::string top;
    std::string prices;
    bool no_cost = false;
    bool tz_given = false;
    bool prices_given = false;
    bool author_given = false;
    bool committer_given = false;
    bool no_cache = false;
    bool clear_cache = false;
    bool format_given = false;
    bool sort_given = false;
    bool top_given = false;
};

// Why the options ask for something no form gives, a usage error: two output
// forms at once, or an option the chosen form has no place for (it would
// change nothing). Nullopt when they fit together.
std::optional<std::string> refused_combination(const ReportOptions& options) {
    if (options.json && options.format_given && options.format != "json") {
        return "--json and --format " + options.format + " ask for two output forms: give one.";
    }
    const std::string format = options.json ? std::string("json") : options.format;
    const bool table = format == "table";
    const auto in_form = "the " + format + " form";
    for (const auto& [given, name, what] : {std::tuple{options.sort_given, "--sort", "orders"},
                                            {options.top_given, "--top", "cuts"}}) {
        if (!given) {
            continue;
        }
        if (!table) {
            return std::string(name) + " " + what + " the rows of --commits in the table; " +
                   in_form + " lists every commit in history order.";
        }
        if (!options.commits) {
            return std::string(name) + " " + what +
                   " the per-commit rows of the table: add --commits.";
        }
    }
    if (options.commits && !table) {
        return "--commits adds a row per commit to the table; " + in_form +
               " lists every commit already.";
    }
    if (!options.by.empty() && (format == "jsonl" || format == "csv")) {
        return "--by adds periods to the table and the json form; " + in_form +
               " has one line per commit.";
    }
    return std::nullopt;
}

// The revisions and, after the "--" the command line gets behind the
// separator, the paths.
std::pair<std::vector<std::string>, std::vector<std::string>> revisions_and_paths(
    const std::vector<std::string>& words) {
    const auto separator = std::find(words.begin(), words.end(), "--");
    std::vector<std::string> revisions(words.begin(), separator);
    std::vector<std::string> paths;
    if (separator != words.end()) {
        paths.assign(separator + 1, words.end());
    }
    return {std::move(revisions), std::move(paths)};
}

report::CommitSort sort_of(const std::string& sort) {
    if (sort == "tokens") {
        return report::CommitSort::tokens;
    }
    if (sort == "cost") {
        return report::CommitSort::cost;
    }
    if (sort == "tools") {
        return report::CommitSort::tools;
    }
    return report::CommitSort::date;
}

// The price table for this run: --prices, else TORVAN_PRICES, else the one
// shipped beside the binary, else the copy of it built into the binary. A
// table the user named must load; a shipped file that cannot be used only
// leaves the cost out, with a warning.
struct RunPrices {
    std::optional<report::PriceTable> table;
    std::string source;
    bool failed = false;
};
RunPrices find_prices(const ReportOptions& options, const display::output::Console& console) {
    RunPrices prices;
    std::filesystem::path path = options.prices;
    std::string origin = "--prices";
    if (options.prices_given && path.empty()) {
        console.error("--prices names no file: give the path of a price table, or --no-cost.");
        prices.failed = true;
        return prices;
    }
    if (path.empty()) {
        if (const char* env = std::getenv("TORVAN_PRICES"); env != nullptr && *env != '\0') {
            path = env;
            origin = "TORVAN_PRICES";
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
            console.error("The price table " + where + " (" + origin + ") cannot be used: " +
                          loaded.error + ". Fix it, or leave the cost out with --no-cost.");
            prices.failed = true;
        } else {
            console.warning("No cost: the price table " + where + " cannot be used (" +
                            loaded.error + "). Name one with --prices FILE, or --no-cost.");
        }
        return prices;
    }
    prices.source = loaded.table->source;
    if (!loaded.table->source_version.empty()) {
        prices.source += " " + loaded.table->source_version;
    }
    if (own) {
        prices.source += " (" + path.string() + ")";
    }
    prices.table = std::move(loaded.table);
    return prices;
}

// Through the host console, whose buffer the top level checks for a failed
// write; flushed at once when streaming, so a reader sees each line as it comes.
// Whether standard output still takes writes (always true without `flush`: a
// failure then shows at the top level).
bool write_stdout(const display::output::Console& console, std::string_view text,
                  bool flush = false) {
    console.print_plain(text);
    if (flush) {
        std::cout.flush();
        return std::cout.good();
    }
    return true;
}

// Out of the streaming hook when standard output refused a write: the workers
// stop and the history is read no further.
struct OutputRefused {};

// Prices the commits on up to `jobs` threads, a run of them each: each
// commit's estimate depends on it and the table alone.
void price_commits(std::vector<report::CommitResult>& commits, const report::PriceTable& table,
                   unsigned jobs) {
    constexpr std::size_t FEWEST_A_THREAD = 256;
    util::in_parallel_runs(commits.size(), jobs, FEWEST_A_THREAD,
                           [&commits, &table](std::size_t begin, std::size_t end) {
                               for (std::size_t c = begin; c < end; ++c) {
                                   report::price_commit(commits[c], table);
                               }
                           });
}

unsigned default_jobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores, 1u, MAX_JOBS);
}

report::Period period_of(const std::string& by) {
    if (by == "day") {
        return report::Period::day;
    }
    if (by == "week") {
        return report::Period::week;
    }
    if (by == "month") {
        return report::Period::month;
    }
    if (by == "author") {
        return report::Period::author;
    }
    return report::Period::none;
}

// The report cache's folder: $XDG_CACHE_HOME/torvan, else ~/.cache/torvan; a
// relative XDG_CACHE_HOME is passed over, as the base directory rules say.
// Nullopt when neither gives an absolute folder.
std::optional<std::filesystem::path> report_cache_folder() {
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

int clear_report_cache(const display::output::Console& console) {
    const auto folder = report_cache_folder();
    if (!folder) {
        console.success(
            "There is no report cache: neither XDG_CACHE_HOME nor HOME names a folder.");
        return 0;
    }
    const auto shown = util::escape_controls(folder->string());
    const auto removed = report::clear_record_cache(*folder);
    if (!removed) {
        console.error("The report cache in " + shown +
                      " could not be emptied; check that its folder is yours and writable.");
        return 1;
    }
    console.success("Emptied the report cache in " + shown + ": " + std::to_string(*removed) +
                    (*removed == 1 ? " entry" : " entries") + " removed.");
    return 0;
}

// git's reason for refusing the listing: its first line of standard error,
// without the "fatal: " git puts first.
std::string git_reason(const std::string& err) {
    std::string_view line = util::trim(std::string_view(err).substr(0, err.find('\n')));
    if (util::starts_with(line, "fatal: ")) {
        line.remove_prefix(7);
    }
    return line.empty() ? std::string("git log failed") : std::string(line);
}

// What to do about missing figures, on standard error after the report: the
// fetch commands when checkpoints are not stored here, a pointer to the doctor
// when no commit has a checkpoint at all.
void report_next_steps(const std::vector<report::CommitResult>& commits, const std::string& repo,
                       const std::vector<std::string>& paths, util::ChildGuard& guard) {
    // Collected while the workers ran, shown now that the progress bar is gone.
    for (const auto& warning : report::checkpoint_warnings(commits)) {
        std::cerr << "Warning: " << util::escape_controls(warning) << "\n";
    }
    bool any_checkpoint = false;
    bool not_stored = false;
    for (const auto& commit : commits) {
        for (const auto& checkpoint : commit.checkpoints) {
            any_checkpoint = true;
            not_stored =
                not_stored || (!checkpoint.record && !checkpoint.shared_with &&
                               checkpoint.reason == report::NoRecordReason::not_stored_here);
        }
    }
    if (commits.empty()) {
        // Nothing to look for in the checkpoints: the selection is what to check.
        if (paths.empty()) {
            std::cerr << "No commit matches the revisions, dates and filters given.\n";
            return;
        }
        std::string named;
        for (const auto& path : paths) {
            named += (named.empty() ? "" : ", ") + util::quoted_literal(path);
        }
        std::cerr << "No commit in this history touches " << util::escape_controls(named) << ".\n";
        return;
    }
    if (!any_checkpoint) {
        std::cerr << "No commit in this history links an Entire checkpoint; "
                     "run 'torvan agent doctor' to see why.\n";
        return;
    }
    if (not_stored) {
        std::cerr << "Some checkpoints are not stored in this repository.\n";
        entire_detail::GitLimits limits;
        limits.guard = &guard;
        for (const auto& hint : agents::entire::checkpoint_fetch_hints(repo, limits)) {
            std::cerr << util::escape_controls(hint) << "\n";
        }
    }
}

// Why git log failed: the repository that git refuses or that is not there,
// a HEAD without commits when the listing starts there, else git's reason
// about the revisions.
std::vector<std::string> log_failure(const std::filesystem::path& repo, const std::string& err,
                                     bool from_head, util::ChildGuard& guard) {
    const auto repository = util::run_process(util::git_command({"rev-parse", "--git-dir"}), repo,
                                              HISTORY_LIMIT, util::NO_OUTPUT_CAP, &guard);
    if (repository.result && repository.result->exit_status != 0) {
        return util::git_refusal(repo, repository.result->exit_status, repository.result->err);
    }
    if (from_head) {
        entire_detail::GitLimits limits;
        limits.guard = &guard;
        if (auto unborn = agents::entire::unborn_head(repo, limits)) {
            unborn->front() = static_cast<char>(std::toupper(unborn->front()));
            return {*unborn + ": there is nothing to report yet."};
        }
    }
    return {git_reason(err)};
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

int run_report_command(const ReportOptions& options, const host::HostContext& host) {
    const display::output::Console& console = host.console;
    if (options.clear_cache) {
        return clear_report_cache(console);
    }
    if (const auto refused = refused_combination(options)) {
        console.error(*refused);
        return 2;
    }
    report::ReportRange range;
    auto [revisions, paths] = revisions_and_paths(options.revisions);
    paths.insert(paths.end(), options.paths_after_separator.begin(),
                 options.paths_after_separator.end());
    range.revisions = std::move(revisions);
    const std::string format = options.json ? std::string("json") : options.format;

    // The zone is set before any thread starts: localtime_r reads it.
    std::string zone;
    if (options.utc) {
        detail::use_zone("UTC0");
        zone = "UTC";
    } else if (options.tz_given) {
        if (!detail::is_known_zone(options.tz)) {
            console.error("Unknown time zone " + util::quoted_literal(options.tz) +
                          ": give an IANA name such as Europe/Berlin or America/New_York "
                          "(the names under /usr/share/zoneinfo), or --utc.");
            return 2;
        }
        detail::use_zone(options.tz);
        zone = options.tz;
    } else {
        zone = detail::local_zone_name();
    }

    RunPrices prices;
    if (!options.no_cost) {
        prices = find_prices(options, console);
        if (prices.failed) {
            return 1;
        }
    }
    entire_detail::HistoryFilters filters;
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
    filters.paths = std::move(paths);
    range.filters = entire_detail::filter_words(filters);
    if (!options.since.empty()) {
        range.since = options.since;
    }
    if (!options.until.empty()) {
        range.until = options.until;
    }
    if (!options.max_count.empty()) {
        range.max_count = std::stoll(options.max_count);  // checked to be digits
    }
    const auto by = period_of(options.by);

    // Blobs of a few MB come and go on every worker. With glibc's default the
    // threshold for mapping large blocks rises after the first one is freed,
    // and later blobs then stay in the thread arenas, so the resident size
    // would grow with the length of the history. A fixed threshold maps every
    // large block and gives it back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Each worker's heap is made writable a little at a time as it grows, and
    // every such step waits for the page faults of all the other threads: with
    // 8 MiB made writable at a time, a report over thousands of cached results
    // spends a third less time in its JSON and its reads. The pad is also what
    // a heap keeps when it shrinks.
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);

    // Blocks the interrupt signals before any thread starts, so that one
    // watcher ends every child at once.
    util::ChildGuard guard;
    // The bar redraws its line in place: only on a terminal that can do that.
    util::ProgressBar progress(STDERR_FILENO,
                               !options.no_progress && util::takes_cursor_control(STDERR_FILENO));
    guard.on_interrupt([&progress] { progress.erase(); });

    // The refs the lookups need, and the cache's listing of the checkpoint
    // branch, are listed while git lists the history.
    const auto refs = report::start_listing_refs(options.repo, guard);
    std::shared_future<std::optional<report::FolderIds>> branch_folders;
    if (!options.no_cache && report_cache_folder()) {
        branch_folders = report::start_listing_branch_folders(options.repo, guard);
    }
    const auto argv = util::git_command(entire_detail::history_command(
        range.revisions, range.since, range.until, range.max_count, filters));
    // Into a pipe git writes each commit on its own unless told otherwise:
    // thousands of writes and wake-ups for one listing read whole.
    auto listing = util::run_process(argv, options.repo, HISTORY_LIMIT, util::NO_OUTPUT_CAP, &guard,
                                     {"GIT_FLUSH=0"});
    if (!listing.result) {
        console.error(listing.failure == util::RunFailure::timed_out
                          ? "git log did not finish in time."
                          : "git could not be run.");
        return 1;
    }
    if (listing.result->exit_status != 0) {
        const bool from_head =
            !filters.all && !filters.branches &&
            (range.revisions.empty() || range.revisions == std::vector<std::string>{"HEAD"});
        print_lines(console, log_failure(options.repo, listing.result->err, from_head, guard));
        return 1;
    }
    auto history = entire_detail::parse_history(listing.result->out.view());
    if (!history) {
        console.error("git log gave output of an unexpected shape.");
        return 1;
    }

    report::RunSettings settings;
    settings.repo_root = options.repo;
    settings.jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    settings.allowlist = std::make_shared<const entire_detail::SubcommandSet>(
        entire_detail::known_subcommands_from(host.main));
    if (const auto folder = report_cache_folder(); folder && !options.no_cache) {
        settings.cache =
            std::make_shared<report::RecordCache>(*folder, util::VERSION, *settings.allowlist);
    }
    report::RunHooks hooks;
    hooks.on_progress = [&progress](std::size_t done, std::size_t total) {
        progress.update(done, total);
    };
    settings.read_pricing = prices.table.has_value();
    if (prices.table) {
        settings.request_bands = prices.table->bands;
    }
    settings.branch_folders = branch_folders;
    settings.refs = refs;
    const report::PriceTable* table = prices.table ? &*prices.table : nullptr;
    const bool streaming = format == "jsonl" || format == "csv";
    // A streamed form stops at the first write standard output refuses (a full
    // disk, a reader that went away); the top level then says why, or nothing
    // for a closed pipe.
    if (format == "csv" && !write_stdout(console, report::csv_header(table != nullptr), true)) {
        return 0;
    }
    if (streaming) {
        const bool csv = format == "csv";
        hooks.on_commit = [&progress, &console, csv, table](const report::CommitResult& done) {
            progress.erase();  // the next update redraws it below the line
            report::CommitResult commit = done;
            if (table != nullptr) {
                report::price_commit(commit, *table);
            }
            if (!write_stdout(
                    console,
                    csv ? report::csv_row(commit, table != nullptr)
                        : util::to_json_line(report::commit_to_json(commit, table != nullptr)) +
                              "\n",
                    true)) {
                throw OutputRefused{};
            }
        };
    }
    std::vector<report::CommitResult> commits;
    try {
        commits = report::run_report(*history, settings, guard, hooks);
    } catch (const OutputRefused&) {
        progress.erase();
        return 0;
    }
    progress.erase();
    if (!streaming) {
        if (table != nullptr) {
            price_commits(commits, *table, settings.jobs);
        }
        const auto summarized = [&] {
            auto summary = report::summarize(commits, by);
            summary.priced = table != nullptr;
            summary.prices = prices.source;
            return summary;
        };
        if (format == "json") {
            report::write_report_json(
                range, summarized, table != nullptr, commits, by, zone,
                [&console](std::string_view piece) { write_stdout(console, piece); },
                settings.jobs);
            write_stdout(console, "\n");
        } else {
            const auto summary = summarized();
            report::TableOptions options_of_table;
            options_of_table.commits = options.commits;
            options_of_table.by = by;
            options_of_table.styled = display::output::detail::wants_styles(STDOUT_FILENO);
            options_of_table.time_zone = zone;
            options_of_table.prices = prices.source;
            options_of_table.sort = sort_of(options.sort);
            if (!options.top.empty()) {
                options_of_table.top = static_cast<std::size_t>(std::stoull(options.top));
            }
            // Cut to the terminal's width only on a terminal; a file or pipe gets it whole.
            options_of_table.width = util::terminal_columns(STDOUT_FILENO).value_or(0);
            write_stdout(console, report::render_table(range, summary, commits, options_of_table));
        }
    }
    report_next_steps(commits, options.repo, filters.paths, guard);
    // The process ends after the report: what it read is left for that end to
    // take back rather than freed block by block.
    util::keep_until_exit(std::move(commits));
    util::keep_until_exit(std::move(history));
    if (branch_folders.valid()) {
        branch_folders.wait();  // its git has ended, whether or not the report used it
        util::keep_until_exit(std::move(branch_folders));
    }
    return 0;
}

// Refuses what is not a plain decimal number of at most 18 digits, and drops
// leading zeros: the parser would take 0x10 as 16, 010 as 8 and " 4" as 4.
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

void register_agent_report(CLI::App& agent, int& exit_status, const host::HostContext& host) {
    auto options = std::make_shared<ReportOptions>();
    auto* command = agent.add_subcommand(
        "report", "Sum the telemetry of many commits: tokens, models, tools and attribution.\n\n" +
                      examples_block(report_example_entries()));
    command->add_option("REVISION", options->revisions,
                        "Commits to report on, as git log selects them (default: HEAD).");
    // Never filled, as the revisions take every word; while it waits for a
    // word, the parser keeps what follows "--" for this command rather than
    // handing it back to the group.
    command
        ->add_option("PATH", options->paths_after_separator,
                     "After --, paths: only commits that touch them.")
        ->expected(1);
    command->add_option("--repo", options->repo, "Repository folder (default: the current folder).")
        ->check(CLI::ExistingDirectory);
    command->add_option("--since", options->since, "Only commits more recent than DATE.")
        ->type_name("DATE");
    command->add_option("--until", options->until, "Only commits older than DATE.")
        ->type_name("DATE");
    command->add_option("-n,--max-count", options->max_count, "At most N commits.")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number, 0 or more"));
    command->add_option("--by", options->by, "Add a table per day, week, month or author.")
        ->check(CLI::IsMember({"day", "week", "month", "author"}));
    command->add_flag("--commits", options->commits, "Add one row per commit to the table.");
    command->add_option("--format", options->format, "Output form (default: table).")
        ->check(CLI::IsMember({"table", "json", "jsonl", "csv"}));
    command
        ->add_option("-j,--jobs", options->jobs,
                     "Checkpoints read at once (default: the number of cores).")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number from 1 to " + std::to_string(MAX_JOBS)))
        ->check(CLI::Range(1u, MAX_JOBS));
    command->add_flag("--no-progress", options->no_progress, "Show no progress bar.");
    command->add_flag("--json", options->json, "The same as --format json.");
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
                      "Every ref, not only HEAD; Entire's checkpoint data (its branch, a "
                      "remote's copy, refs/entire/) is no history and left out.");
    command->add_flag("--branches", options->branches,
                      "Every branch, or those matching --branches=PATTERN; Entire's checkpoint "
                      "branch is left out.");
    auto* tz = command
                   ->add_option("--tz", options->tz,
                                "Count days, weeks and months in ZONE (an IANA name).")
                   ->type_name("ZONE")
                   ->each([options](const std::string&) { options->tz_given = true; });
    command->add_flag("--utc", options->utc, "Count days, weeks and months in UTC.")->excludes(tz);
    command
        ->add_option("--sort", options->sort,
                     "Order of the rows of --commits: date (history order), tokens, cost or tools "
                     "(tool calls, then shown as a column); the table only.")
        ->check(CLI::IsMember({"date", "tokens", "cost", "tools"}));
    command
        ->add_option("--top", options->top,
                     "Show only the first N rows of --commits; the table only.")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number, 0 or more"));
    command
        ->add_option("--prices", options->prices,
                     "Price table to estimate cost with (default: TORVAN_PRICES, else the "
                     "one shipped with torvan).")
        ->type_name("FILE");
    command->add_flag("--no-cost", options->no_cost, "Estimate no cost.");
    command->add_flag("--no-cache", options->no_cache,
                      "Read every checkpoint afresh; keep no results for the next run.");
    command->add_flag("--clear-cache", options->clear_cache,
                      "Empty the cache of checkpoint results and exit.");
    command->callback([options, command, &exit_status, &host] {
        // A flag given without a value runs no callback of its own.
        options->branches_given = command->count("--branches") > 0;
        options->prices_given = command->count("--prices") > 0;
        options->format_given = command->count("--format") > 0;
        options->sort_given = command->count("--sort") > 0;
        options->top_given = command->count("--top") > 0;
        exit_status = run_report_command(*options, host);
    });
}

}  // namespace torvan_precommit::cli
