// Where an export goes: `sqlite:PATH`, or a PostgreSQL connection string as
// libpq reads it (postgresql://... or postgres://...), named in messages
// without its password.
#pragma once

#include "torvan_precommit/agents/entire/exporting/database.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvan_precommit::agents::entire::exporting {

struct ExportTarget {
    Dialect dialect = Dialect::sqlite;
    std::string location;  // the SQLite file, or libpq's connection string
    std::string shown;     // for messages: never the password
};

// The target `text` names, or nullopt with `error` saying why it names none.
std::optional<ExportTarget> parse_target(std::string_view text, std::string& error);

// The file a bare export writes: export.sqlite in $XDG_DATA_HOME/torvan, else
// ~/.local/share/torvan (a relative XDG_DATA_HOME is passed over); nullopt
// when neither gives an absolute folder.
std::optional<std::filesystem::path> default_sqlite_path();

// Opens the target, creating the SQLite file (not its folder) when absent.
std::unique_ptr<Database> open_target(const ExportTarget& target);

}  // namespace torvan_precommit::agents::entire::exporting
