// Writes one repository's rows into an export database: in one transaction,
// under a lock of that repository, adding what is new, replacing what
// changed (a checkpoint re-priced or read afresh) and leaving every other row
// as it is.
#pragma once

#include "torvan_precommit/agents/entire/exporting/database.hpp"
#include "torvan_precommit/agents/entire/exporting/rows.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace torvan_precommit::agents::entire::exporting {

// What identifies a repository across machines and clones: its origin's URL
// without user or password, else (a repository without origin) its folder.
struct RepositoryIdentity {
    std::string key;
    std::string name;  // the folder's name
    std::optional<std::string> origin_url;
    std::string path;  // the folder the first export read it from
};

struct WriteCounts {
    std::size_t commits_added = 0;
    std::size_t commits_changed = 0;
    std::size_t checkpoints_added = 0;
    std::size_t checkpoints_changed = 0;
};

WriteCounts write_repository(Database& db, const RepositoryIdentity& repository,
                             const RepositoryRows& rows);

}  // namespace torvan_precommit::agents::entire::exporting
