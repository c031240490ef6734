/*
 * Declares the shared history options on a CLI11 command and turns their parsed values into a
 * commit selection, a price table and the settings of a run. The add_ functions bind the parser to
 * the fields of one HistoryOptions, so that object has to outlive the parse. After parsing,
 * note_given_history_options must run before history_selection and find_history_prices, which read
 * the marks it sets. A table from find_history_prices can then go to history_run_settings, where a
 * null pointer turns the reading of pricing data off.
 */
#include "torvan_precommit/cli/app/history_options.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/record_cache.hpp"
#include "torvan_precommit/cli/app/report_inputs.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/version.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

namespace torvan_precommit::cli {

namespace report = agents::entire::report;
namespace entire_detail = agents::entire::detail;

CLI::Validator plain_decimal(std::string message) {
    return CLI::Validator(
        [message = std::move(message)](std::string& value) -> std::string {
            // An empty returned string means accepted. The limit of 18 digits keeps the number
            // within a long long, whose maximum has 19 digits, so the later std::stoll cannot
            // overflow.
            if (value.empty() || value.size() > 18 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                return message;
            }
            // The value is edited in place, so later validators and the conversion see the
            // stripped text: "010" becomes "10". For "000" the search finds nothing, and the cap
            // of size - 1 erases two characters and leaves "0" rather than an empty string.
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return "";
        },
        "");
}

void add_repository_options(CLI::App& command, HistoryOptions& options,
                            const HistoryOptionTexts& texts) {
    command.add_option("REVISION", options.revisions, texts.revisions);
    // Never filled, as the revisions take every word; while it waits for a
    // word, the parser keeps what follows "--" for this command rather than
    // handing it back to the group.
    command
        .add_option("PATH", options.paths_after_separator,
                    "After --, paths: only commits that touch them.")
        ->expected(1);
    // One value per --repo: without allow_extra_args(false) the vector option would also swallow
    // the words after it, so in "--repo a main" the revision main would be taken as a second
    // folder.
    command.add_option("--repo", options.repos, texts.repo)
        ->check(CLI::ExistingDirectory)
        ->allow_extra_args(false)
        ->type_name("DIR");
    command.add_option("--repos", options.repos_file, texts.repos)->type_name("FILE");
}

void add_range_options(CLI::App& command, HistoryOptions& options) {
    // Both dates are kept as typed; nothing here checks their form.
    command.add_option("--since", options.since, "Only commits more recent than DATE.")
        ->type_name("DATE");
    command.add_option("--until", options.until, "Only commits older than DATE.")
        ->type_name("DATE");
    // Held as text so that an empty string can mean "no limit", which leaves 0 usable as a real
    // count.
    command.add_option("-n,--max-count", options.max_count, "At most N commits.")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number, 0 or more"));
}

void add_job_options(CLI::App& command, HistoryOptions& options) {
    // The validators run in the order they are added: "010" is first cut to "10", then tested
    // against the range. A plain "0" passes the first and is refused by the second, so a jobs
    // value of 0 later can only mean that the option was not given.
    command
        .add_option("-j,--jobs", options.jobs,
                    "Checkpoints read at once (default: the number of cores).")
        ->type_name("N")
        ->check(plain_decimal("must be a whole number from 1 to " + std::to_string(MAX_JOBS)))
        ->check(CLI::Range(1u, MAX_JOBS));
    command.add_flag("--no-progress", options.no_progress, "Show no progress bar.");
}

void add_filter_options(CLI::App& command, HistoryOptions& options,
                        const HistoryOptionTexts& texts) {
    // The callbacks run during the parse, after this function has returned, so they hold a pointer
    // to the caller's object. The marks they set let an empty pattern count as given.
    auto* given = &options;
    command
        .add_option("--author", options.author,
                    "Only commits whose author matches PATTERN (as git log --author).")
        ->type_name("PATTERN")
        ->each([given](const std::string&) { given->author_given = true; });
    command
        .add_option("--committer", options.committer,
                    "Only commits whose committer matches PATTERN (as git log --committer).")
        ->type_name("PATTERN")
        ->each([given](const std::string&) { given->committer_given = true; });
    command.add_flag("--no-merges", options.no_merges, "Leave out merge commits.");
    command.add_flag("--merges", options.merges, "Only merge commits.");
    command.add_flag("--first-parent", options.first_parent,
                     "Follow only the first parent of merges.");
    command.add_flag("--all", options.all, texts.all);
    // A flag bound to a string: a value has to be attached with "=", and a separate word after it
    // is left for the revisions.
    command.add_flag("--branches", options.branches, texts.branches);
}

void add_price_options(CLI::App& command, HistoryOptions& options,
                       const HistoryOptionTexts& texts) {
    command
        .add_option("--prices", options.prices,
                    "Price table to estimate cost with (default: TORVAN_PRICES, else the "
                    "one shipped with torvan).")
        ->type_name("FILE");
    command.add_flag("--no-cost", options.no_cost, texts.no_cost);
    command.add_flag("--no-cache", options.no_cache,
                     "Read every checkpoint afresh; keep no results for the next run.");
}

void note_given_history_options(const CLI::App& command, HistoryOptions& options) {
    // The counts come from the finished parse; before it they are 0 and the options would look
    // absent.
    options.branches_given = command.count("--branches") > 0;
    options.prices_given = command.count("--prices") > 0;
    options.repos_file_given = command.count("--repos") > 0;
}

report::HistorySelection history_selection(const HistoryOptions& options) {
    report::HistorySelection selection;
    // Splits at the first "--", if the list holds one: "main -- src docs" gives the revision main
    // and the paths src and docs. Without one, every word is a revision.
    const auto separator = std::find(options.revisions.begin(), options.revisions.end(), "--");
    selection.revisions.assign(options.revisions.begin(), separator);
    auto& filters = selection.filters;
    if (separator != options.revisions.end()) {
        filters.paths.assign(separator + 1, options.revisions.end());
    }
    // Appended rather than assigned, so paths found in the revision list above are kept.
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
    // The marker for every branch is handed on as an empty string, other values as typed. Without
    // the option the filter is left untouched.
    if (options.branches_given) {
        filters.branches =
            options.branches == detail::REPORT_EVERY_BRANCH ? std::string() : options.branches;
    }
    // Unlike the author and committer patterns, an empty date counts as not given.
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

std::optional<std::filesystem::path> report_cache_folder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // An empty variable makes an empty path, which is not absolute, so it falls through to HOME
    // just as a relative one does.
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / "torvan";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".cache" / "torvan";
    }
    return std::nullopt;
}

