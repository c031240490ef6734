// Transcript collection: every session transcript of a checkpoint, joined into
// one list of lines for a single analysis pass.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"

namespace torvan_precommit::agents::entire {

// Gives nullopt when no line was found through the manifest, so a list that comes from it holds at
// least one line. Sessions are joined in the order metadata.json lists them.
std::optional<detail::TranscriptLines> EntireAdapter::_read_transcript_lines(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    const auto folder = detail::checkpoint_folder(checkpoint_id);
    const auto root = detail::_git_show_json(folder.file("metadata.json"), repo_root);
    const util::Json* sessions =
        root && root->is_object() ? util::find_member(*root, "sessions") : nullptr;

    // Once entered, this branch returns: the fixed names below serve only a manifest that is
    // missing, malformed or without sessions, not one whose entries all fail.
    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        detail::TranscriptLines lines;
        std::size_t listed = 0;
        std::size_t read = 0;
        for (const auto& entry : *sessions) {
            const auto path = detail::_session_path(entry, "transcript");
            if (!path || path->empty()) {
                continue;
            }
            ++listed;
            auto transcript = detail::_git_show_lines(*path, repo_root);
            if (!transcript) {
                continue;
            }
            ++read;
            lines.append(std::move(*transcript));
        }
        // With three entries, one without a path and two unreadable, listed is 2 and read is 0, so
        // this warns. Had one of them been read, the other would be skipped silently.
        if (listed != 0 && read == 0) {
            base::module_logger(std::string(detail::LOGGER_NAME))
                ->warn(
                    "Entire manifest listed {} transcript(s) but none were readable for "
                    "checkpoint {}",
                    listed, checkpoint_id);
        }
        if (lines.empty()) {
            return std::nullopt;
        }
        return lines;
    }

    // The first name that can be read wins; the two are not joined.
    for (const auto* probe : {"0/full.jsonl", "1/full.jsonl"}) {
        if (auto transcript = detail::_git_show_lines(folder.file(probe), repo_root)) {
            return transcript;
        }
    }
    return std::nullopt;
}

}  // namespace torvan_precommit::agents::entire
