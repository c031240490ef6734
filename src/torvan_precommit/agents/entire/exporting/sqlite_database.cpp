// SQLite through its C library: statements prepared once and kept, values
// bound, the write lock taken when a transaction begins.
#include "torvan_precommit/agents/entire/exporting/database.hpp"

#include <sqlite3.h>

#include <unordered_map>

namespace torvan_precommit::agents::entire::exporting {

namespace {

// Another export holding the write lock is waited for this long.
constexpr int BUSY_WAIT_MS = 600000;

// The statements are written with PostgreSQL's $1 placeholders; SQLite reads
// ?1 as the same numbered parameter.
std::string numbered_placeholders(std::string_view sql) {
    // Only a "$" right before a digit changes, so "$12" becomes "?12" and a "$" at the very end
    // stays. Scripts given to execute_script do not pass through here.
    std::string out(sql);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') {
            out[i] = '?';
        }
    }
    return out;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Owns one connection and the statements prepared on it. run and query share one path: bound()
// fetches the statement and sets its values, the caller steps it, and finish() checks the last
// status and resets it for the next use.
class SqliteDatabase final : public Database {
  public:
    explicit SqliteDatabase(const std::string& path) : path_(path) {
        sqlite3* db = nullptr;
        // With NOMUTEX SQLite does not lock the connection itself, so two threads must not use
        // this object at the same time.
        const int status = sqlite3_open_v2(path.c_str(), &db,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                               SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                                           nullptr);
        db_ = db;
        if (status != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message; it is null
            // when SQLite could not allocate one. The text is copied before the close frees it,
            // and the close is needed here because a constructor that throws gets no destructor
            // call.
            const std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
            sqlite3_close(db);
            db_ = nullptr;
            throw DatabaseError("cannot open the SQLite file: " + why);
        }
        // 600000 ms is ten minutes; after that a blocked statement fails with a busy error.
        sqlite3_busy_timeout(db_, BUSY_WAIT_MS);
        sqlite3_extended_result_codes(db_, 1);
        // A rollback journal in the file's folder, as SQLite keeps it by
        // default: a killed export leaves the file as it was before.
        execute_script("PRAGMA foreign_keys = ON;");
    }
    ~SqliteDatabase() override {
        // The statements must go first: sqlite3_close refuses to close a connection that still has
        // unfinalized ones, and members are otherwise destroyed only after this body.
        statements_.clear();
        sqlite3_close(db_);
    }
    // A copy would hold the same handle and close it a second time.
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    Dialect dialect() const override { return Dialect::sqlite; }

    void execute_script(std::string_view sql) override {
        char* message = nullptr;
        // sqlite3_exec needs a closing NUL, which a string_view does not promise.
        const std::string text(sql);
        if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw DatabaseError("SQLite: " + why);
        }
    }

    void run(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* statement = bound(sql, params);
        int status = SQLITE_ROW;
        // Rows that the statement returns are stepped over and dropped, so that it runs to its
        // end.
        while (status == SQLITE_ROW) {
            status = sqlite3_step(statement);
        }
        finish(statement, status);
    }

    // Every value comes back as text, whatever its type: the integer 5 is read as "5", and NULL
    // becomes nullopt.
    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) override {
        sqlite3_stmt* statement = bound(sql, params);
        std::vector<Row> rows;
        int status = 0;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(statement);
            Row row;
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // The type is asked for before the text, because reading a number as text converts
                // it and leaves its type undefined.
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                    continue;
                }
                const auto* text = sqlite3_column_text(statement, c);
                // The size is read after the text, so that it counts the bytes of the converted
                // value.
                const int size = sqlite3_column_bytes(statement, c);
                row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(size)));
            }
            rows.push_back(std::move(row));
        }
        finish(statement, status);
        return rows;
    }

    // run() executes each statement at once, so nothing is ever waiting to be sent.
    void flush() override {}

    void begin(std::optional<std::string_view> /*lock_key*/) override {
        // The whole file is one lock: taken now, not at the first write, so
        // that two exports never both read and then both write.
        execute_script("BEGIN IMMEDIATE");
    }
    void commit() override { execute_script("COMMIT"); }
    // Must not throw, so the result is dropped; with no transaction open, SQLite merely reports an
    // error.
    void rollback() noexcept override { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

  private:
    // Statements are kept under the SQL as the caller wrote it, before its placeholders are
    // changed. The map owns them, and the returned pointer stays good until the map is cleared.
    sqlite3_stmt* prepared(std::string_view sql) {
        const std::string key(sql);
        if (const auto found = statements_.find(key); found != statements_.end()) {
            return found->second.get();
        }
        const auto text = numbered_placeholders(sql);
        sqlite3_stmt* statement = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept for long. No tail pointer is
        // taken, so only the first statement in the text is compiled.
        if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw DatabaseError(std::string("SQLite: ") + sqlite3_errmsg(db_));
        }
        return statements_.emplace(key, Statement(statement)).first->second.get();
    }

    sqlite3_stmt* bound(std::string_view sql, const std::vector<Value>& params) {
        sqlite3_stmt* statement = prepared(sql);
        sqlite3_reset(statement);
        // A reset keeps the old values, so without this a call with fewer parameters would reuse
        // those of the call before.
        sqlite3_clear_bindings(statement);
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1: params[0] goes to ?1, written as $1 by the caller.
            const int at = static_cast<int>(i) + 1;
            int status = SQLITE_OK;
            if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
                status = sqlite3_bind_int64(statement, at, *number);
            } else if (const auto* real = std::get_if<double>(&params[i])) {
                status = sqlite3_bind_double(statement, at, *real);
            } else if (const auto* text = std::get_if<std::string>(&params[i])) {
                // TRANSIENT makes SQLite copy the bytes, so the caller's strings need not outlive
                // the call.
                status = sqlite3_bind_text64(statement, at, text->data(), text->size(),
                                             SQLITE_TRANSIENT, SQLITE_UTF8);
            } else {
                status = sqlite3_bind_null(statement, at);
            }
            // This also catches more values than the statement has parameters, which SQLite
            // reports as out of range.
            if (status != SQLITE_OK) {
                throw DatabaseError(std::string("SQLite: ") + sqlite3_errmsg(db_));
            }
        }
        return statement;
    }

    void finish(sqlite3_stmt* statement, int status) {
        if (status != SQLITE_DONE) {
            // The message is copied before the reset, since later calls on the connection may
            // replace it.
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_reset(statement);
            throw DatabaseError("SQLite: " + why);
        }
        // An unreset statement could keep its read open and hold up the end of the transaction.
        sqlite3_reset(statement);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement> statements_;
};

}  // namespace

std::unique_ptr<Database> open_sqlite(const std::string& path) {
    return std::make_unique<SqliteDatabase>(path);
}

}  // namespace torvan_precommit::agents::entire::exporting
