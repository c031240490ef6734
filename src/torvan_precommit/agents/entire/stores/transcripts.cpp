// Transcript collection: every session transcript of a checkpoint, one by one
// (each is analysed in its own format) or joined into one list of lines.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire {

namespace detail {

namespace {

bool is_compact_path(std::string_view path) {
    return path == COMPACT_TRANSCRIPT_NAME ||
           path.ends_with("/" + std::string(COMPACT_TRANSCRIPT_NAME));
}

// The session's transcript: the file its entry lists as "transcript" (a compact
// transcript.jsonl when that is what it names), else, when that is missing or
// unreadable, the compact transcript listed as "compact_transcript".
std::optional<SessionTranscript> read_session_transcript(ObjectReader& reader,
                                                         const CheckpointStore& store,
                                                         const Json& entry, const GitLimits& limits,
                                                         ReadTrace* trace, bool& listed) {
    listed = false;
    if (const auto path = _session_path(entry, "transcript"); path && !path->empty()) {
        listed = true;
        const bool compact = is_compact_path(*path);
        if (auto file = read_listed_file(reader, store, *path,
                                         compact ? COMPACT_TRANSCRIPT_NAME : "full.jsonl",
                                         limits.lines_call, trace)) {
            auto lines = join_transcript_chunks(reader, store, file->path, std::move(file->bytes),
                                                limits, trace);
            return SessionTranscript{std::move(file->path), compact, std::move(lines), 0};
        }
    }
    if (const auto path = _session_path(entry, "compact_transcript"); path && !path->empty()) {
        listed = true;
        if (auto file = read_listed_file(reader, store, *path, COMPACT_TRANSCRIPT_NAME,
                                         limits.lines_call, trace)) {
            auto lines = TranscriptLines::from_buffer(std::move(file->bytes));
            return SessionTranscript{std::move(file->path), true, std::move(lines), 0};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<SessionTranscript>> read_session_transcripts(
    ObjectReader& reader, const CheckpointStore& store, std::string_view checkpoint_id,
    const GitLimits& limits, ReadTrace* trace) {
    const auto root = read_json_members(reader, store.rev, store.path("metadata.json"), limits,
                                        MANIFEST_SESSIONS);
    const Json* sessions =
        root && root->is_object() ? util::find_member(*root, "sessions") : nullptr;

    std::vector<SessionTranscript> read_ones;
    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        std::size_t listed = 0;
        for (std::size_t index = 0; index < sessions->size(); ++index) {
            bool is_listed = false;
            auto transcript = read_session_transcript(reader, store, (*sessions)[index], limits,
                                                      trace, is_listed);
            listed += is_listed ? 1 : 0;
            if (!transcript) {
                continue;
            }
            transcript->entry = index;
            note(trace, fmt::format("transcript {}: {} line(s)", transcript->path,
                                    transcript->lines.size()));
            read_ones.push_back(std::move(*transcript));
        }
        if (listed != 0 && read_ones.empty()) {
            base::module_logger(std::string(LOGGER_NAME))
                ->warn(
                    "Entire manifest listed {} transcript(s) but none were readable for "
                    "checkpoint {}",
                    listed, checkpoint_id);
            note(trace, fmt::format("none of the {} listed transcript(s) was readable", listed));
        }
        if (read_ones.empty()) {
            return std::nullopt;
        }
        return read_ones;
    }

    std::size_t probe_number = 0;
    for (const auto* probe : {"0/full.jsonl", "1/full.jsonl"}) {
        const auto probe_path = store.path(probe);
        if (auto first = reader.read_blob(store.rev, probe_path, limits.lines_call)) {
            auto transcript =
                join_transcript_chunks(reader, store, probe_path, std::move(*first), limits, trace);
            note(trace, fmt::format("transcript {}: {} line(s)", probe_path, transcript.size()));
            read_ones.push_back(
                SessionTranscript{probe_path, false, std::move(transcript), probe_number});
            return read_ones;
        }
        ++probe_number;
    }
    note(trace, "no transcript in 0/ or 1/");
    return std::nullopt;
}

std::optional<TranscriptLines> read_transcript_lines(ObjectReader& reader,
                                                     const CheckpointStore& store,
                                                     std::string_view checkpoint_id,
                                                     const GitLimits& limits, ReadTrace* trace) {
    auto sessions = read_session_transcripts(reader, store, checkpoint_id, limits, trace);
    if (!sessions) {
        return std::nullopt;
    }
    TranscriptLines lines;
    for (auto& session : *sessions) {
        lines.append(std::move(session.lines));
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines;
}

}  // namespace detail

std::optional<detail::TranscriptLines> EntireAdapter::_read_transcript_lines(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    detail::GitObjectReader reader(repo_root, limits_);
    const auto store = detail::find_checkpoint(reader, checkpoint_id).store;
    if (!store) {
        return std::nullopt;
    }
    return detail::read_transcript_lines(reader, *store, checkpoint_id, limits_);
}

}  // namespace torvan_precommit::agents::entire
