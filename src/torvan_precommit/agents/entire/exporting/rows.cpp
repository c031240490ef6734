/*
 * Turns the report's commit results into rows of storable values, with one digest for each commit
 * and each checkpoint. repository_rows walks the commits in order and has checkpoint_rows build a
 * checkpoint's rows the first time an id turns up that is not marked as shared. Strings pass
 * through stored_text on their way into a row, so the digests are taken over the text as stored.
 * Cells are appended by position alone: their order here must match the column lists in the
 * header, and a change to one needs the same change to the other.
 */
#include "torvan_precommit/agents/entire/exporting/rows.hpp"

#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/keyed_hash.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace torvan_precommit::agents::entire::exporting {

namespace {

Value text(std::string_view value) {
    return stored_text(value);
}
// An absent string gives an empty Value, a present but empty one stays a string; encode keeps them
// apart as "n" and "s0:".
Value optional_text(const std::optional<std::string>& value) {
    return value ? text(*value) : Value();
}
Value count(std::int64_t value) {
    return value;
}
Value flag(bool value) {
    return std::int64_t{value ? 1 : 0};
}

// The five cells stand in the same order in every column list that has token figures, so one
// helper serves a checkpoint, its subagents, its sessions and its models.
void add_tokens(Values& row, const base::TokenCounters& tokens) {
    row.emplace_back(tokens.input);
    row.emplace_back(tokens.output);
    row.emplace_back(tokens.cache_read);
    row.emplace_back(tokens.cache_creation);
    row.emplace_back(tokens.input_uncached);
}

// The whole list goes into one text cell as a JSON array. An empty list gives an empty array, not
// null, which callers keep for a list that was not recorded.
Value json_list(const std::vector<std::string>& items) {
    util::Json array = util::Json::array();
    for (const auto& item : items) {
        array.push_back(stored_text(item));
    }
    return util::to_compact_json_text(array);
}

// Every value with its kind and length, so that no two rows encode alike.
void encode(std::string& out, const Value& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        out += 'i' + std::to_string(*number) + ';';
    } else if (const auto* real = std::get_if<double>(&value)) {
        out += 'd' + util::float_text(*real) + ';';
    } else if (const auto* string = std::get_if<std::string>(&value)) {
        // The length in front lets a string hold any byte, even the marks used here: the text
        // "i5;" becomes "s3:i5;", while the number 5 becomes "i5;".
        out += 's' + std::to_string(string->size()) + ':' + *string;
    } else {
        out += 'n';
    }
}

// The row count and the brackets keep the shape of a list in the bytes: two rows of one number
// give "[2(i1;)(i2;)", one row of two gives "[1(i1;i2;)", and an empty list still leaves "[0".
void encode(std::string& out, const std::vector<Values>& rows) {
    out += '[' + std::to_string(rows.size());
    for (const auto& row : rows) {
        out += '(';
        for (const auto& value : row) {
            encode(out, value);
        }
        out += ')';
    }
}

// Two 64-bit hashes of the same bytes under different keys, each padded to 16 hex digits, make 32
// characters, which fit the buffer with their closing NUL. The keys must stay as they are: other
// keys would make every unchanged row differ from its stored digest.
std::string digest_of(const std::string& bytes) {
    std::array<char, 40> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx%016llx",
                  static_cast<unsigned long long>(
                      util::sip_hash(bytes, 0x746f7276616e2d65ULL, 0x78706f72742d3031ULL)),
                  static_cast<unsigned long long>(
                      util::sip_hash(bytes, 0x6469676573742d32ULL, 0x726f77732d6b6579ULL)));
    return {hex.data()};
}

// A sum outside the 64-bit range lands on the nearest end of that range, as the bare cast would
// not keep its size.
std::int64_t clamped(report::Sum value) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
    return value > top ? top : value < bottom ? bottom : static_cast<std::int64_t>(value);
}

