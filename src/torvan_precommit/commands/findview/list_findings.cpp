/*
 * Runs one listing from start to exit status: it finds the repository, its project id and the API
 * settings, sends the filters to the service and prints the answer. A missing project or key
 * returns 1 before anything is fetched. The threshold result is worked out before printing but
 * returned after it, so fail_on changes the status and not the output.
 */
#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/commands/findview/service_call.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/json_text.hpp"

namespace torvan_precommit::commands::findview {

int list_findings(const host::HostContext& host, const std::optional<std::string>& category,
                  const std::optional<std::string>& severity,
                  const std::optional<std::string>& feature_slug,
                  const std::optional<std::string>& source, const std::optional<std::string>& since,
                  const std::optional<std::int64_t>& limit, bool as_json,
                  const std::optional<std::string>& fail_on) {
    const auto repo_root = _shared::get_repo_root();
    const util::Json config = _shared::load_local_config(repo_root);
    const util::Json project_id =
        util::is_truthy(config) ? util::member_or_null(config, "project_id") : util::Json();
    if (!util::is_truthy(project_id)) {
        host.console.error(
            "No project linked. Run 'torvan setup project <pid>' or pass TORVAN_PROJECT_ID.");
        return 1;
    }
    const _shared::ApiContext api = _shared::resolve_api_context(repo_root);
    if (api.api_key.empty()) {
        host.console.error("No API key configured. Run 'torvan auth login' or set TORVAN_API_KEY.");
        return 1;
    }

    protocol::FindingsQuery query;
    query.severity = severity;
    query.category = category;
    query.feature_slug = feature_slug;
    query.source = source;
    query.since = since;
    query.limit = limit;
    std::optional<util::Json> response = detail::fetch_findings(host, project_id, api, query);
    if (!response) {
        return 1;
    }
    if (!response->is_object()) {
        throw ResponseShapeError("the findings response is not a JSON object");
    }

    const util::Json& findings = util::member_or_null(*response, "findings");
    // A missing or null list becomes an empty array, which reaches no threshold, so the status is
    // then 0 even with fail_on.
    const util::Json rows = util::is_truthy(findings) ? findings : util::Json::array();
    const int done =
        fail_on && detail::any_at_or_above(rows, *fail_on) ? EXIT_FINDINGS_AT_THRESHOLD : 0;
    if (as_json) {
        // Prints the whole response, not just the rows, so its other members reach the reader too;
        // the status still follows fail_on.
        host.console.print_plain(util::to_json_text(*response) + "\n");
        return done;
    }
    util::Json drift_count = 0;
    // The camel-case name wins when both are present; with neither, the count stays 0.
    if (const util::Json* count = util::find_member(*response, "syntheticDriftCount")) {
        drift_count = *count;
    } else if (const util::Json* old_count =
                   util::find_member(*response, "synthetic_drift_count")) {
        drift_count = *old_count;
    }
    detail::_render_table(host.console, rows, drift_count);
    return done;
}

}  // namespace torvan_precommit::commands::findview
