// How an export knows a repository across machines and clones: by its
// origin's URL without credentials, which every clone shares, else (a
// repository without origin) by its top folder.
#pragma once

#include "torvan_precommit/agents/entire/exporting/writer.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"

#include <optional>

namespace torvan_precommit::agents::entire::exporting {

// The identity of `repository` (its name and origin as the report gives
// them); nullopt when git finds no repository in its folder.
std::optional<RepositoryIdentity> identify_repository(const report::Repository& repository);

}  // namespace torvan_precommit::agents::entire::exporting
