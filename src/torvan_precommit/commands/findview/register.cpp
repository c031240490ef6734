/*
 * Builds the findings command group for CLI11 and connects its two sub-commands to list_findings
 * and show_finding. The parser writes into argument structs that the callbacks hold through shared
 * pointers, so the structs outlive register_findings. Values are checked and rewritten during the
 * parse; the callback of the chosen command then runs and stores its status through a reference.
 */
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/commands/findview/findview.hpp"
#include "torvan_precommit/host/help_formatter.hpp"

#include <charconv>
#include <memory>
#include <vector>

namespace torvan_precommit::commands::findview {

namespace {

constexpr const char* GROUP_HELP =
    "List and inspect check findings (incl. synthetic drift).\n"
    "\n"
    "Drift findings come back automatically when no category filter is\n"
    "applied (or when filtering by `architecture`). They carry\n"
    "`synthetic: true` and `source='drift-classifier'`.\n"
    "\n"
    "Examples:\n"
    "    torvan findings list                        # last 30d, all categories\n"
    "    torvan findings list --severity error       # blockers only\n"
    "    torvan findings list --source drift-classifier   # drift findings only\n"
    "    torvan findings list --feature-slug auth    # findings for one feature\n"
    "    torvan findings show drift:42:element:auth-service";

constexpr const char* SHOW_HELP =
    "Show full detail for a single finding (by id).\n"
    "\n"
    "Synthetic drift findings have id `drift:<project>:<type>:<primitive_id>` and\n"
    "come back under `category='architecture'` with `source='drift-classifier'`.\n"
    "Wave 10.1: we fetch with no category filter and match on id; drift rows\n"
    "arrive automatically alongside persisted findings.";

constexpr const char* CATEGORY_HELP =
    "Filter by category. Drift findings bucket under 'architecture'; use --source "
    "drift-classifier to filter to drift only. 'drift' is accepted transitionally \u2014 "
    "server normalizes to architecture+drift-classifier.";

template <std::size_t N>
std::vector<std::string> as_strings(const std::array<std::string_view, N>& names) {
    return {names.begin(), names.end()};
}

// Reads --limit as a plain decimal integer with an optional sign ("010" is ten);
// CLI11's own conversion would read it as octal.
CLI::Validator decimal_integer() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            std::string_view digits = value;
            std::string canonical;
            // from_chars accepts a minus but no plus, so the sign is taken off and only a minus is
            // put back.
            if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                if (digits.front() == '-') {
                    canonical = "-";
                }
                digits.remove_prefix(1);
            }
            // Tested on the text behind the sign, so an empty value, "-" and "+-5" fail;
            // from_chars alone would accept the last as -5 once the plus is gone.
            const bool all_digits =
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
            canonical += digits;
            std::int64_t parsed = 0;
            const char* end = canonical.data() + canonical.size();
            const auto [ptr, ec] = std::from_chars(canonical.data(), end, parsed, 10);
            // The error code catches numbers that do not fit 64 bits, such as 9223372036854775808.
            if (!all_digits || ec != std::errc{} || ptr != end) {
                return "'" + value + "' is not a valid integer";
            }
            // Replaces the option's text, so "+010" becomes "10" and the std::stoll in the list
            // callback gets a number already known to fit.
            value = std::to_string(parsed);
            return {};
        },
        "");
}

// Moves the help flag behind the options added so far, where the help lists it.
void help_flag_last(CLI::App& app) {
    const CLI::Option* help = app.get_help_ptr();
    if (help == nullptr) {
        return;
    }
    // Name and description are copied first, because set_help_flag without arguments removes the
    // option that help points to.
    const std::string name = help->get_name(false, true);
    const std::string description = help->get_description();
    app.set_help_flag();
    app.set_help_flag(name, description);
}

// Tells an option left out, which gives nullopt, from one given with an empty value.
std::optional<std::string> value_if_given(const CLI::Option* option, const std::string& value) {
    return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
}

