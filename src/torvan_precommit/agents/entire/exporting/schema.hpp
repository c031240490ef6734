// The tables and views of an export, and their versions: a database records
// the version its tables have; a newer program brings an older database up to
// its own version step by step, in place, and refuses a newer one.
#pragma once

#include "torvan_precommit/agents/entire/exporting/database.hpp"

#include <optional>

namespace torvan_precommit::agents::entire::exporting {

inline constexpr int SCHEMA_VERSION = 2;

// The database's schema is newer than this program knows.
class SchemaTooNew : public DatabaseError {
  public:
    SchemaTooNew(int found, int known);
    int found;
};

// The version recorded in the database; nullopt when it holds no export.
std::optional<int> schema_version(Database& db);

// Creates the tables, or upgrades them, to `version` (SCHEMA_VERSION; a lower
// one only for tests that need an older database), in one transaction that
// two exports starting at once take in turn. Throws SchemaTooNew.
void ensure_schema(Database& db, int version = SCHEMA_VERSION);

}  // namespace torvan_precommit::agents::entire::exporting
