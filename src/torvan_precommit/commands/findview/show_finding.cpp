/*
 * Shows one finding by its id, as JSON or as the detail view. It needs a linked project and an API
 * key, asks the service for one page of findings and searches that page for the id. A missing
 * setting, a failed fetch or an unknown id prints a message and returns 1, a found entry returns
 * 0, and a response of the wrong shape throws ResponseShapeError.
 */
#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/commands/findview/findings.hpp"
#include "torvan_precommit/commands/findview/service_call.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/strings.hpp"

namespace torvan_precommit::commands::findview {

namespace {

// Size of the single page that is requested; no further page is asked for, so an id outside that
// response is reported as not found.
constexpr std::int64_t SHOW_PAGE_SIZE = 100;
constexpr std::string_view DRIFT_ID_PREFIX = "drift:";

}  // namespace

int show_finding(const host::HostContext& host, const std::string& finding_id, bool as_json) {
    const auto repo_root = _shared::get_repo_root();
    const util::Json config = _shared::load_local_config(repo_root);
    // Without a config the project id becomes null, so both cases end in the same message below.
    const util::Json project_id =
        util::is_truthy(config) ? util::member_or_null(config, "project_id") : util::Json();
    if (!util::is_truthy(project_id)) {
        host.console.error("No project linked. Run 'torvan setup project <pid>'.");
        return 1;
    }
    const _shared::ApiContext api = _shared::resolve_api_context(repo_root);
    if (api.api_key.empty()) {
        host.console.error("No API key configured. Run 'torvan auth login'.");
        return 1;
    }

    protocol::FindingsQuery query;
    query.limit = SHOW_PAGE_SIZE;
    // For a drift id the single page is asked for in that category only.
    if (util::starts_with(finding_id, DRIFT_ID_PREFIX)) {
        query.category = "drift";
    }
    std::optional<util::Json> response = detail::fetch_findings(host, project_id, api, query);
    if (!response) {
        return 1;
    }
    if (!response->is_object()) {
        throw ResponseShapeError("the findings response is not a JSON object");
    }

    const util::Json& candidates = util::member_or_null(*response, "findings");
    // Points into `response`, which has to stay alive and unchanged until the output is done.
    const util::Json* found = nullptr;
    if (util::is_truthy(candidates)) {
        if (!candidates.is_array()) {
            throw ResponseShapeError("the findings response's \"findings\" member is not a list");
        }
        for (const util::Json& candidate : candidates) {
            if (!candidate.is_object()) {
                throw ResponseShapeError("a finding in the findings response is not a JSON object");
            }
            // Ids are compared as text, and the first match wins.
            if (util::text_form(util::member_or_null(candidate, "id")) == finding_id) {
                found = &candidate;
                break;
            }
        }
    }
    if (found == nullptr) {
        host.console.warning("No finding with id '" + finding_id + "' in the last 30 days.");
        return 1;
    }
    if (as_json) {
        // print_plain adds no line break of its own, and it leaves the brackets of the JSON
        // untouched.
        host.console.print_plain(util::to_json_text(*found) + "\n");
        return 0;
    }
    detail::_render_detail(host.console, *found);
    return 0;
}

}  // namespace torvan_precommit::commands::findview
