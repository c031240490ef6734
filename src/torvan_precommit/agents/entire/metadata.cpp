// Checkpoint metadata: the root manifest composed with the primary session's
// identity (current layout), or the single session file (older layout).
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace torvan_precommit::agents::entire {

namespace detail {

std::string CheckpointFolder::file(std::string_view name) const {
    std::string path;
    path.reserve(shard.size() + rest.size() + name.size() + 2);
    path += shard;
    path += '/';
    path += rest;
    path += '/';
    path += name;
    return path;
}

CheckpointFolder checkpoint_folder(std::string_view checkpoint_id) {
    const auto shard = util::first_code_points(checkpoint_id, 2);
    return {std::string(shard), std::string(checkpoint_id.substr(shard.size()))};
}

std::optional<std::string> _norm_checkpoint_path(const Json& path) {
    if (!path.is_string()) {
        return std::nullopt;
    }
    std::string_view norm = path.get_ref<const std::string&>();
    // Entire writes absolute paths; the branch-path form of git show takes none.
    while (!norm.empty() && norm.front() == '/') {
        norm.remove_prefix(1);
    }
    if (norm.empty()) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= norm.size()) {
        const auto end = std::min(norm.find('/', start), norm.size());
        if (norm.substr(start, end - start) == "..") {
            return std::nullopt;
        }
        start = end + 1;
    }
    return std::string(norm);
}

std::optional<std::string> _session_path(const Json& session, std::string_view key) {
    if (!session.is_object()) {
        return std::nullopt;
    }
    return _norm_checkpoint_path(util::member_or_null(session, key));
}

Json _compose_metadata(const Json& root, const Json* session0,
                       const std::vector<Json>& session_metas) {
    Json composed = root;
    if (session0 != nullptr && session0->is_object()) {
        for (const auto key : IDENTITY_KEYS) {
            if (const Json* value = util::find_member(*session0, key)) {
                composed[std::string(key)] = *value;
            }
        }
    }
    std::vector<Json> session_tus;
    session_tus.reserve(session_metas.size());
    for (const auto& meta : session_metas) {
        if (meta.is_object()) {
            session_tus.push_back(util::member_or_null(meta, "token_usage"));
        }
    }
    composed["token_usage"] =
        _resolve_tokens(util::member_or_null(root, "token_usage"), session_tus);
    return composed;
}

}  // namespace detail

std::optional<util::Json> EntireAdapter::_read_checkpoint_metadata(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    const auto folder = detail::checkpoint_folder(checkpoint_id);
    auto root = detail::_git_show_json(folder.file("metadata.json"), repo_root);
    const bool root_is_object = root && root->is_object();
    const util::Json* sessions = root_is_object ? util::find_member(*root, "sessions") : nullptr;

    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        std::vector<util::Json> session_metas;
        for (const auto& entry : *sessions) {
            const auto path = detail::_session_path(entry, "metadata");
            if (!path || path->empty()) {
                continue;
            }
            auto meta = detail::_git_show_json(*path, repo_root);
            if (meta && meta->is_object()) {
                session_metas.push_back(std::move(*meta));
            }
        }
        const util::Json* session0 = session_metas.empty() ? nullptr : &session_metas.front();
        return detail::_compose_metadata(*root, session0, session_metas);
    }

    for (const auto* probe : {"0/metadata.json", "1/metadata.json"}) {
        auto meta = detail::_git_show_json(folder.file(probe), repo_root);
        if (meta && meta->is_object()) {
            return meta;
        }
    }
    if (root_is_object) {
        return root;
    }
    return std::nullopt;
}

namespace detail {

std::optional<CommitCheckpoint> read_commit_checkpoint(const EntireAdapter& adapter,
                                                       std::string_view commit_hash,
                                                       const std::filesystem::path& repo_root) {
    auto checkpoint_id = adapter._get_checkpoint_id(commit_hash, repo_root);
    if (!checkpoint_id || checkpoint_id->empty()) {
        return std::nullopt;
    }
    auto metadata = adapter._read_checkpoint_metadata(*checkpoint_id, repo_root);
    if (!metadata || !metadata->is_object() || metadata->empty()) {
        return std::nullopt;
    }
    return CommitCheckpoint{std::move(*checkpoint_id), std::move(*metadata)};
}

}  // namespace detail

std::optional<std::string> EntireAdapter::get_agent_session_id_for_commit(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    const auto checkpoint = detail::read_commit_checkpoint(*this, commit_hash, repo_root);
    if (!checkpoint) {
        return std::nullopt;
    }
    const util::Json& sid = util::member_or_null(checkpoint->metadata, "session_id");
    if (!sid.is_string()) {
        return std::nullopt;
    }
    const auto& text = sid.get_ref<const std::string&>();
    if (util::trim(text).empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace torvan_precommit::agents::entire
