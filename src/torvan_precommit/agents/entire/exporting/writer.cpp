/*
 * Brings the stored rows of one repository level with the rows handed in, comparing digests
 * instead of contents. The repository's row is inserted or found and its id read back, then the
 * stored digests of commits and checkpoints are loaded into maps. An entry whose digest matches is
 * skipped together with its child rows; one that differs loses its old child rows, is upserted and
 * has its child rows inserted again. Stored entries that the input does not mention stay as they
 * are.
 */
#include "torvan_precommit/agents/entire/exporting/writer.hpp"

#include <span>
#include <unordered_map>

namespace torvan_precommit::agents::entire::exporting {

namespace {

// INSERT INTO table (repository_id, columns...[, digest]) VALUES ($1, ...),
// and with `key` an update of every column when the key is there already.
std::string insert_statement(std::string_view table, std::span<const char* const> columns,
                             bool digest, std::string_view key = {}) {
    std::string names = "repository_id";
    std::string values = "$1";
    std::string updates;
    // $1 is taken by repository_id and n is raised before use, so the first column gets $2.
    // Columns {a, b} with a digest give "(repository_id, a, b, digest) VALUES ($1, $2, $3, $4)".
    int n = 1;
    const auto add = [&](std::string_view column) {
        names += ", ";
        names += column;
        values += ", $" + std::to_string(++n);
        if (!updates.empty()) {
            updates += ", ";
        }
        // In an upsert, "excluded" is the row that was proposed for insertion, so the new values
        // need not be bound a second time.
        updates += std::string(column) + " = excluded." + std::string(column);
    };
    for (const auto* column : columns) {
        add(column);
    }
    if (digest) {
        add("digest");
    }
    std::string sql =
        "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + values + ")";
    if (!key.empty()) {
        sql += " ON CONFLICT (" + std::string(key) + ") DO UPDATE SET " + updates;
    }
    return sql;
}

// The order must match insert_statement: the id first, the row's values in column order, the
// digest last. Pass a digest exactly when the statement was built with one, or the values no
// longer match the placeholders.
Values with_repository(std::int64_t repository_id, const Values& row,
                       const std::string* digest = nullptr) {
    Values params;
    params.reserve(row.size() + 2);
    params.emplace_back(repository_id);
    params.insert(params.end(), row.begin(), row.end());
    if (digest != nullptr) {
        params.emplace_back(*digest);
    }
    return params;
}

// The query must select the key first and the digest second. A row with a null in either is left
// out, so the caller takes its key as not stored.
std::unordered_map<std::string, std::string> stored_digests(Database& db, std::string_view sql,
                                                            std::int64_t repository_id) {
    std::unordered_map<std::string, std::string> digests;
    for (auto& row : db.query(sql, {repository_id})) {
        if (row.size() == 2 && row[0] && row[1]) {
            digests.emplace(std::move(*row[0]), std::move(*row[1]));
        }
    }
    return digests;
}

}  // namespace

WriteCounts write_repository(Database& db, const RepositoryIdentity& repository,
                             const RepositoryRows& rows) {
    // Built on the first call and reused after it. ON CONFLICT needs a unique index or constraint
    // over exactly the key columns named here.
    static const std::string commit_sql =
        insert_statement("commits", COMMIT_COLUMNS, true, "repository_id, hash");
    static const std::string link_sql = insert_statement("commit_checkpoints", LINK_COLUMNS, false);
    static const std::string checkpoint_sql =
        insert_statement("checkpoints", CHECKPOINT_COLUMNS, true, "repository_id, checkpoint_id");
    static const std::string session_sql = insert_statement("sessions", SESSION_COLUMNS, false);
    static const std::string tool_sql = insert_statement("tool_calls", TOOL_COLUMNS, false);
    static const std::string model_sql = insert_statement("models", MODEL_COLUMNS, false);

    WriteCounts counts;
    Transaction transaction(db, "torvan export repository " + repository.key);
    // Name and folder are those of the first export; a clone elsewhere adds
    // nothing to them.
    db.run(
        "INSERT INTO repositories (repository_key, name, origin_url, path) "
        "VALUES ($1, $2, $3, $4) ON CONFLICT (repository_key) DO NOTHING",
        {stored_text(repository.key), stored_text(repository.name),
         repository.origin_url ? Value(stored_text(*repository.origin_url)) : Value(),
         stored_text(repository.path)});
    // DO NOTHING leaves an existing row alone and would return nothing for it, so a separate query
    // fetches the id in both cases.
    const auto found = db.query("SELECT id FROM repositories WHERE repository_key = $1",
                                {stored_text(repository.key)});
    if (found.empty() || !found.front().front()) {
        throw DatabaseError("the repository's row could not be read back");
    }
    const std::int64_t id = std::stoll(*found.front().front());

    // Under the repository's lock nobody else changes these rows until the
    // transaction ends: what is stored is compared here, and only what
    // differs is sent.
    const auto commits =
        stored_digests(db, "SELECT hash, digest FROM commits WHERE repository_id = $1", id);
    const auto checkpoints = stored_digests(
        db, "SELECT checkpoint_id, digest FROM checkpoints WHERE repository_id = $1", id);

    for (const auto& checkpoint : rows.checkpoints) {
        const auto stored = checkpoints.find(checkpoint.id);
        // Skipping passes over the sessions, tool calls and models too, so a change in one of them
        // is stored only when it also changes the checkpoint's digest.
        if (stored != checkpoints.end() && stored->second == checkpoint.digest) {
            continue;
        }
        if (stored != checkpoints.end()) {
            ++counts.checkpoints_changed;
            // These tables are written by plain inserts, so the old rows have to go first. If a
            // checkpoint went from three tool calls to two, the third would otherwise stay behind.
            for (const auto* table : {"sessions", "tool_calls", "models"}) {
                db.run("DELETE FROM " + std::string(table) +
                           " WHERE repository_id = $1 AND checkpoint_id = $2",
                       {id, checkpoint.id});
            }
        } else {
            ++counts.checkpoints_added;
        }
        // One statement serves both cases: a new checkpoint is inserted, a changed one conflicts
        // on its key and has its columns and digest overwritten.
        db.run(checkpoint_sql, with_repository(id, checkpoint.row, &checkpoint.digest));
        for (const auto& row : checkpoint.sessions) {
            db.run(session_sql, with_repository(id, row));
        }
        for (const auto& row : checkpoint.tools) {
            db.run(tool_sql, with_repository(id, row));
        }
        for (const auto& row : checkpoint.models) {
            db.run(model_sql, with_repository(id, row));
        }
    }
    for (const auto& commit : rows.commits) {
        const auto stored = commits.find(commit.hash);
        if (stored != commits.end() && stored->second == commit.digest) {
            continue;
        }
        if (stored != commits.end()) {
            ++counts.commits_changed;
            // Links have no upsert either: the commit's old ones are removed so that a link it no
            // longer has does not survive.
            db.run("DELETE FROM commit_checkpoints WHERE repository_id = $1 AND commit_hash = $2",
                   {id, commit.hash});
        } else {
            ++counts.commits_added;
        }
        db.run(commit_sql, with_repository(id, commit.row, &commit.digest));
        for (const auto& link : commit.links) {
            db.run(link_sql, with_repository(id, link));
        }
    }
    // An exception from a statement above leaves before this point, so the caller gets counts only
    // after the commit.
    transaction.commit();
    return counts;
}

}  // namespace torvan_precommit::agents::entire::exporting
