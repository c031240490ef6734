/*
 * Turns the text that names an export's destination into a target, and opens the database for it.
 * parse_target picks the dialect by prefix and fills two strings: `location` is what the driver
 * opens and may hold a password, while `shown` is the form for messages. For PostgreSQL,
 * shown_connection rebuilds that form from the parts libpq parsed, so only the parts it picks can
 * appear.
 */
#include "torvan_precommit/agents/entire/exporting/target.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>

namespace torvan_precommit::agents::entire::exporting {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// postgresql://user@host:port/dbname from what libpq parsed: the same
// connection, without password or other options.
std::optional<std::string> shown_connection(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    // libpq allocates the message, so it is freed here, unread; freeing null is allowed.
    PQfreemem(error);
    if (options == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> values;
    // libpq ends the array with a null keyword. Values are copied into the map because
    // PQconninfoFree releases the originals.
    for (const auto* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr && *option->val != '\0') {
            values[option->keyword] = option->val;
        }
    }
    PQconninfoFree(options);
    const auto value = [&values](std::string_view key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    std::string shown = "postgresql://";
    if (const auto user = value("user"); !user.empty()) {
        shown += user + "@";
    }
    shown += value("host").empty() ? value("hostaddr") : value("host");
    if (const auto port = value("port"); !port.empty()) {
        shown += ":" + port;
    }
    shown += "/" + value("dbname");
    return shown;
}

}  // namespace

std::optional<ExportTarget> parse_target(std::string_view text, std::string& error) {
    ExportTarget target;
    if (starts_with(text, "sqlite:")) {
        target.dialect = Dialect::sqlite;
        target.location = std::string(text.substr(7));
        if (starts_with(target.location, "//")) {
            target.location.erase(0, 2);  // sqlite:///abs/path as well as sqlite:/abs/path
        }
        if (target.location.empty()) {
            error = "sqlite: names no file: give sqlite:PATH";
            return std::nullopt;
        }
        target.shown = "sqlite:" + target.location;
        return target;
    }
    if (starts_with(text, "postgresql://") || starts_with(text, "postgres://")) {
        target.dialect = Dialect::postgresql;
        target.location = std::string(text);
        auto shown = shown_connection(target.location);
        if (!shown) {
            // libpq's reason may quote the part it could not read, the password
            // among them: it is not repeated.
            error = "it is not a PostgreSQL connection URL libpq can read";
            return std::nullopt;
        }
        target.shown = std::move(*shown);
        return target;
    }
    error = "give sqlite:PATH or a postgresql:// connection URL";
    return std::nullopt;
}

std::optional<std::filesystem::path> default_sqlite_path() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty value is no absolute path either, so it falls through to HOME as a relative one
    // does.
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        return std::filesystem::path(xdg) / "torvan" / "export.sqlite";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".local" / "share" / "torvan" / "export.sqlite";
    }
    return std::nullopt;
}

std::unique_ptr<Database> open_target(const ExportTarget& target) {
    if (target.dialect == Dialect::sqlite) {
        return open_sqlite(target.location);
    }
    return open_postgresql(target.location, target.shown);
}

}  // namespace torvan_precommit::agents::entire::exporting
