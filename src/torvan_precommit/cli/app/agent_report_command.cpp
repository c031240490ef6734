#include "torvan_precommit/cli/app/agent_report_command.hpp"

#include "torvan_precommit/agents/entire/diagnosis/diagnosis.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/page_figures.hpp"
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/agents/entire/report/render_html.hpp"
#include "torvan_precommit/agents/entire/report/render_markdown.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "torvan_precommit/agents/entire/report/runner.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/cli/app/about.hpp"
#include "torvan_precommit/cli/app/history_options.hpp"
#include "torvan_precommit/cli/app/history_reading.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"
#include "torvan_precommit/cli/app/repository_list.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/child_guard.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/keep_until_exit.hpp"
#include "torvan_precommit/util/parallel_runs.hpp"
#include "torvan_precommit/util/progress_bar.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/terminal.hpp"
#include "torvan_precommit/util/version.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace torvan_precommit::cli {

namespace {

namespace report = agents::entire::report;
namespace entire_detail = agents::entire::detail;

struct ReportOptions {
    HistoryOptions history;
    std::string by;
    bool commits = false;
    std::string format = "table";
    bool json = false;
    std::string tz;
    bool utc = false;
    std::string sort = "date";
    std::string top;
    bool tz_given = false;
    bool clear_cache = false;
    bool format_given = false;
    bool sort_given = false;
    bool top_given = false;
    bool wide = false;
    bool breakdown = false;
    std::string output;
    bool output_given = false;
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
    // How the form lists the commits, for the options that would reorder or cut them.
    const std::string listing = format == "markdown"
                                    ? " lists the commits itself (past 50 the most costly)."
                                    : " lists every commit in history order.";
    for (const auto& [given, name, what] : {std::tuple{options.sort_given, "--sort", "orders"},
                                            {options.top_given, "--top", "cuts"}}) {
        if (!given) {
            continue;
        }
        if (!table) {
            return std::string(name) + " " + what + " the rows of --commits in the table; " +
                   in_form + listing;
        }
        if (!options.commits) {
            return std::string(name) + " " + what +
                   " the per-commit rows of the table: add --commits.";
        }
    }
    if (options.wide && !table) {
        return "--wide shows every column of the table on a terminal; " + in_form +
               " is never cut.";
    }
    if (options.breakdown && !table) {
        return "--breakdown adds model rows to the table; " + in_form + " has no place for them.";
    }
    if (options.output_given && options.output.empty()) {
        return "-o names no file: give the path the page is written to.";
    }
    if (options.output_given && format != "html") {
        return "-o writes the html page to a file; the " + format +
               " form goes to standard output (redirect it, or add --format html).";
    }
    if (options.commits && !table) {
        return "--commits adds a row per commit to the table; " + in_form +
               (format == "markdown" ? listing : std::string(" lists every commit already."));
    }
    if (!options.by.empty() && (format == "jsonl" || format == "csv")) {
        return "--by adds periods to the table and the json, markdown and html forms; " + in_form +
               " has one line per commit.";
    }
    return std::nullopt;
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
    if (by == "repository") {
        return report::Period::repository;
    }
    return report::Period::none;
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

// What to do about missing figures, on standard error after the report: the
// fetch commands when checkpoints are not stored here, a pointer to the doctor
// when no commit has a checkpoint at all. With `named`, the repositories are
// named; each repository with checkpoints missing gets its own fetch commands.
void report_next_steps(const std::vector<report::CommitResult>& commits,
                       const std::vector<report::Repository>& repositories, bool named,
                       const std::vector<std::string>& paths, util::ChildGuard& guard) {
    // Collected while the workers ran, shown now that the progress bar is gone.
    for (const auto& warning : report::checkpoint_warnings(commits)) {
        std::cerr << "Warning: " << util::escape_controls(warning) << "\n";
    }
    bool any_checkpoint = false;
    std::vector<std::string> not_stored;  // the repositories that lack some, by name
    for (const auto& commit : commits) {
        for (const auto& checkpoint : commit.checkpoints) {
            any_checkpoint = true;
            if (!checkpoint.record && !checkpoint.shared_with &&
                checkpoint.reason == report::NoRecordReason::not_stored_here &&
                (not_stored.empty() || not_stored.back() != commit.repository)) {
                not_stored.push_back(commit.repository);
            }
        }
    }
    const std::string where = named ? "these repositories" : "this history";
    if (commits.empty()) {
        // Nothing to look for in the checkpoints: the selection is what to check.
        if (paths.empty()) {
            std::cerr << "No commit matches the revisions, dates and filters given.\n";
            return;
        }
        std::string touched;
        for (const auto& path : paths) {
            touched += (touched.empty() ? "" : ", ") + util::quoted_literal(path);
        }
        std::cerr << "No commit in " << where << " touches " << util::escape_controls(touched)
                  << ".\n";
        return;
    }
    if (!any_checkpoint) {
        std::cerr << "No commit in " << where
                  << " links an Entire checkpoint; run 'torvan agent doctor' to see why.\n";
        return;
    }
    entire_detail::GitLimits limits;
    limits.guard = &guard;
    if (!named) {
        if (!not_stored.empty()) {
            std::cerr << "Some checkpoints are not stored in this repository.\n";
            for (const auto& hint :
                 agents::entire::checkpoint_fetch_hints(repositories.front().folder, limits)) {
                std::cerr << util::escape_controls(hint) << "\n";
            }
        }
        return;
    }
    for (const auto& repository : repositories) {
        if (std::find(not_stored.begin(), not_stored.end(), repository.name) == not_stored.end()) {
            continue;
        }
        std::cerr << "Some checkpoints are not stored in repository "
                  << util::escape_controls(repository.name) << ".\n";
        for (const auto& hint : agents::entire::checkpoint_fetch_hints(repository.folder, limits)) {
            std::cerr << util::escape_controls(hint) << "\n";
        }
    }
}

// The html page: its summary is made with the period of its time charts. To
// standard output, or to the file -o names; false when that cannot be written.
bool write_page(const report::ReportRange& range, const std::vector<report::CommitResult>& commits,
                report::Period by, bool priced, const std::string& prices, const std::string& zone,
                const ReportOptions& options, const display::output::Console& console) {
    report::PageOptions page_options;
    page_options.period = report::page_period(by, commits);
    page_options.period_chosen = page_options.period != by;
    page_options.time_zone = zone;
    page_options.version = util::VERSION;
    auto summary = report::summarize(commits, page_options.period);
    summary.priced = priced;
    summary.prices = prices;
    const auto page = report::render_html(range, summary, commits, page_options);
    if (options.output.empty()) {
        write_stdout(console, page);
        return true;
    }
    std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
    file.write(page.data(), static_cast<std::streamsize>(page.size()));
    file.close();
    if (!file) {
        console.error("The page could not be written to " +
                      util::escape_controls(util::quoted_literal(options.output)) +
                      ": check that its folder exists and is writable.");
        return false;
    }
    return true;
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
    const auto listed = read_repository_list(
        options.history.repos,
        options.history.repos_file_given ? std::optional<std::string>(options.history.repos_file)
                                         : std::nullopt,
        std::cin);
    if (!listed.error.empty()) {
        console.error(listed.error);
        return 2;
    }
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

    const auto prices = find_history_prices(options.history, console, {true, "leave the cost out"});
    if (prices.failed) {
        return 1;
    }
    // The source of the prices as the output names it, with the file the user named.
    const std::string price_source =
        prices.path.empty() ? prices.version : prices.version + " (" + prices.path.string() + ")";
    const auto selection = history_selection(options.history);
    report::ReportRange range;
    range.revisions = selection.revisions;
    range.since = selection.since;
    range.until = selection.until;
    range.max_count = selection.max_count;
    range.filters = entire_detail::filter_words(selection.filters);
    const auto by = period_of(options.by);

    tune_heap_for_blobs();

    // Blocks the interrupt signals before any thread starts, so that one
    // watcher ends every child at once.
    util::ChildGuard guard;
    // The bar redraws its line in place: only on a terminal that can do that.
    util::ProgressBar progress(
        STDERR_FILENO, !options.history.no_progress && util::takes_cursor_control(STDERR_FILENO));
    guard.on_interrupt([&progress] { progress.erase(); });

    // The output names repositories when they were given as a list, or are
    // what the report is broken down by; else it is that of one repository.
    const bool named = listed.as_list || by == report::Period::repository;
    std::vector<report::Repository> repositories;
    if (named) {
        repositories = report::describe_repositories(listed.folders);
    } else {
        repositories.push_back({listed.folders.front(), {}, std::nullopt});
    }

    const auto settings =
        history_run_settings(options.history, host, prices.table ? &*prices.table : nullptr);
    report::RepositoriesHooks hooks;
    const bool several = repositories.size() > 1;
    // A repository that lacks a revision is left out of a named report, with
    // a warning; alone it is the report's failure, as git's refusal.
    watch_reading(hooks, progress, several, named);
    const report::PriceTable* table = prices.table ? &*prices.table : nullptr;
    const bool streaming = format == "jsonl" || format == "csv";
    // A streamed form stops at the first write standard output refuses (a full
    // disk, a reader that went away); the top level then says why, or nothing
    // for a closed pipe.
    // The csv header goes out once the history is listed: with the first row,
    // or alone when there is none; never before a refused listing.
    bool header_due = format == "csv";
    const auto write_header = [&header_due, &console, table, named] {
        const bool due = header_due;
        header_due = false;
        return !due || write_stdout(console, report::csv_header(table != nullptr, named), true);
    };
    if (streaming) {
        const bool csv = format == "csv";
        hooks.on_commit = [&progress, &console, csv, table, named,
                           &write_header](const report::CommitResult& done) {
            progress.erase();  // the next update redraws it below the line
            if (!write_header()) {
                throw OutputRefused{};
            }
            report::CommitResult commit = done;
            if (table != nullptr) {
                report::price_commit(commit, *table);
            }
            if (!write_stdout(
                    console,
                    csv ? report::csv_row(commit, table != nullptr, named)
                        : util::to_json_line(report::commit_to_json(commit, table != nullptr)) +
                              "\n",
                    true)) {
                throw OutputRefused{};
            }
        };
    }
    report::RepositoriesRead read;
    try {
        read = report::read_repositories(repositories, selection, settings, guard, hooks, named);
    } catch (const OutputRefused&) {
        progress.erase();
        return 0;
    }
    progress.erase();
    if (refuse_unread(read, named, console)) {
        return 1;
    }
    if (!write_header()) {
        return 0;
    }
    auto commits = report::all_commits(read);
    if (!streaming) {
        if (table != nullptr) {
            price_commits(commits, *table, settings.jobs);
        }
        const auto summarized = [&] {
            auto summary = report::summarize(commits, by);
            summary.priced = table != nullptr;
            summary.prices = price_source;
            if (named) {
                report::add_repositories(summary, repositories, commits);
                for (const auto& left : read.left_out) {
                    for (auto& row : summary.repositories) {
                        if (row.name == left.repository.name) {
                            row.left_out = left.reason.front();
                        }
                    }
                }
            }
            return summary;
        };
        if (format == "html") {
            if (!write_page(range, commits, by, table != nullptr, price_source, zone, options,
                            console)) {
                return 1;
            }
        } else if (format == "json") {
            report::write_report_json(
                range, summarized, table != nullptr, commits, by, zone,
                [&console](std::string_view piece) { write_stdout(console, piece); },
                settings.jobs);
            write_stdout(console, "\n");
        } else if (format == "markdown") {
            report::MarkdownOptions options_of_markdown;
            options_of_markdown.by = by;
            options_of_markdown.time_zone = zone;
            options_of_markdown.prices = price_source;
            write_stdout(console, report::render_markdown(range, summarized(), commits,
                                                          options_of_markdown));
        } else {
            const auto summary = summarized();
            report::TableOptions options_of_table;
            options_of_table.commits = options.commits;
            options_of_table.by = by;
            options_of_table.styled = display::output::detail::wants_styles(STDOUT_FILENO);
            options_of_table.time_zone = zone;
            options_of_table.prices = price_source;
            options_of_table.sort = sort_of(options.sort);
            if (!options.top.empty()) {
                options_of_table.top = static_cast<std::size_t>(std::stoull(options.top));
            }
            options_of_table.breakdown = options.breakdown;
            // Cut to the terminal's width only on a terminal; a file or pipe gets it whole.
            if (!options.wide) {
                options_of_table.width = util::terminal_columns(STDOUT_FILENO).value_or(0);
            }
            write_stdout(console, report::render_table(range, summary, commits, options_of_table));
        }
    }
    report_next_steps(commits, repositories, named, selection.filters.paths, guard);
    // The process ends after the report: what it read is left for that end to
    // take back rather than freed block by block.
    util::keep_until_exit(std::move(commits));
    return 0;
}

}  // namespace

void register_agent_report(CLI::App& agent, int& exit_status, const host::HostContext& host) {
    auto options = std::make_shared<ReportOptions>();
    auto* command = agent.add_subcommand(
        "report", "Sum the telemetry of many commits: tokens, models, tools and attribution.\n\n" +
                      examples_block(report_example_entries()));
    auto& history = options->history;
    const HistoryOptionTexts texts{
        "Commits to report on, as git log selects them (default: HEAD).",
        "Repository folder (default: the current folder); give it again for one report over "
        "several.",
        "A file that lists repository folders, one a line (- for standard input, # for "
        "comments): one report over all of them.",
        "Every ref, not only HEAD; Entire's checkpoint data (its branch, a remote's copy, "
        "refs/entire/) is no history and left out.",
        "Every branch, or those matching --branches=PATTERN; Entire's checkpoint branch is "
        "left out.",
        "Estimate no cost."};
    add_repository_options(*command, history, texts);
    add_range_options(*command, history);
    command
        ->add_option("--by", options->by, "Add a table per day, week, month, author or repository.")
        ->check(CLI::IsMember({"day", "week", "month", "author", "repository"}));
    command->add_flag("--commits", options->commits, "Add one row per commit to the table.");
    command->add_flag("--breakdown", options->breakdown,
                      "Show each period's (or author's) models under its row; the table only.");
    command->add_flag("--wide", options->wide,
                      "Show every column on a terminal, however wide; the table only.");
    command->add_option("--format", options->format, "Output form (default: table).")
        ->check(CLI::IsMember({"table", "json", "jsonl", "csv", "markdown", "html"}));
    command
        ->add_option("-o,--output", options->output,
                     "Write the html page to FILE rather than to standard output.")
        ->type_name("FILE");
    add_job_options(*command, history);
    command->add_flag("--json", options->json, "The same as --format json.");
    add_filter_options(*command, history, texts);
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
    add_price_options(*command, history, texts);
    command->add_flag("--clear-cache", options->clear_cache,
                      "Empty the cache of checkpoint results and exit.");
    command->callback([options, command, &exit_status, &host] {
        // A flag given without a value runs no callback of its own.
        note_given_history_options(*command, options->history);
        options->format_given = command->count("--format") > 0;
        options->sort_given = command->count("--sort") > 0;
        options->top_given = command->count("--top") > 0;
        options->output_given = command->count("--output") > 0;
        exit_status = run_report_command(*options, host);
    });
}

}  // namespace torvan_precommit::cli
