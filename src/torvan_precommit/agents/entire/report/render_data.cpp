// The forms for scripts: one JSON document, JSON Lines (one commit a line) and
// CSV (one commit a row).
#include "torvan_precommit/agents/entire/report/commit_figures.hpp"
#include "torvan_precommit/agents/entire/report/report.hpp"
#include "torvan_precommit/util/json.hpp"

#include <cmath>

namespace torvan_precommit::agents::entire::report {

namespace {

using util::Json;

Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

Json percentage_json(std::optional<double> value) {
    return value && std::isfinite(*value) ? Json(*value) : Json();
}

Json totals_json(const Totals& t) {
    Json object = Json::object();
    object["input"] = t.input;
    object["output"] = t.output;
    object["cache_read"] = t.cache_read;
    object["cache_creation"] = t.cache_creation;
    object["input_uncached"] = t.input_uncached;
    object["subagent_tokens"] = t.subagent;
    object["api_call_count"] = t.api_calls;
    return object;
}

Json attribution_json(const AttributionSum& a) {
    Json object = Json::object();
    object["agent_lines"] = a.agent_lines;
    object["human_added"] = a.human_added;
    object["agent_percentage"] = percentage_json(a.percentage());
    object["checkpoints"] = a.checkpoints;
    return object;
}

Json name_counts_json(const std::vector<NameCount>& rows, std::string_view count_key) {
    Json array = Json::array();
    for (const auto& row : rows) {
        Json object = Json::object();
        object["name"] = row.name;
        object[std::string(count_key)] = row.count;
        object["product"] = row.product;
        array.push_back(std::move(object));
    }
    return array;
}

std::string_view period_name(Period by) {
    switch (by) {
        case Period::day:
            return "day";
        case Period::week:
            return "week";
        case Period::month:
            return "month";
        case Period::none:
            break;
    }
    return "";
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(std::string_view text) {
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

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += (out.empty() ? "" : ";") + part;
    }
    return out;
}

}  // namespace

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
    return commit.checkpoints.front().reason;
}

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
    return "unreadable";
}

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

Json commit_to_json(const CommitResult& commit) {
    Json object = Json::object();
    object["commit"] = commit.hash;
    object["committed_at"] = commit.committed_at;
    object["checkpoint_id"] = commit.checkpoint_id.empty() ? Json() : Json(commit.checkpoint_id);
    object["record"] = commit.record ? base::to_json(*commit.record) : Json();
    const auto reason = commit_reason(commit);
    object["reason"] = reason ? Json(std::string(reason_code(*reason))) : Json();
    Json checkpoints = Json::array();
    for (const auto& checkpoint : commit.checkpoints) {
        Json entry = Json::object();
        entry["id"] = checkpoint.id;
        entry["record"] = checkpoint.record ? base::to_json(*checkpoint.record) : Json();
        entry["reason"] =
            checkpoint.record ? Json() : Json(std::string(reason_code(checkpoint.reason)));
        entry["shared_with"] = optional_text(checkpoint.shared_with);
        checkpoints.push_back(std::move(entry));
    }
    object["checkpoints"] = std::move(checkpoints);
    return object;
}

