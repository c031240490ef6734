// The one guarded step of both commands: the call of the findings service.
#pragma once

#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/host/host_context.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

#include <optional>

namespace torvan_precommit::commands::findview::detail {

// The base URL with every trailing "/" removed.
std::string without_trailing_slashes(std::string url);

// The line that tells the user what to do after the service answered with
// `status`: log in again after 401 or 403 (naming where the key came from,
// never the key), check the linked project and the service URL after 404,
// naming `url`, the URL that was asked (without user name or password).
std::optional<std::string> next_step(long status, const util::Json& project_id,
                                     const std::string& url);

// Calls the service; on the client's runtime error prints "Failed to fetch
// findings: ..." (and the next step, when there is one) and gives nullopt.
// Anything else passes through.
std::optional<util::Json> fetch_findings(const host::HostContext& host,
                                         const util::Json& project_id,
                                         const _shared::ApiContext& api,
                                         const protocol::FindingsQuery& query);

}  // namespace torvan_precommit::commands::findview::detail