report::RunSettings history_run_settings(const HistoryOptions& options,
                                         const host::HostContext& host,
                                         const report::PriceTable* prices) {
    report::RunSettings settings;
    // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1, and
    // caps a machine with 512 threads at 256.
    settings.jobs = options.jobs == 0
                        ? std::clamp(std::thread::hardware_concurrency(), 1u, MAX_JOBS)
                        : options.jobs;
    // Has to be set before the cache below, which is built from the same set.
    settings.allowlist = std::make_shared<const entire_detail::SubcommandSet>(
        entire_detail::known_subcommands_from(host.main));
    // Having no usable folder is not an error: the run goes on without a cache, as with
    // --no-cache.
    if (const auto folder = report_cache_folder(); folder && !options.no_cache) {
        settings.cache =
            std::make_shared<report::RecordCache>(*folder, util::VERSION, *settings.allowlist);
    }
    settings.read_pricing = prices != nullptr;
    if (prices != nullptr) {
        // The requests of each transcript are summed by what the table's
        // prices depend on.
        settings.request_bands = prices->bands;
    }
    return settings;
}

HistoryPrices find_history_prices(const HistoryOptions& options,
                                  const display::output::Console& console,
                                  const PriceRefusal& refusal) {
    HistoryPrices prices;
    // Tested first, so --no-cost wins even over a --prices value that would be refused below.
    if (options.no_cost) {
        return prices;
    }
    std::filesystem::path path = options.prices;
    std::string origin = "--prices";
    // An empty --prices is refused here; otherwise it would silently fall through to TORVAN_PRICES
    // or the shipped table.
    if (options.prices_given && path.empty()) {
        console.error("--prices names no file: give the path of a price table, or --no-cost.");
        prices.failed = true;
        return prices;
    }
    if (path.empty()) {
        // A variable that is set but empty counts as unset.
        if (const char* env = std::getenv("TORVAN_PRICES"); env != nullptr && *env != '\0') {
            path = env;
            origin = "TORVAN_PRICES";
        }
    }
    // Must be settled before the shipped branch puts its own path into the same variable; it
    // decides below whether a failure is an error or a warning.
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
        // An empty path here stands for the built-in copy. Control characters in a file name are
        // escaped before they reach the terminal.
        const auto where =
            path.empty() ? std::string("built into torvan") : util::escape_controls(path.string());
        if (own) {
            console.error("The price table " + where +
                          (refusal.names_origin ? " (" + origin + ")" : std::string()) +
                          " cannot be used: " + loaded.error + ". Fix it, or " +
                          std::string(refusal.without_cost) + " with --no-cost.");
            prices.failed = true;
        } else {
            // failed stays false, so the caller sees an empty table without an error and can go on
            // without costs.
            console.warning("No cost: the price table " + where + " cannot be used (" +
                            loaded.error + "). Name one with --prices FILE, or --no-cost.");
        }
        return prices;
    }
    // Source and version are read before the table is moved out below.
    prices.version = loaded.table->source;
    if (!loaded.table->source_version.empty()) {
        prices.version += " " + loaded.table->source_version;
    }
    if (own) {
        prices.path = path;
    }
    prices.table = std::move(loaded.table);
    return prices;
}

}  // namespace torvan_precommit::cli
