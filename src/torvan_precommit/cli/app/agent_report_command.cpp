#include "torvan_precommit/cli/app/agent_report_command.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/about.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/progress_bar.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/terminal.hpp"
#include "torvan_precommit/util/version.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
namespace entire_detail = agents::entire::detail;

constexpr std::chrono::milliseconds HISTORY_LIMIT{120000};
constexpr unsigned MAX_JOBS = 256;

struct ReportOptions {
    std::vector<std::string> revisions;
    std::string repo = ".";
    std::string since;
    std::string until;
    std::string max_count;
    std::string by;
    bool commits = false;
    std::string format = "table";
    unsigned jobs = 0;
    bool no_progress = false;
    bool no_cache = false;
    bool clear_cache = false;
};

// Through the host console, whose buffer the top level checks for a failed
// write; flushed at once when streaming, so a reader sees each line as it comes.
void write_stdout(const display::output::Console& console, std::string_view text,
                  bool flush = false) {
    console.print_plain(text);
    if (flush) {
        std::cout.flush();
    }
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

int run_report_command(const ReportOptions& options, const host::HostContext& host) {
    const display::output::Console& console = host.console;
    if (options.clear_cache) {
        return clear_report_cache(console);
    }
    report::ReportRange range;
    range.revisions = options.revisions;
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

    // Blocks the interrupt signals before any thread starts, so that one
    // watcher ends every child at once.
    util::ChildGuard guard;
    // The bar redraws its line in place: only on a terminal that can do that.
    util::ProgressBar progress(STDERR_FILENO,
                               !options.no_progress && util::takes_cursor_control(STDERR_FILENO));
    guard.on_interrupt([&progress] { progress.erase(); });

    std::vector<std::string> argv{"git"};
    for (auto& word : entire_detail::history_command(range.revisions, range.since, range.until,
                                                     range.max_count)) {
        argv.push_back(std::move(word));
    }
    auto listing = util::run_process(argv, options.repo, HISTORY_LIMIT);
    if (!listing.result) {
        console.error(listing.failure == util::RunFailure::timed_out
                          ? "git log did not finish in time."
                          : "git could not be run.");
        return 1;
    }
    if (listing.result->exit_status != 0) {
        console.error(git_reason(listing.result->err));
        return 1;
    }
    const auto history = entire_detail::parse_history(listing.result->out.view());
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
    const bool streaming = options.format == "jsonl" || options.format == "csv";
    if (options.format == "csv") {
        write_stdout(console, report::csv_header());
    }
    if (streaming) {
        const bool csv = options.format == "csv";
        hooks.on_commit = [&progress, &console, csv](const report::CommitResult& commit) {
            progress.erase();  // the next update redraws it below the line
            write_stdout(console,
                         csv ? report::csv_row(commit)
                             : util::to_json_line(report::commit_to_json(commit)) + "\n",
                         true);
        };
    }
    const auto commits = report::run_report(*history, settings, guard, hooks);
    progress.erase();
    if (streaming) {
        return 0;
    }
    const auto summary = report::summarize(commits, by);
    if (options.format == "json") {
        write_stdout(
            console,
            util::to_json_text(report::report_to_json(range, summary, commits, by)) + "\n");
    } else {
        report::TableOptions table;
        table.commits = options.commits;
        table.by = by;
        table.styled = display::output::detail::wants_styles(STDOUT_FILENO);
        // Cut to the terminal's width only on a terminal; a file or pipe gets it whole.
        table.width = util::terminal_columns(STDOUT_FILENO).value_or(0);
        write_stdout(console, report::render_table(range, summary, commits, table));
    }
    return 0;
}

}  // namespace

void register_agent_report(CLI::App& agent, int& exit_status, const host::HostContext& host) {
    auto options = std::make_shared<ReportOptions>();
    auto* command = agent.add_subcommand(
        "report", "Sum the telemetry of many commits: tokens, models, tools and attribution.\n\n" +
                      examples_block(report_example_entries()));
    command->add_option("REVISION", options->revisions,
                        "Commits to report on, as git log selects them (default: HEAD).");
    command->add_option("--repo", options->repo, "Repository folder (default: the current folder).")
        ->check(CLI::ExistingDirectory);
    command->add_option("--since", options->since, "Only commits more recent than DATE.")
        ->type_name("DATE");
    command->add_option("--until", options->until, "Only commits older than DATE.")
        ->type_name("DATE");
    command->add_option("-n,--max-count", options->max_count, "At most N commits.")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (value.empty() || value.size() > 18 ||
                    value.find_first_not_of("0123456789") != std::string::npos) {
                    return "must be a whole number, 0 or more";
                }
                return "";
            },
            ""));
    command->add_option("--by", options->by, "Add a table per day, week or month (local time).")
        ->check(CLI::IsMember({"day", "week", "month"}));
    command->add_flag("--commits", options->commits, "Add one row per commit to the table.");
    command->add_option("--format", options->format, "Output form (default: table).")
        ->check(CLI::IsMember({"table", "json", "jsonl", "csv"}));
    command
        ->add_option("-j,--jobs", options->jobs,
                     "Checkpoints read at once (default: the number of cores).")
        ->type_name("N")
        ->check(CLI::Range(1u, MAX_JOBS));
    command->add_flag("--no-progress", options->no_progress, "Show no progress bar.");
    command->add_flag("--no-cache", options->no_cache,
                      "Read every checkpoint afresh; keep no results for the next run.");
    command->add_flag("--clear-cache", options->clear_cache,
                      "Empty the cache of checkpoint results and exit.");
    command->callback(
        [options, &exit_status, &host] { exit_status = run_report_command(*options, host); });
}

}  // namespace torvan_precommit::cli
