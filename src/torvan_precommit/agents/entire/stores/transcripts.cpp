// Transcript collection: every session transcript of a checkpoint, joined into
// one list of lines for a single analysis pass.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire {

namespace detail {

std::optional<TranscriptLines> read_transcript_lines(ObjectReader& reader,
                                                     const CheckpointStore& store,
                                                     std::string_view checkpoint_id,
                                                     const GitLimits& limits, ReadTrace* trace) {
    const auto root = read_json_members(reader, store.rev, store.path("metadata.json"), limits,
                                        MANIFEST_SESSIONS);
    const Json* sessions =
        root && root->is_object() ? util::find_member(*root, "sessions") : nullptr;

    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        TranscriptLines lines;
        std::size_t listed = 0;
        std::size_t read = 0;
        for (const auto& entry : *sessions) {
            const auto path = _session_path(entry, "transcript");
            if (!path || path->empty()) {
                continue;
            }
            ++listed;
            auto file =
                read_listed_file(reader, store, *path, "full.jsonl", limits.lines_call, trace);
            if (!file) {
                continue;
            }
            ++read;
            auto transcript = join_transcript_chunks(reader, store, file->path,
                                                     std::move(file->bytes), limits, trace);
            note(trace, fmt::format("transcript {}: {} line(s)", file->path, transcript.size()));
            lines.append(std::move(transcript));
        }
        if (listed != 0 && read == 0) {
            base::module_logger(std::string(LOGGER_NAME))
                ->warn(
                    "Entire manifest listed {} transcript(s) but none were readable for "
                    "checkpoint {}",
                    listed, checkpoint_id);
            note(trace, fmt::format("none of the {} listed transcript(s) was readable", listed));
        }
        if (lines.empty()) {
            return std::nullopt;
        }
        return lines;
    }

    for (const auto* probe : {"0/full.jsonl", "1/full.jsonl"}) {
        const auto probe_path = store.path(probe);
        if (auto first = reader.read_blob(store.rev, probe_path, limits.lines_call)) {
            auto transcript =
                join_transcript_chunks(reader, store, probe_path, std::move(*first), limits, trace);
            note(trace, fmt::format("transcript {}: {} line(s)", probe_path, transcript.size()));
            return transcript;
        }
    }
    note(trace, "no transcript in 0/ or 1/");
    return std::nullopt;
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