// Builds the checkpoint's main row cell by cell, then its tool, session and model rows, and
// digests them last. Both sides of every choice append the same number of cells, so a checkpoint
// without a record still fills all the columns.
CheckpointRows checkpoint_rows(const report::CommitResult& commit,
                               const report::CheckpointResult& checkpoint,
                               const std::optional<std::string>& prices) {
    CheckpointRows rows;
    rows.id = stored_text(checkpoint.id);
    Values& row = rows.row;
    row.reserve(CHECKPOINT_COLUMNS.size());
    row.emplace_back(text(checkpoint.id));
    row.emplace_back(text(commit.hash));
    row.emplace_back(commit.committed_epoch ? Value(*commit.committed_epoch) : Value());
    const auto* record = checkpoint.record ? &*checkpoint.record : nullptr;
    row.emplace_back(flag(record != nullptr));
    // A reason is stored only where the record is absent; with a record the cell is null.
    row.emplace_back(record != nullptr ? Value() : text(report::reason_code(checkpoint.reason)));
    // Stands in wherever token figures are absent, so that their five cells are still written and
    // later columns do not shift.
    const base::TokenCounters none;
    row.emplace_back(record != nullptr ? optional_text(record->model) : Value());
    add_tokens(row, record != nullptr ? record->tokens : none);
    row.emplace_back(count(record != nullptr ? record->api_call_count : 0));
    add_tokens(row, record != nullptr && record->subagent_tokens ? *record->subagent_tokens : none);
    if (record != nullptr && record->agent_attribution) {
        // The sum starts empty and takes in this one checkpoint, so the report's own attribution
        // rule, part included, decides the line counts.
        report::AttributionSum lines;
        report::add_attribution(lines, *record, checkpoint.part);
        row.emplace_back(clamped(lines.agent_lines));
        row.emplace_back(clamped(lines.human_added));
        row.emplace_back(clamped(lines.human_modified));
        row.emplace_back(clamped(lines.committed));
        row.emplace_back(record->agent_attribution->agent_percentage);
    } else {
        // Null says that no attribution was recorded, which differs from a recorded count of zero
        // lines.
        row.insert(row.end(), 5, Value());
    }
    row.emplace_back(record != nullptr && record->files_touched
                         ? Value(static_cast<std::int64_t>(record->files_touched->size()))
                         : Value());
    row.emplace_back(record != nullptr && record->skills_used ? json_list(*record->skills_used)
                                                              : Value());
    // A part is used only together with a record; without one, no tool or session rows are
    // written.
    const auto* part = record != nullptr && checkpoint.part ? &*checkpoint.part : nullptr;
    row.emplace_back(part != nullptr ? json_list(part->skills_used) : Value());
    std::int64_t calls = 0;
    std::int64_t product_calls = 0;
    // Maps a stored key to its index in rows.tools. An index stays good when push_back moves the
    // vector's elements, where a pointer would not.
    std::unordered_map<std::string, std::size_t> tool_rows;
    if (part != nullptr && part->tool_breakdown) {
        for (const auto& [key, n] : *part->tool_breakdown) {
            calls = base::saturating_add(calls, n);
            if (util::starts_with(key, TORVAN_KEY_PREFIX)) {
                product_calls = base::saturating_add(product_calls, n);
            }
            // Keys that differ only in bytes that are not UTF-8 are stored
            // as one.
            auto stored_key = stored_text(key);
            // The map takes a copy of stored_key, which is why the key can be moved into the new
            // row afterwards.
            const auto [at, fresh] = tool_rows.emplace(stored_key, rows.tools.size());
            if (fresh) {
                rows.tools.push_back({text(checkpoint.id), std::move(stored_key), count(n)});
            } else {
                // Cell 2 is the calls column, written by count() and so a 64-bit integer. Two keys
                // that become equal once stored, with 2 and 3 calls, end as one row with 5.
                auto& calls_of_key = std::get<std::int64_t>(rows.tools[at->second][2]);
                calls_of_key = base::saturating_add(calls_of_key, n);
            }
        }
    }
    row.emplace_back(calls);
    row.emplace_back(product_calls);
    if (record != nullptr && checkpoint.cost) {
        report::CostSum sum;
        sum.add(*checkpoint.cost);
        // A partly priced cost keeps the amount known so far, and the next cell marks it
        // incomplete. With nothing priced the amount is null if something lacked a price, and 0.0
        // if there was nothing to price.
        row.emplace_back(sum.priced ? Value(sum.usd) : sum.unpriced ? Value() : Value(0.0));
        row.emplace_back(flag(!sum.unpriced));
        row.emplace_back(prices ? text(*prices) : Value());
        row.emplace_back(text(checkpoint.cost->basis == report::CostBasis::requests
                                  ? REQUESTS_COST_BASIS
                                  : SESSION_COST_BASIS));
    } else {
        row.insert(row.end(), 4, Value());
    }

    if (part != nullptr) {
        for (std::size_t s = 0; s < part->sessions.size(); ++s) {
            const auto& session = part->sessions[s];
            // A session without models still gets one row, with a null model and no usage; one
            // with three models gets three rows, at positions 0 to 2.
            const std::size_t uses = std::max<std::size_t>(session.models.size(), 1);
            for (std::size_t m = 0; m < uses; ++m) {
                const auto* usage = m < session.models.size() ? &session.models[m] : nullptr;
                Values entry{text(checkpoint.id),
                             static_cast<std::int64_t>(s),
                             static_cast<std::int64_t>(m),
                             text(session.agent),
                             optional_text(session.label),
                             optional_text(session.transcript),
                             usage != nullptr ? optional_text(usage->model) : Value()};
                add_tokens(entry, usage != nullptr ? usage->tokens : none);
                entry.emplace_back(count(usage != nullptr ? usage->api_call_count : 0));
                // Both tool call counts belong to the session and repeat on each of its model
                // rows, so a total over sessions has to take them from one row per session.
                entry.emplace_back(session.tool_calls);
                entry.emplace_back(session.part_tool_calls);
                rows.sessions.push_back(std::move(entry));
            }
        }
    }
    if (record != nullptr) {
        // The cost's own split when priced, else the same rule unpriced.
        const auto parts = checkpoint.cost ? checkpoint.cost->parts
                                           : report::split_by_model(*record, checkpoint.part);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const auto& piece = parts[p];
            Values entry{text(checkpoint.id), static_cast<std::int64_t>(p),
                         optional_text(piece.model)};
            add_tokens(entry, piece.tokens);
            entry.emplace_back(piece.api_calls);
            add_tokens(entry, piece.subagent);
            // Without a checkpoint cost the pieces come from the split alone, and their amount
            // stays null.
            entry.emplace_back(checkpoint.cost && piece.usd ? Value(*piece.usd) : Value());
            rows.models.push_back(std::move(entry));
        }
    }
    std::string bytes;
    // The main row includes the price table's name, so a new name changes the digest even where
    // the amounts come out equal.
    encode(bytes, {rows.row});
    encode(bytes, rows.sessions);
    encode(bytes, rows.tools);
    encode(bytes, rows.models);
    rows.digest = digest_of(bytes);
    return rows;
}

}  // namespace