Json report_to_json(const ReportRange& range, const Summary& summary,
                    const std::vector<CommitResult>& commits, Period by) {
    Json doc = Json::object();
    Json range_json = Json::object();
    range_json["revisions"] = range.revisions;
    range_json["since"] = optional_text(range.since);
    range_json["until"] = optional_text(range.until);
    range_json["max_count"] = range.max_count ? Json(*range.max_count) : Json();
    doc["range"] = std::move(range_json);

    // The period runs from the oldest to the newest committer date scanned.
    Json period = Json();
    const CommitResult* oldest = nullptr;
    const CommitResult* newest = nullptr;
    for (const auto& commit : commits) {
        if (oldest == nullptr || commit.committed_epoch < oldest->committed_epoch) {
            oldest = &commit;
        }
        if (newest == nullptr || commit.committed_epoch > newest->committed_epoch) {
            newest = &commit;
        }
    }
    if (oldest != nullptr && newest != nullptr) {
        period = Json::object();
        period["first"] = oldest->committed_at;
        period["last"] = newest->committed_at;
    }
    doc["period"] = std::move(period);

    doc["commits_scanned"] = summary.commits;
    doc["commits_with_record"] = summary.commits_with_record;
    doc["unique_checkpoints"] = summary.unique_checkpoints;
    doc["commits_sharing"] = summary.commits_sharing;
    doc["totals"] = totals_json(summary.totals);
    doc["attribution"] = attribution_json(summary.attribution);

    Json models = Json::array();
    for (const auto& row : summary.models) {
        Json object = Json::object();
        object["model"] = optional_text(row.model);
        object["checkpoints"] = row.checkpoints;
        object["totals"] = totals_json(row.totals);
        models.push_back(std::move(object));
    }
    doc["models"] = std::move(models);
    doc["tools"] = name_counts_json(summary.tools, "calls");
    doc["skills"] = name_counts_json(summary.skills, "checkpoints");

    Json without = Json::object();
    without["no_trailer"] = summary.no_trailer;
    without["not_stored_here"] = summary.not_stored_here;
    without["no_usable_telemetry"] = summary.no_usable_telemetry;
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

    doc["by"] = by == Period::none ? Json() : Json(std::string(period_name(by)));
    Json periods = Json::array();
    for (const auto& row : summary.periods) {
        Json object = Json::object();
        object["period"] = row.period;
        object["commits"] = row.commits;
        object["commits_with_record"] = row.commits_with_record;
        object["checkpoints"] = row.checkpoints;
        object["totals"] = totals_json(row.totals);
        object["attribution"] = attribution_json(row.attribution);
        periods.push_back(std::move(object));
    }
    doc["periods"] = std::move(periods);

    Json rows = Json::array();
    for (const auto& commit : commits) {
        rows.push_back(commit_to_json(commit));
    }
    doc["commits"] = std::move(rows);
    return doc;
}

std::string csv_header() {
    return "commit,committed_at,checkpoint_ids,shared_with,reason,model,input,output,cache_read,"
           "cache_creation,input_uncached,subagent_tokens,api_call_count,agent_lines,human_added,"
           "agent_percentage,tool_calls,torvan_tool_calls,skills\r\n";
}

std::string csv_row(const CommitResult& commit) {
    const auto figures = commit_figures(commit);
    std::vector<std::string> ids;
    for (const auto& checkpoint : commit.checkpoints) {
        ids.push_back(checkpoint.id);
    }
    std::vector<std::string> models;
    for (const auto& model : figures.models) {
        models.push_back(model.value_or(""));
    }
    const auto why = commit_reason(commit);
    const std::string reason = why ? std::string(reason_code(*why)) : std::string();
    const bool any = figures.records > 0;
    const auto number = [any](std::int64_t value) { return any ? std::to_string(value) : ""; };
    const bool has_attribution = figures.attribution.checkpoints > 0;
    std::string share;
    if (has_attribution && figures.agent_share && std::isfinite(*figures.agent_share)) {
        share = util::float_text(*figures.agent_share);
    }
    const std::vector<std::string> fields{
        commit.hash,
        commit.committed_at,
        joined(ids),
        joined(figures.shared_with),
        reason,
        joined(models),
        number(figures.totals.input),
        number(figures.totals.output),
        number(figures.totals.cache_read),
        number(figures.totals.cache_creation),
        number(figures.totals.input_uncached),
        number(figures.totals.subagent),
        number(figures.totals.api_calls),
        has_attribution ? std::to_string(figures.attribution.agent_lines) : "",
        has_attribution ? std::to_string(figures.attribution.human_added) : "",
        share,
        number(figures.tool_calls),
        number(figures.product_tool_calls),
        joined(figures.skills),
    };
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i == 0 ? "" : ",") + csv_field(fields[i]);
    }
    return line + "\r\n";
}

}  // namespace torvan_precommit::agents::entire::report
