// Where a checkpoint is stored, and the two ways its files are read.
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/process.hpp"

namespace torvan_precommit::agents::entire::detail {

std::string CheckpointStore::path(std::string_view name) const {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string result;
    result.reserve(folder.size() + name.size() + 1);
    result += folder;
    result += '/';
    result += name;
    return result;
}

std::optional<CheckpointStore> find_checkpoint(ObjectReader& reader,
                                               std::string_view checkpoint_id) {
    const auto folder = checkpoint_folder(checkpoint_id);
    // Without a rest the "folder" would be a whole shard, not a checkpoint.
    if (folder.rest.empty()) {
        return std::nullopt;
    }
    CheckpointStore store{std::string(CHECKPOINT_BRANCH), folder.shard + "/" + folder.rest, {}};
    auto files = reader.list_files(store.rev, store.folder);
    if (!files) {
        return std::nullopt;
    }
    store.files = std::move(*files);
    return store;
}

std::optional<util::Json> read_json(ObjectReader& reader, std::string_view rev,
                                    std::string_view path, const GitLimits& limits) {
    auto blob = reader.read_blob(rev, path, limits.short_call);
    if (!blob) {
        return std::nullopt;
    }
    util::normalize_newlines(*blob);
    auto parsed = util::parse_json(blob->view());
    // A file holding the literal null reads the same as a failure.
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<TranscriptLines> read_lines(ObjectReader& reader, std::string_view rev,
                                          std::string_view path, const GitLimits& limits) {
    auto blob = reader.read_blob(rev, path, limits.lines_call);
    if (!blob) {
        return std::nullopt;
    }
    util::normalize_newlines(*blob);
    return TranscriptLines::from_buffer(std::move(*blob));
}

}  // namespace torvan_precommit::agents::entire::detail
