// PostgreSQL through libpq: statements prepared once per connection, values
// sent as parameters, and the statements whose rows are not wanted sent in
// pipeline mode, a few hundred before each wait, so that an export does not
// wait for one round trip per row.
#include "torvan_precommit/agents/entire/exporting/database.hpp"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <unordered_map>

namespace torvan_precommit::agents::entire::exporting {

namespace {

// Statements sent before the answers are read: their answers stay well
// inside what the socket holds, so neither side waits on the other.
constexpr std::size_t PIPELINE_DEPTH = 256;

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Must not be called with a NULL value: std::get would throw, so Params handles that case first.
// to_chars without a precision writes the shortest text that reads back as the same double, 0.1 as
// "0.1", which fits easily into 32 characters.
std::string text_of(const Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*number);
    }
    if (const auto* real = std::get_if<double>(&value)) {
        std::array<char, 32> buffer{};
        const auto [end, error] =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), *real);
        return error == std::errc() ? std::string(buffer.data(), end) : std::string("NaN");
    }
    return std::get<std::string>(value);
}

// The parameters as libpq takes them: text, or a null pointer for NULL.
struct Params {
    explicit Params(const std::vector<Value>& values) {
        texts.reserve(values.size());
        for (const auto& value : values) {
            // NULL still takes a slot, so that texts[i] and values[i] stay in step.
            texts.push_back(std::holds_alternative<std::monostate>(value) ? std::string()
                                                                          : text_of(value));
        }
        // The pointers are taken after the last push_back. A short string keeps its characters
        // inside the object, so a texts vector that moved its elements would leave earlier
        // pointers dangling.
        for (std::size_t i = 0; i < values.size(); ++i) {
            pointers.push_back(
                std::holds_alternative<std::monostate>(values[i]) ? nullptr : texts[i].c_str());
        }
    }
    int count() const { return static_cast<int>(pointers.size()); }
    const char* const* data() const { return pointers.data(); }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

class PostgresDatabase final : public Database {
  public:
    PostgresDatabase(const std::string& conninfo, std::string shown, std::string password)
        : shown_(std::move(shown)), password_(std::move(password)) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
            // Copied before PQfinish, which frees the buffer that PQerrorMessage points into. The
            // destructor does not run when a constructor throws, so the connection is closed here.
            const std::string why = conn_ != nullptr ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw DatabaseError("cannot connect to " + shown_ + ": " + scrubbed(why));
        }
        // Notices ("relation already exists, skipping") are no news.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        execute_script("SET client_min_messages = warning");
    }
    ~PostgresDatabase() override { PQfinish(conn_); }
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    Dialect dialect() const override { return Dialect::postgresql; }

    // PQexec accepts several statements in one string but is refused in pipeline mode, so flush
    // leaves that mode first. A failure among the statements sent earlier is therefore thrown
    // here, before the script runs.
    void execute_script(std::string_view sql) override {
        flush();
        const Result result(PQexec(conn_, std::string(sql).c_str()));
        check(result.get());
    }

    // Returning normally means sent, not succeeded: a statement the server rejects is reported by
    // a later drain, perhaps during the run of another one. libpq copies the parameters while
    // sending, so bound may end with this call.
    void run(std::string_view sql, const std::vector<Value>& params) override {
        if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) {
            fail("cannot enter pipeline mode");
        }
        const std::string& name = prepared_name(sql, true);
        const Params bound(params);
        if (PQsendQueryPrepared(conn_, name.c_str(), bound.count(), bound.data(), nullptr, nullptr,
                                0) != 1) {
            fail("cannot send a statement");
        }
        // A statement's first use counts twice, for its prepare and its execution. From 255 that
        // gives 257 without passing this test at 256, hence >= and not ==.
        if (++sent_ >= PIPELINE_DEPTH) {
            drain();
        }
    }

    std::vector<Row> query(std::string_view sql, const std::vector<Value>& params) override {
        // PQexecPrepared is not allowed in pipeline mode, and the query has to see the rows sent
        // before it.
        flush();
        const std::string& name = prepared_name(sql, false);
        const Params bound(params);
        const Result result(
            PQexecPrepared(conn_, name.c_str(), bound.count(), bound.data(), nullptr, nullptr, 0));
        check(result.get());
        std::vector<Row> rows;
        const int count = PQntuples(result.get());
        const int columns = PQnfields(result.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int r = 0; r < count; ++r) {
            Row row;
            for (int c = 0; c < columns; ++c) {
                // PQgetvalue gives an empty string for NULL too, so this test is what keeps NULL
                // apart from empty text.
                if (PQgetisnull(result.get(), r, c) != 0) {
                    row.emplace_back(std::nullopt);
                } else {
                    row.emplace_back(
                        std::string(PQgetvalue(result.get(), r, c),
                                    static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

    void flush() override {
        if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) {
            return;
        }
        // The failure is held back until pipeline mode has been left, otherwise the next PQexec,
        // such as the ROLLBACK, would be refused. When leaving fails as well, the first error is
        // the one thrown.
        std::string error;
        try {
            drain();
        } catch (const DatabaseError& e) {
            error = e.what();
        }
        if (PQexitPipelineMode(conn_) != 1 && error.empty()) {
            error = "cannot leave pipeline mode: " + scrubbed(PQerrorMessage(conn_));
        }
        if (!error.empty()) {
            throw DatabaseError(error);
        }
    }

    void begin(std::optional<std::string_view> lock_key) override {
        // The lock belongs to the transaction, so BEGIN has to come first. Two keys with the same
        // hash would merely wait for each other.
        execute_script("BEGIN");
        if (lock_key) {
            // Held until the transaction ends; a second export of the same
            // repository waits here and then finds the first one's rows.
            query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))",
                  {std::string(*lock_key)});
        }
    }
    // execute_script flushes first, so a failed statement throws before COMMIT is sent, and
    // Transaction then rolls back.
    void commit() override { execute_script("COMMIT"); }
    void rollback() noexcept override {
        try {
            flush();
        } catch (const DatabaseError&) {
            // the statements' failure is what the caller reports
        }
        if (PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
            return;  // the connection is unusable; closing it rolls back
        }
        PQclear(PQexec(conn_, "ROLLBACK"));
        // A statement prepared inside a failed pipeline may never have been.
        PQclear(PQexec(conn_, "DEALLOCATE ALL"));
        // Goes together with DEALLOCATE ALL: names are numbered from the size of this map, so
        // after clearing it the next statement is torvan_0 again, which must no longer exist on
        // the server.
        names_.clear();
    }

  private:
    // Looks the statement up by its SQL text and prepares it on first use. A name made in the
    // pipeline is stored before the server has answered; if that prepare fails, rollback discards
    // the name. The returned reference survives later insertions, as unordered_map does not move
    // its elements.
    const std::string& prepared_name(std::string_view sql, bool pipelined) {
        const std::string key(sql);
        if (const auto found = names_.find(key); found != names_.end()) {
            return found->second;
        }
        std::string name = "torvan_" + std::to_string(names_.size());
        if (pipelined) {
            if (PQsendPrepare(conn_, name.c_str(), key.c_str(), 0, nullptr) != 1) {
                fail("cannot prepare a statement");
            }
            ++sent_;
        } else {
            const Result result(PQprepare(conn_, name.c_str(), key.c_str(), 0, nullptr));
            check(result.get());
        }
        return names_.emplace(key, std::move(name)).first->second;
    }

    // Reads the answers of everything sent, up to a sync point.
    void drain() {
        // Happens when the last run filled a batch and drained it: there is no answer to wait for.
        if (sent_ == 0) {
            return;
        }
        if (PQpipelineSync(conn_) != 1) {
            fail("cannot send a sync point");
        }
        // Reset before reading, so that a throw below does not make the next drain wait again for
        // answers already accounted for.
        sent_ = 0;
        std::string error;
        // For one new statement the results are: prepare, null, execution, null, sync. A null thus
        // ends one statement and not the batch; on a lost connection nulls would keep coming,
        // which is why the status is tested.
        for (;;) {
            const Result result(PQgetResult(conn_));
            if (!result) {
                if (PQstatus(conn_) != CONNECTION_OK) {
                    fail("the connection was lost");
                }
                continue;  // the end of one statement's answers
            }
            const auto status = PQresultStatus(result.get());
            if (status == PGRES_PIPELINE_SYNC) {
                break;
            }
            // After a failure the server skips the rest up to the sync point, and libpq marks
            // those statements as aborted, not as fatal errors. The first message is the real
            // cause; reading goes on to the sync so that the connection can be used again.
            if (status == PGRES_FATAL_ERROR && error.empty()) {
                error = PQresultErrorMessage(result.get());
            }
        }
        if (!error.empty()) {
            throw DatabaseError("PostgreSQL at " + shown_ + ": " + scrubbed(trimmed(error)));
        }
    }

    // A null result means libpq could not produce one, so the text then comes from the connection.
    void check(const PGresult* result) const {
        const auto status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string why =
                result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
            throw DatabaseError("PostgreSQL at " + shown_ + ": " + scrubbed(trimmed(why)));
        }
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw DatabaseError("PostgreSQL at " + shown_ + ": " + what + ": " +
                            scrubbed(trimmed(PQerrorMessage(conn_))));
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        return text;
    }

    // A message never shows the password, even where the server or libpq
    // quotes what it was given.
    std::string scrubbed(std::string text) const {
        // An empty search text matches at every position, and the loop below would go on
        // inserting.
        if (password_.empty()) {
            return text;
        }
        // The search resumes behind the three inserted stars; a password of "*" would otherwise
        // match its own replacement for ever.
        for (auto at = text.find(password_); at != std::string::npos;
             at = text.find(password_, at + 3)) {
            text.replace(at, password_.size(), "***");
        }
        return text;
    }

    PGconn* conn_ = nullptr;
    std::string shown_;
    std::string password_;
    // SQL text to the name of its prepared statement on this connection.
    std::unordered_map<std::string, std::string> names_;
    // Prepares and executions sent since the last sync point.
    std::size_t sent_ = 0;
};

}  // namespace

std::unique_ptr<Database> open_postgresql(const std::string& conninfo, const std::string& shown) {
    std::string password;
    char* error = nullptr;
    // Parsed just to learn which password to hide. If parsing fails the password stays empty, and
    // the connection attempt reports the bad string.
    if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error)) {
        for (const auto* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
                password = option->val;
            }
        }
        PQconninfoFree(options);
    }
    PQfreemem(error);
    return std::make_unique<PostgresDatabase>(conninfo, shown, password);
}

}  // namespace torvan_precommit::agents::entire::exporting