struct ListArgs {
    std::string category;
    std::string severity;
    std::string feature_slug;
    std::string source;
    // This default and the one of limit are passed to list_findings even when the user gives
    // neither option, whereas the other filters are left out unless given.
    std::string since = "30d";
    // Kept as text so that decimal_integer sees the characters as typed; a number here would go
    // through CLI11's own conversion.
    std::string limit = "50";
    bool as_json = false;
    std::string fail_on;
};

struct ShowArgs {
    std::string finding_id;
    bool as_json = false;
};

}  // namespace

CLI::App* register_findings(CLI::App& parent, int& exit_status, const host::HostContext& host) {
    CLI::App* group = parent.add_subcommand("findings", GROUP_HELP);
    // Set before the commands are added: CLI11 copies it into them.
    group->formatter(std::make_shared<host::HelpFormatter>());
    // Exactly one sub-command is needed, so a bare "findings" is a parse error and runs nothing.
    group->require_subcommand(1);

    auto list_args = std::make_shared<ListArgs>();
    CLI::App* list = group->add_subcommand(
        "list", "List check findings filtered by category/severity/feature/source.");
    // transform, unlike check, stores the spelling from the list: SECURITY reaches the callback as
    // security. A word outside the list ends the parse with an error.
    CLI::Option* category = list->add_option("--category", list_args->category, CATEGORY_HELP)
                                ->transform(CLI::IsMember(
                                    as_strings(detail::ACCEPTED_CATEGORIES_CLI), CLI::ignore_case));
    CLI::Option* severity =
        list->add_option("--severity", list_args->severity, "error / warning / info.")
            ->transform(CLI::IsMember(as_strings(detail::VALID_SEVERITIES), CLI::ignore_case));
    CLI::Option* feature_slug = list->add_option("--feature-slug", list_args->feature_slug,
                                                 "Scope to a specific change spec.");
    CLI::Option* source = list->add_option(
        "--source", list_args->source,
        "Producer: arch-review, cap-review, drift-classifier, rule-evaluator, etc.");
    list->add_option("--since", list_args->since,
                     "Lookback window (e.g. 7d, 24h, 30d). Server caps at 365d.")
        ->capture_default_str();
    list->add_option("--limit", list_args->limit, "Max rows (server caps at 100).")
        ->transform(decimal_integer())
        ->type_name("INT")
        ->capture_default_str();
    list->add_flag("--json", list_args->as_json, "Raw JSON for piping.");
    CLI::Option* fail_on =
        list->add_option("--fail-on", list_args->fail_on,
                         "Exit with status 3 (after printing) when a listed finding has this "
                         "severity or a higher one: error > warning > info.")
            ->transform(CLI::IsMember(as_strings(detail::VALID_SEVERITIES), CLI::ignore_case));
    // A repeated option keeps its last value instead of failing: --limit 5 --limit 9 gives 9. The
    // loop reaches only options that exist by now, so new ones belong above it.
    for (CLI::Option* option : list->get_options()) {
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    help_flag_last(*list);
    // Copies the option pointers and the shared list_args, and refers to exit_status and host,
    // which must therefore live until the parse is over. The options belong to the list command,
    // so the pointers stay valid as long as it does.
    list->callback([=, &exit_status, &host] {
        exit_status = list_findings(host, value_if_given(category, list_args->category),
                                    value_if_given(severity, list_args->severity),
                                    value_if_given(feature_slug, list_args->feature_slug),
                                    value_if_given(source, list_args->source), list_args->since,
                                    std::stoll(list_args->limit), list_args->as_json,
                                    value_if_given(fail_on, list_args->fail_on));
    });

    auto show_args = std::make_shared<ShowArgs>();
    CLI::App* show = group->add_subcommand("show", SHOW_HELP);
    // Without an id the parse fails before the callback, so show_finding is not called without
    // one.
    show->add_option("finding_id", show_args->finding_id)->required();
    show->add_flag("--json", show_args->as_json, "Raw JSON.");
    for (CLI::Option* option : show->get_options()) {
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    help_flag_last(*show);
    show->callback([=, &exit_status, &host] {
        exit_status = show_finding(host, show_args->finding_id, show_args->as_json);
    });

    return group;
}

}  // namespace torvan_precommit::commands::findview
