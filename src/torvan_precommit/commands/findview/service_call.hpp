// The one guarded step of both commands: the call of the findings service.
#pragma once

#include "torvan_precommit/commands/_shared/shared.hpp"
#include "torvan_precommit/protocol/http_client.hpp"

#include <optional>

namespace torvan_precommit::commands::findview::detail {

// The base URL with every trailing "/" removed.
std::string without_trailing_slashes(std::string url);

// Calls the service; on the client's runtime error prints "Failed to fetch
// findings: ..." and gives nullopt. Anything else passes through.
std::optional<util::Json> fetch_findings(const util::Json& project_id,
                                         const _shared::ApiContext& api,
                                         const protocol::FindingsQuery& query);

}  // namespace torvan_precommit::commands::findview::detail
