// The forms for scripts: one JSON document, JSON Lines (one commit a line) and
// CSV (one commit a row).
#include "torvan_precommit/agents/entire/report/commit_figures.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/agents/entire/report/text_layout.hpp"
#include "torvan_precommit/util/json.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/ordered_pieces.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>

namespace torvan_precommit::agents::entire::report {

namespace {

using util::Json;

// An empty object with room for `members`: a growing object copies the
// members it holds, and those of a commit hold its whole record.
Json object_with_room(std::size_t members) {
    Json object = Json::object();
    // The reservation is a hint and no limit: a member past `members` still goes in, and the
    // object grows then. So a caller whose member count depends on its flags still gets a whole
    // object.
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

// A missing text becomes null and the member stays, so a reader of the document finds the same
// keys whether or not the value is known.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

// JSON has no notation for NaN or an infinity, so a share that is not finite is written as null,
// just like one that is missing.
Json percentage_json(std::optional<double> value) {
    return value && std::isfinite(*value) ? Json(*value) : Json();
}

// A sum as a JSON integer, written with all its digits when it passes 64 bits.
Json sum_json(Sum value) {
    // The cast below is exact only inside this range, so the range is tested first.
    // 9223372036854775807 is still a plain integer; one more takes the path through
    // make_big_integer, which gets the decimal digits as text.
    if (value >= std::numeric_limits<std::int64_t>::min() &&
        value <= std::numeric_limits<std::int64_t>::max()) {
        return Json(static_cast<std::int64_t>(value));
    }
    return util::make_big_integer(sum_text(value));
}

Json totals_json(const Totals& t) {
    Json object = Json::object();
    object["input"] = sum_json(t.input);
    object["output"] = sum_json(t.output);
    object["cache_read"] = sum_json(t.cache_read);
    object["cache_creation"] = sum_json(t.cache_creation);
    object["input_uncached"] = sum_json(t.input_uncached);
    object["subagent_tokens"] = sum_json(t.subagent);
    object["api_call_count"] = sum_json(t.api_calls);
    return object;
}

// Dollars rounded to a millionth, so that sums of binary fractions read as
// the figures they are; null when none of the tokens had a price.
Json cost_json(const CostSum& cost) {
    // Three cases: nothing priced but something unpriced is null, nothing of either kind is 0.0,
    // and a mix of both falls through to the priced part alone. A mixed figure is therefore a
    // lower one, which the head marks with `complete` set to false.
    if (!cost.priced) {
        return cost.unpriced ? Json() : Json(0.0);
    }
    // For example 0.1 + 0.2 is held as 0.30000000000000004; times a million it rounds to 300000,
    // and divided again it reads 0.3.
    return Json(std::round(cost.usd * 1e6) / 1e6);
}

// The five names are those that totals_json begins with, so an unpriced row can be set beside a
// total member by member. Keep the two in step when a counter is renamed.
Json tokens_json(const base::TokenCounters& t) {
    Json object = Json::object();
    object["input"] = t.input;
    object["output"] = t.output;
    object["cache_read"] = t.cache_read;
    object["cache_creation"] = t.cache_creation;
    object["input_uncached"] = t.input_uncached;
    return object;
}

Json attribution_json(const AttributionSum& a) {
    Json object = Json::object();
    object["agent_lines"] = sum_json(a.agent_lines);
    object["human_added"] = sum_json(a.human_added);
    object["human_modified"] = sum_json(a.human_modified);
    object["total_committed"] = sum_json(a.committed);
    object["agent_percentage"] = percentage_json(a.percentage());
    object["checkpoints"] = a.checkpoints;
    return object;
}

// The figures a repository's and an author's rows share, in their order: the
// commit and checkpoint counts, the tokens, the cost when priced, the attribution.
template <typename Row>
void add_commit_figures(Json& object, const Row& row, bool priced) {
    // The rows of periods do not come through here: they have `cost_usd` after `attribution`, so
    // moving them onto this template would change the order of their members.
    object["commits"] = row.commits;
    object["commits_with_record"] = row.commits_with_record;
    object["checkpoints"] = row.checkpoints;
    object["totals"] = totals_json(row.totals);
    if (priced) {
        object["cost_usd"] = cost_json(row.cost);
    }
    object["attribution"] = attribution_json(row.attribution);
}

// `count_key` names what was counted, since the rows look alike otherwise: report_head_json passes
// "calls" for the tools and "checkpoints" for the skills.
Json name_counts_json(const std::vector<NameCount>& rows, std::string_view count_key) {
    Json array = Json::array();
    for (const auto& row : rows) {
        Json object = Json::object();
        object["name"] = row.name;
        object[std::string(count_key)] = sum_json(row.count);
        object["product"] = row.product;
        array.push_back(std::move(object));
    }
    return array;
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
    // Text without these characters goes out bare. Otherwise the whole field is wrapped and a
    // quote inside is doubled: a "b", c becomes "a ""b"", c".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    return out + "\"";
}

// The empty test has to come first, because front() on an empty view is undefined. An empty piece
// counts as harmless text and gets no guard.
bool starts_like_formula(std::string_view text) {
    return !text.empty() &&
           std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// Pieces joined with ";", an empty one included.
std::string joined(const std::vector<std::string>& parts) {
    // Positions survive the join: "a", "" and "b" give a;;b. No pieces and one empty piece both
    // give an empty text, so a reader of the cell cannot tell these two apart.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : ";") + parts[i];
    }
    return out;
}

}  // namespace

// Why a commit has no figures, or nullopt when it has some. One checkpoint with a record is enough
// for nullopt, even if others failed; otherwise the first checkpoint speaks for the commit. With
// checkpoints that are unreadable and not_stored_here, in that order, the result is unreadable.
std::optional<NoRecordReason> commit_reason(const CommitResult& commit) {
    if (commit.record) {
        return std::nullopt;
    }
    if (commit.checkpoints.empty()) {
        return NoRecordReason::no_trailer;
    }
    for (const auto& checkpoint : commit.checkpoints) {
        if (checkpoint.record) {
            return std::nullopt;
        }
    }
    // front() relies on the empty list having been answered with no_trailer above.
    return commit.checkpoints.front().reason;
}

// These words are part of the output that scripts read: they stand in the `reason` of the JSON and
// the CSV, and the same four are the keys of `without_record` in report_head_json. Changing one
// means changing both places.
std::string_view reason_code(NoRecordReason reason) {
    switch (reason) {
        case NoRecordReason::no_trailer:
            return "no_trailer";
        case NoRecordReason::not_stored_here:
            return "not_stored_here";
        case NoRecordReason::no_usable_telemetry:
            return "no_usable_telemetry";
        case NoRecordReason::unreadable:
            return "unreadable";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so that a
    // compiler that checks enum switches can point at a newly added reason.
    return "unreadable";
}

// The wording for people. The JSON and CSV writers here use reason_code instead, so rewording a
// text does not alter what they write.
std::string_view reason_text(NoRecordReason reason) {
    switch (reason) {
        case NoRecordReason::no_trailer:
            return "no trailer";
        case NoRecordReason::not_stored_here:
            return "checkpoint not stored here";
        case NoRecordReason::no_usable_telemetry:
            return "nothing usable";
        case NoRecordReason::unreadable:
            return "unreadable";
    }
    return "unreadable";
}

// A spreadsheet that splits a cell at ";" would run a piece that begins like
// a formula, so every piece is guarded, the first as the whole cell.
std::string csv_text_cell(std::string_view text) {
    // The guard goes in before csv_field puts its quotes around the cell, since it must see how
    // the text itself begins. For example =1,2;ok becomes '=1,2;ok and is then quoted for its
    // comma. The one extra byte reserved covers the common single guard; more guards just let the
    // string grow.
    std::string guarded;
    guarded.reserve(text.size() + 1);
    std::size_t start = 0;
    for (;;) {
        // Walks the pieces between semicolons: a;=b gives a;'=b. The piece with no semicolon after
        // it ends the loop, so a text ending in ";" has a last, empty piece, and the semicolons
        // come out as they went in.
        const auto end = text.find(';', start);
        const auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (starts_like_formula(piece)) {
            guarded += '\'';
        }
        guarded += piece;
        if (end == std::string_view::npos) {
            break;
        }
        guarded += ';';
        start = end + 1;
    }
    return csv_field(guarded);
}

std::string csv_list_cell(const std::vector<std::string>& parts) {
    // The join uses the same ";" that csv_text_cell splits at, so a list's later parts are guarded
    // as well as its first.
    return csv_text_cell(joined(parts));
}

// A checkpoint's own part of its sessions: its tool figures and each session.
Json part_to_json(const std::optional<detail::CheckpointParts>& part) {
    // Null means that no part is known, which differs from a part with an empty `sessions` array.
    if (!part) {
        return Json();
    }
    Json object = object_with_room(4);
    object["skills_used"] = part->skills_used;
    object["torvan_tool_usage"] =
        part->torvan_tool_usage ? base::to_json(*part->torvan_tool_usage) : Json();
    object["tool_breakdown"] = part->tool_breakdown ? base::to_json(*part->tool_breakdown) : Json();
    Json sessions = Json::array();
    for (const auto& session : part->sessions) {
        Json entry = object_with_room(6);
        entry["agent"] = session.agent;
        entry["label"] = optional_text(session.label);
        entry["transcript"] = optional_text(session.transcript);
        // The key itself tells the unit: a session kept as one document is counted in messages,
        // any other in lines. An entry has one of the two keys, so a reader must look for both.
        entry[session.document ? "messages" : "lines"] = static_cast<std::int64_t>(session.units);
        entry["part_start"] = static_cast<std::int64_t>(session.part_start);
        entry["tool_calls"] = session.part_tool_calls;
        sessions.push_back(std::move(entry));
    }
    object["sessions"] = std::move(sessions);
    return object;
}

// Where a checkpoint's cost comes from and, priced by its requests, their
// tokens beside Entire's for the same sessions.
void cost_basis_members(Json& entry, const CheckpointResult& checkpoint) {
    // Without a record the basis is null. With one, it is "requests" only when a cost is there and
    // says so; a record without a cost is reported as "session".
    const auto* cost = checkpoint.cost ? &*checkpoint.cost : nullptr;
    const bool by_requests = cost != nullptr && cost->basis == CostBasis::requests;
    entry["cost_basis"] = !checkpoint.record ? Json() : Json(by_requests ? "requests" : "session");
    if (by_requests) {
        Json requests = base::to_json(cost->request_tokens);
        // The request count is added to the object of token counters, so `request_tokens` holds
        // both. `entire_tokens` has no such member.
        requests["requests"] = cost->requests;
        entry["request_tokens"] = std::move(requests);
        entry["entire_tokens"] = base::to_json(cost->entire_tokens);
    } else {
        // Written as null to keep the two keys in the entry whatever the basis.
        entry["request_tokens"] = Json();
        entry["entire_tokens"] = Json();
    }
}

Json commit_to_json(const CommitResult& commit, bool cost) {
    Json object = object_with_room(10);
    // The key is left out, not null, when the commit names no repository.
    if (!commit.repository.empty()) {
        object["repository"] = commit.repository;
    }
    object["commit"] = commit.hash;
    // The epoch decides, not the text: a commit without one is undated here even if `committed_at`
    // holds something, in line with the period in report_head_json, which skips it too.
    object["committed_at"] = commit.committed_epoch ? Json(commit.committed_at) : Json();
    object["author_name"] = commit.author_name;
    object["author_email"] = commit.author_email;
    object["checkpoint_id"] = commit.checkpoint_id.empty() ? Json() : Json(commit.checkpoint_id);
    object["record"] = commit.record ? base::to_json(*commit.record) : Json();
    // A part is shown only beside a record, so a part held without one does not reach the output.
    // The checkpoints below follow the same rule.
    object["part"] = commit.record ? part_to_json(commit.part) : Json();
    // The commit's own `record` can be null and `reason` null as well: commit_reason gives none as
    // soon as one of the checkpoints has a record.
    const auto reason = commit_reason(commit);
    object["reason"] = reason ? Json(std::string(reason_code(*reason))) : Json();
    Json checkpoints = Json::array();
    for (const auto& checkpoint : commit.checkpoints) {
        Json entry = object_with_room(6);
        entry["id"] = checkpoint.id;
        entry["record"] = checkpoint.record ? base::to_json(*checkpoint.record) : Json();
        entry["part"] = checkpoint.record ? part_to_json(checkpoint.part) : Json();
        entry["reason"] =
            checkpoint.record ? Json() : Json(std::string(reason_code(checkpoint.reason)));
        entry["shared_with"] = optional_text(checkpoint.shared_with);
        if (cost) {
            // A sum of this one checkpoint, made so that cost_json applies the same rounding and
            // the same null for unpriced tokens as it does to the totals.
            CostSum sum;
            if (checkpoint.cost) {
                sum.add(*checkpoint.cost);
            }
            entry["cost_usd"] = checkpoint.record ? cost_json(sum) : Json();
            cost_basis_members(entry, checkpoint);
        }
        checkpoints.push_back(std::move(entry));
    }
    object["checkpoints"] = std::move(checkpoints);
    return object;
}

namespace {

// The document without its commits: every member before them, and "commits"
// empty, last.
Json report_head_json(const ReportRange& range, const Summary& summary,
                      const std::vector<CommitResult>& commits, Period by,
                      const std::string& time_zone) {
    Json doc = Json::object();
    Json range_json = Json::object();
    range_json["revisions"] = range.revisions;
    range_json["since"] = optional_text(range.since);
    range_json["until"] = optional_text(range.until);
    range_json["max_count"] = range.max_count ? Json(*range.max_count) : Json();
    range_json["filters"] = range.filters;
    doc["range"] = std::move(range_json);

    // The period runs from the oldest to the newest committer date scanned.
    Json period = Json();
    const CommitResult* oldest = nullptr;
    const CommitResult* newest = nullptr;
    for (const auto& commit : commits) {
        // Dates are compared by epoch but written as the commits' own texts. The comparisons are
        // strict, so among equal dates the first commit in the list is kept. The list may be in
        // any order.
        if (!commit.committed_epoch) {
            continue;  // undated: in no period
        }
        if (oldest == nullptr || *commit.committed_epoch < *oldest->committed_epoch) {
            oldest = &commit;
        }
        if (newest == nullptr || *commit.committed_epoch > *newest->committed_epoch) {
            newest = &commit;
        }
    }
    // The first dated commit sets both pointers, so they are null together, and `period` stays
    // null when no commit has a date. With a single dated commit `first` and `last` are the same.
    if (oldest != nullptr && newest != nullptr) {
        period = Json::object();
        period["first"] = oldest->committed_at;
        period["last"] = newest->committed_at;
    }
    doc["period"] = std::move(period);
    doc["time_zone"] = time_zone.empty() ? Json() : Json(time_zone);

    doc["commits_scanned"] = summary.commits;
    doc["commits_with_record"] = summary.commits_with_record;
    doc["unique_checkpoints"] = summary.unique_checkpoints;
    doc["commits_sharing"] = summary.commits_sharing;
    // Both members are absent when there are no repository rows, so a reader must test for the
    // key.
    if (!summary.repositories.empty()) {
        Json repositories = Json::array();
        for (const auto& row : summary.repositories) {
            Json object = Json::object();
            object["name"] = row.name;
            object["origin"] = optional_text(row.origin);
            add_commit_figures(object, row, summary.priced);
            object["left_out"] = optional_text(row.left_out);
            repositories.push_back(std::move(object));
        }
        doc["repositories"] = std::move(repositories);
        doc["checkpoint_ids_in_several_repositories"] = summary.ids_in_several_repositories;
    }
    doc["totals"] = totals_json(summary.totals);
    // Left out altogether when the report is not priced. In a priced report `complete` is false as
    // soon as some tokens had no price, and then `usd` is the priced part, or null if nothing was
    // priced.
    if (summary.priced) {
        Json cost = Json::object();
        cost["usd"] = cost_json(summary.cost);
        cost["complete"] = !summary.cost.unpriced;
        cost["prices"] = summary.prices;
        doc["cost"] = std::move(cost);
    }
    doc["attribution"] = attribution_json(summary.attribution);

    Json models = Json::array();
    for (const auto& row : summary.models) {
        Json object = Json::object();
        object["model"] = optional_text(row.model);
        object["checkpoints"] = row.checkpoints;
        object["totals"] = totals_json(row.totals);
        if (summary.priced) {
            object["cost_usd"] = cost_json(row.cost);
        }
        models.push_back(std::move(object));
    }
    doc["models"] = std::move(models);
    Json agents = Json::array();
    for (const auto& row : summary.agents) {
        Json object = Json::object();
        object["agent"] = row.agent;
        object["labels"] = row.labels;
        object["sessions"] = row.sessions;
        object["totals"] = totals_json(row.totals);
        object["tool_calls"] = row.tool_calls;
        agents.push_back(std::move(object));
    }
    doc["agents"] = std::move(agents);
    // In a priced report the array is there even when it is empty; without prices the key is
    // missing, as nothing was looked up.
    if (summary.priced) {
        Json unpriced = Json::array();
        for (const auto& row : summary.unpriced) {
            Json object = Json::object();
            object["model"] = optional_text(row.model);
            object["tokens"] = tokens_json(row.tokens);
            unpriced.push_back(std::move(object));
        }
        doc["unpriced"] = std::move(unpriced);
    }
    Json authors = Json::array();
    for (const auto& row : summary.authors) {
        Json object = Json::object();
        object["name"] = row.name;
        object["email"] = row.email;
        add_commit_figures(object, row, summary.priced);
        authors.push_back(std::move(object));
    }
    doc["authors"] = std::move(authors);
    doc["tools"] = name_counts_json(summary.tools, "calls");
    doc["skills"] = name_counts_json(summary.skills, "checkpoints");

    Json without = Json::object();
    without["no_trailer"] = summary.no_trailer;
    without["not_stored_here"] = summary.not_stored_here;
    without["no_usable_telemetry"] = summary.no_usable_telemetry;
    // Taken from the length of the list written just below, so the count and the `unreadable`
    // array cannot disagree.
    without["unreadable"] = static_cast<std::int64_t>(summary.unreadable.size());
    doc["without_record"] = std::move(without);
    Json unreadable = Json::array();
    for (const auto& broken : summary.unreadable) {
        Json object = Json::object();
        object["checkpoint_id"] = broken.checkpoint_id;
        object["commit"] = broken.commit;
        unreadable.push_back(std::move(object));
    }
    doc["unreadable"] = std::move(unreadable);

    // `by` is null when no grouping was asked for; `periods` is an array in either case.
    doc["by"] = by == Period::none ? Json() : Json(std::string(layout::period_name(by)));
    Json periods = Json::array();
    for (const auto& row : summary.periods) {
        Json object = Json::object();
        object["period"] = row.period;
        object["commits"] = row.commits;
        object["commits_with_record"] = row.commits_with_record;
        object["checkpoints"] = row.checkpoints;
        object["totals"] = totals_json(row.totals);
        object["attribution"] = attribution_json(row.attribution);
        if (summary.priced) {
            object["cost_usd"] = cost_json(row.cost);
        }
        periods.push_back(std::move(object));
    }
    doc["periods"] = std::move(periods);
    // This must stay the last member and stay empty: write_report_json cuts the closing brackets
    // off the text and puts the commits there. A member added after it would break that cut, so
    // new ones go above.
    doc["commits"] = Json::array();
    return doc;
}

}  // namespace

Json report_to_json(const ReportRange& range, const Summary& summary,
                    const std::vector<CommitResult>& commits, Period by,
                    const std::string& time_zone) {
    Json doc = report_head_json(range, summary, commits, by, time_zone);
    // The reference points into `doc`, so nothing may be added to `doc` itself while the rows are
    // filled: a growing object can move its members.
    Json& rows = doc["commits"];
    for (const auto& commit : commits) {
        rows.push_back(commit_to_json(commit, summary.priced));
    }
    return doc;
}

namespace {

// Commits rendered as one piece of the document.
constexpr std::size_t COMMITS_PER_PIECE = 64;

// The commits [begin, end) as they follow "commits": [ in the pretty text: each
// goes in as its own text two levels deeper. Every line break of the pretty
// form is layout (strings escape theirs), so indenting the lines after each
// break gives what the whole document would.
std::string commit_rows_text(const std::vector<CommitResult>& commits, std::size_t begin,
                             std::size_t end, bool cost) {
    std::string text;
    for (std::size_t c = begin; c < end; ++c) {
        // `c` counts over the whole list, not within the piece, so only the very first commit goes
        // without a comma. The piece that begins at 64 starts with ",", which lets pieces rendered
        // apart be put one after another unchanged.
        text += c == 0 ? "\n    " : ",\n    ";
        const auto row = util::to_json_text(commit_to_json(commits[c], cost));
        std::string_view rest = row;
        // Copies up to and including a break, adds four spaces, and goes on with the rest. A row
        // {⏎  "commit": … ⏎} thus gets its members at six spaces and its closing brace at four.
        for (auto at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n')) {
            text.append(rest.substr(0, at + 1));
            text.append("    ");
            rest.remove_prefix(at + 1);
        }
        // What follows the last break, normally the closing brace, or the whole row if it had no
        // break.
        text.append(rest);
    }
    return text;
}

}  // namespace

void write_report_json(const ReportRange& range, const Summary& summary,
                       const std::vector<CommitResult>& commits, Period by,
                       const std::string& time_zone,
                       const std::function<void(std::string_view)>& out, unsigned jobs) {
    // The function given here copies the finished summary when it is called. It holds a reference,
    // which stays valid because the summary is still alive during this call.
    write_report_json(
        range, [&summary] { return summary; }, summary.priced, commits, by, time_zone, out, jobs);
}

void write_report_json(const ReportRange& range, const std::function<Summary()>& make_summary,
                       bool priced, const std::vector<CommitResult>& commits, Period by,
                       const std::string& time_zone,
                       const std::function<void(std::string_view)>& out, unsigned jobs) {
    // The summary is made on a thread of its own while the first commits are
    // rendered; only reading the commits, as the renderers do.
    auto summary = std::async(std::launch::async, make_summary);
    // May run only once, as get() empties the future. It waits for the summary's thread, and an
    // exception from make_summary comes out here, before `out` has been given any text. `priced`
    // is handed in apart because commits are rendered before the summary is known; it must equal
    // the summary's own flag, or head and rows would differ.
    const auto write_head = [&] {
        std::string head =
            util::to_json_text(report_head_json(range, summary.get(), commits, by, time_zone));
        if (!commits.empty()) {
            // The pretty text ends with `"commits": []` and the document's
            // closing brace; the rows go between the brackets.
            constexpr std::string_view EMPTY_END = "]\n}";
            // The three characters removed leave the text ending in "commits": [ and the last call
            // of `out` supplies the closing again. This needs to_json_text to end right at the
            // brace, with no line break after it.
            head.resize(head.size() - EMPTY_END.size());
        }
        out(head);
    };
    // With no commits there are no pieces, so nothing below would write the head. It goes out
    // whole here, with its brackets still closed.
    if (commits.empty()) {
        write_head();
        return;
    }
    // Pieces rendered side by side, written in order: the text held at once
    // is a few pieces' a thread. The head goes out before the first piece.
    const std::size_t pieces = (commits.size() + COMMITS_PER_PIECE - 1) / COMMITS_PER_PIECE;
    // Only the writing function touches this flag, not the rendering one, so it needs no lock as
    // long as pieces are written one at a time.
    bool head_written = false;
    util::make_pieces_in_order(
        pieces, jobs,
        [&](std::size_t piece) {
            // With 130 commits there are three pieces: 0 to 64, 64 to 128, and 128 to 130, where
            // std::min cuts the end down to the size of the list.
            const std::size_t begin = piece * COMMITS_PER_PIECE;
            return commit_rows_text(commits, begin,
                                    std::min(begin + COMMITS_PER_PIECE, commits.size()), priced);
        },
        [&](std::string_view piece) {
            if (!head_written) {
                // Writing waits here for the summary if the first piece is ready sooner.
                write_head();
                head_written = true;
            }
            out(piece);
        });
    // Puts back what write_head removed, now on a line of its own since the array is no longer
    // empty.
    out("\n  ]\n}");
}

std::string report_json_text(const ReportRange& range, const Summary& summary,
                             const std::vector<CommitResult>& commits, Period by,
                             const std::string& time_zone) {
    std::string text;
    // Runs the same writer with one job, so the text is that of the written report. The pieces are
    // views, copied into `text` before the call returns.
    write_report_json(
        range, summary, commits, by, time_zone,
        [&text](std::string_view piece) { text.append(piece); }, 1);
    return text;
}

std::string csv_header(bool cost, bool repository) {
    // The columns must match the fields of csv_row one for one, and both must be called with the
    // same two flags: `repository` adds a column at the front, `cost` one at the end. That makes
    // 23 columns without either and 25 with both.
    return std::string(repository ? "repository," : "") +
           std::string(
               "commit,committed_at,checkpoint_ids,shared_with,reason,model,input,output,cache_"
               "read,"
               "cache_creation,input_uncached,subagent_tokens,api_call_count,agent_lines,"
               "human_added,human_modified,total_committed,agent_percentage,tool_calls,torvan_tool_"
               "calls,skills,author_name,"
               "author_email") +
           (cost ? ",cost_usd" : "") + "\r\n";
}

std::string csv_row(const CommitResult& commit, bool cost, bool repository) {
    const auto figures = commit_figures(commit);
    std::vector<std::string> ids;
    for (const auto& checkpoint : commit.checkpoints) {
        ids.push_back(checkpoint.id);
    }
    std::vector<std::string> models;
    for (const auto& model : figures.models) {
        // A model without a name keeps its place as an empty piece, so "x" followed by an unnamed
        // model is written as x;.
        models.push_back(model.value_or(""));
    }
    const auto why = commit_reason(commit);
    const std::string reason = why ? std::string(reason_code(*why)) : std::string();
    // Tells an unknown figure from a zero: without a record the number cells are empty, while a
    // record that counted nothing gives 0. The attribution cells follow their own test, since a
    // record may come without attribution.
    const bool any = figures.records > 0;
    const auto number = [any](Sum value) { return any ? sum_text(value) : ""; };
    const bool has_attribution = figures.attribution.checkpoints > 0;
    std::string share;
    if (has_attribution && figures.agent_share && std::isfinite(*figures.agent_share)) {
        share = util::float_text(*figures.agent_share);
    }
    // Text from outside (ids, models, skills, names) goes through csv_text_cell;
    // figures and git's own hashes and dates are written as they are.
    std::vector<std::string> fields{
        commit.hash,
        commit.committed_at,
        csv_list_cell(ids),
        joined(figures.shared_with),
        reason,
        csv_list_cell(models),
        number(figures.totals.input),
        number(figures.totals.output),
        number(figures.totals.cache_read),
        number(figures.totals.cache_creation),
        number(figures.totals.input_uncached),
        number(figures.totals.subagent),
        number(figures.totals.api_calls),
        has_attribution ? sum_text(figures.attribution.agent_lines) : "",
        has_attribution ? sum_text(figures.attribution.human_added) : "",
        has_attribution ? sum_text(figures.attribution.human_modified) : "",
        has_attribution ? sum_text(figures.attribution.committed) : "",
        share,
        number(figures.tool_calls),
        number(figures.product_tool_calls),
        csv_list_cell(figures.skills),
        csv_text_cell(commit.author_name),
        csv_text_cell(commit.author_email),
    };
    if (cost) {
        // Empty when nothing was priced, whereas cost_json can write null or 0.0 there. The
        // rounding is the same as in the JSON.
        fields.push_back(any && figures.cost.priced
                             ? util::float_text(std::round(figures.cost.usd * 1e6) / 1e6)
                             : "");
    }
    if (repository) {
        // Inserted last but at the front, which shifts the other fields by one as csv_header does
        // with its names.
        fields.insert(fields.begin(), csv_text_cell(commit.repository));
    }
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : ",") + fields[i];
    }
    return line + "\r\n";
}

}  // namespace torvan_precommit::agents::entire::report
