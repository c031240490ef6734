// One connection to the database an export writes into, SQLite or
// PostgreSQL, behind the few operations the export needs. Every value reaches
// the database as a bound parameter: no text from a repository is ever part of
// a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvan_precommit::agents::entire::exporting {

// A parameter or a column: NULL, an integer, a floating-point number or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
// A row as read back: each column as text (the database's own text form), or
// nullopt for NULL.
using Row = std::vector<std::optional<std::string>>;

enum class Dialect { sqlite, postgresql };

// What went wrong with the database, in words that never hold a password.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Database {
  public:
    virtual ~Database() = default;
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    virtual Dialect dialect() const = 0;

    // Statements without parameters (the schema), one or several.
    virtual void execute_script(std::string_view sql) = 0;

    // One statement with parameters written $1, $2, ...; its rows are not
    // wanted, so PostgreSQL may send it on without waiting for the answer
    // (the next query, flush or commit waits for every answer).
    virtual void run(std::string_view sql, const std::vector<Value>& params) = 0;

    // One statement whose rows are wanted.
    virtual std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {}) = 0;

    // Waits for every statement sent on; throws the first failure among them.
    virtual void flush() = 0;

    // A transaction that takes the write lock at once (SQLite) or, given a
    // lock key, the transaction-level advisory lock of that key (PostgreSQL),
    // so that two exports of one repository run one after the other.
    virtual void begin(std::optional<std::string_view> lock_key) = 0;
    virtual void commit() = 0;
    // Never throws: called while unwinding.
    virtual void rollback() noexcept = 0;
};

// Ends the transaction when it is left without commit().
class Transaction {
  public:
    Transaction(Database& db, std::optional<std::string_view> lock_key) : db_(db) {
        db_.begin(lock_key);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (!done_) {
            db_.rollback();
        }
    }
    void commit() {
        db_.commit();
        done_ = true;
    }

  private:
    Database& db_;
    bool done_ = false;
};

// Opens (creating it when absent) the SQLite file at `path`.
std::unique_ptr<Database> open_sqlite(const std::string& path);

// Connects with libpq's connection string (a postgresql:// URL or key=value
// words); `shown` is the target as messages may name it, without password.
std::unique_ptr<Database> open_postgresql(const std::string& conninfo, const std::string& shown);

}  // namespace torvan_precommit::agents::entire::exporting