// Copies ASCII bytes one at a time and longer valid sequences whole. The result can outgrow the
// reserved size, since one replaced byte becomes three.
std::string stored_text(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t pos = 0;
    while (pos < value.size()) {
        const auto byte = static_cast<unsigned char>(value[pos]);
        if (byte < 0x80) {
            out += value[pos++];
            continue;
        }
        const auto length = util::valid_utf8_sequence(value.substr(pos));
        if (length == 0) {
            util::append_utf8(out, util::REPLACEMENT_CHARACTER);
            // Only one byte is passed over, so the bytes after it are judged afresh: E2 82 41
            // gives two replacement characters and then "A".
            ++pos;
            continue;
        }
        out.append(value.substr(pos, length));
        pos += length;
    }
    // PostgreSQL text holds no NUL either.
    for (auto at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) {
        // NUL is valid ASCII and so passes the loop above. The three bytes put in its place hold
        // no NUL, so searching again from the same position moves on.
        out.replace(at, 1, "\xEF\xBF\xBD");
    }
    return out;
}

// The order of `commits` matters: the first commit that names an unshared checkpoint becomes the
// one it is counted by.
RepositoryRows repository_rows(const std::vector<report::CommitResult>& commits,
                               const std::optional<std::string>& prices) {
    RepositoryRows rows;
    rows.commits.reserve(commits.size());
    std::unordered_set<std::string> seen;
    for (const auto& commit : commits) {
        CommitRows entry;
        entry.hash = stored_text(commit.hash);
        const auto reason = report::commit_reason(commit);
        // The commit time is stored as text only when its epoch is known too, so the two cells are
        // null together. has_figures is 1 exactly when reason is null.
        entry.row = {text(commit.hash),
                     text(commit.author_name),
                     text(commit.author_email),
                     commit.committed_epoch ? text(commit.committed_at) : Value(),
                     commit.committed_epoch ? Value(*commit.committed_epoch) : Value(),
                     commit.checkpoint_id.empty() ? Value() : text(commit.checkpoint_id),
                     flag(!reason.has_value()),
                     reason ? text(report::reason_code(*reason)) : Value()};
        for (std::size_t i = 0; i < commit.checkpoints.size(); ++i) {
            const auto& checkpoint = commit.checkpoints[i];
            entry.links.push_back({text(commit.hash), static_cast<std::int64_t>(i),
                                   text(checkpoint.id), optional_text(checkpoint.shared_with)});
            // A shared checkpoint is linked but does not enter `seen`, so the commit that does
            // count it can still add its rows. Ids are compared as stored, because two raw ids may
            // become the same text.
            if (!checkpoint.shared_with && seen.insert(stored_text(checkpoint.id)).second) {
                rows.checkpoints.push_back(checkpoint_rows(commit, checkpoint, prices));
            }
        }
        std::string bytes;
        encode(bytes, {entry.row});
        encode(bytes, entry.links);
        entry.digest = digest_of(bytes);
        rows.commits.push_back(std::move(entry));
    }
    return rows;
}

}  // namespace torvan_precommit::agents::entire::exporting
