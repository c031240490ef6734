// The findings command group: constants, the two commands and their renderers.
#pragma once

#include "torvan_precommit/host/host_context.hpp"
#include "torvan_precommit/util/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace torvan_precommit::commands::findview {

// Exit status of `findings list --fail-on S` when a listed finding has
// severity S or a higher one.
inline constexpr int EXIT_FINDINGS_AT_THRESHOLD = 3;

// `findings list`: fetches the linked project's findings and prints them as a
// table, or the raw response as JSON. Returns the exit status (0 or 1, or
// EXIT_FINDINGS_AT_THRESHOLD after printing when `fail_on` names a severity
// that a listed finding reaches); host failures and a response of the wrong
// shape pass out as exceptions.
int list_findings(const host::HostContext& host, const std::optional<std::string>& category,
                  const std::optional<std::string>& severity,
                  const std::optional<std::string>& feature_slug,
                  const std::optional<std::string>& source, const std::optional<std::string>& since,
                  const std::optional<std::int64_t>& limit, bool as_json,
                  const std::optional<std::string>& fail_on = std::nullopt);

// `findings show ID`: finds one finding among one page of at most 100 and
// prints it in detail or as JSON. Returns the exit status (0 or 1).
int show_finding(const host::HostContext& host, const std::string& finding_id, bool as_json);

// Thrown when the service's answer does not have the shape the commands read
// (a response or a finding that is not an object, findings that are not a list).
class ResponseShapeError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

namespace detail {

inline constexpr std::array<std::string_view, 7> VALID_CATEGORIES{
    "rules", "security", "architecture", "capabilities", "impact", "quality", "operations"};

inline constexpr std::array<std::string_view, 8> ACCEPTED_CATEGORIES_CLI{
    "rules",  "security", "architecture", "capabilities",
    "impact", "quality",  "operations",   "drift"};

inline constexpr std::array<std::string_view, 3> VALID_SEVERITIES{"error", "warning", "info"};

inline constexpr std::array<std::pair<std::string_view, int>, 3> SEVERITY_RANK{
    {{"error", 0}, {"warning", 1}, {"info", 2}}};

// Rank of a severity text in SEVERITY_RANK, 99 when it has none.
int severity_rank(std::string_view severity);

// The style tag name of a severity text: red, yellow, cyan, else dim.
std::string_view severity_colour(std::string_view severity);

// True when a finding of `rows` (a JSON array) has severity `threshold` or a
// higher one: error > warning > info, any other severity counting as info.
bool any_at_or_above(const util::Json& rows, std::string_view threshold);

// Prints the findings table (rows: a JSON array of finding objects).
void _render_table(const display::output::Console& console, const util::Json& rows,
                   const util::Json& synthetic_drift_count);

// Prints one finding object in full.
void _render_detail(const display::output::Console& console, const util::Json& f);

}  // namespace detail

}  // namespace torvan_precommit::commands::findview
