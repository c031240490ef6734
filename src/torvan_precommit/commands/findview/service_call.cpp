#include "torvan_precommit/commands/findview/service_call.hpp"

#include "torvan_precommit/display/output/output.hpp"

namespace torvan_precommit::commands::findview::detail {

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::optional<util::Json> fetch_findings(const util::Json& project_id,
                                         const _shared::ApiContext& api,
                                         const protocol::FindingsQuery& query) {
    try {
        return protocol::http_client.get_findings(project_id, api.api_key,
                                                  without_trailing_slashes(api.base_url), query);
    } catch (const protocol::RuntimeError& e) {
        display::output::error(std::string("Failed to fetch findings: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace torvan_precommit::commands::findview::detail
