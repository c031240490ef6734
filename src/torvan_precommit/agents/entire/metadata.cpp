// Checkpoint metadata: the root manifest composed with the primary session's
// identity (current layout), or the single session file (older layout).
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/git_reader.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace torvan_precommit::agents::entire {

namespace detail {

// The path is shard/rest/name, and the 2 extra bytes in the reserve are the two slashes. With
// shard "a1" and rest "b2c3", file("metadata.json") gives "a1/b2c3/metadata.json".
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

// The shard is taken by code points but the rest is cut at the shard's byte length, so a
// multi-byte character at the front is never split between the two. An id of two code points or
// fewer leaves the rest empty.
CheckpointFolder checkpoint_folder(std::string_view checkpoint_id) {
    const auto shard = util::first_code_points(checkpoint_id, 2);
    return {std::string(shard), std::string(checkpoint_id.substr(shard.size()))};
}

// Turns a path from the manifest into one relative to the branch, or nullopt when it is not a
// string, is empty once the leading slashes are gone, or has a ".." component.
// "/a1/b2/0/metadata.json" becomes "a1/b2/0/metadata.json".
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
    // Compares whole components, so "a/../b" is refused while "a/..b" passes. When no slash is
    // left, find returns npos and min turns it into the length, so the last component is checked
    // too and the next start ends the loop.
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
    // The root has to be a JSON object, which the caller checks, because the keys below are
    // written into this copy of it.
    Json composed = root;
    if (session0 != nullptr && session0->is_object()) {
        for (const auto key : IDENTITY_KEYS) {
            if (const Json* value = util::find_member(*session0, key)) {
                // The session's value replaces the root's; a key the session lacks leaves the
                // root's value in place.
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
    // Set last, from the root's own usage and that of all object sessions, so the result does not
    // depend on which session supplied the identity.
    composed["token_usage"] =
        _resolve_tokens(util::member_or_null(root, "token_usage"), session_tus);
    return composed;
}

std::optional<util::Json> read_checkpoint_metadata(ObjectReader& reader,
                                                   const CheckpointStore& store,
                                                   const GitLimits& limits) {
    const auto root = read_json(reader, store.rev, store.path("metadata.json"), limits);
    const bool root_is_object = root && root->is_object();
    const Json* sessions = root_is_object ? util::find_member(*root, "sessions") : nullptr;

    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        std::vector<Json> session_metas;
        for (const auto& entry : *sessions) {
            const auto path = _session_path(entry, "metadata");
            if (!path || path->empty()) {
                // An entry without a usable path is skipped, as is one whose file does not read as
                // an object, so one bad session does not lose the checkpoint.
                continue;
            }
            auto meta = read_json(reader, store.rev, *path, limits);
            if (meta && meta->is_object()) {
                session_metas.push_back(std::move(*meta));
            }
        }
        // This is the first session that could be read, which need not be the first one listed.
        // The pointer is taken after the loop because push_back may move the elements.
        const Json* session0 = session_metas.empty() ? nullptr : &session_metas.front();
        return _compose_metadata(*root, session0, session_metas);
    }

    // Reached only when the root lists no sessions. The first probe that yields an object wins,
    // and the root itself is the last resort.
    for (const auto* probe : {"0/metadata.json", "1/metadata.json"}) {
        auto meta = read_json(reader, store.rev, store.path(probe), limits);
        if (meta && meta->is_object()) {
            return meta;
        }
    }
    if (root_is_object) {
        return root;
    }
    return std::nullopt;
}

bool is_usable_metadata(const std::optional<Json>& metadata) {
    // An empty object counts as no metadata.
    return metadata && metadata->is_object() && !metadata->empty();
}

}  // namespace detail

std::optional<util::Json> EntireAdapter::_read_checkpoint_metadata(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    detail::GitObjectReader reader(repo_root, limits_);
    const auto store = detail::find_checkpoint(reader, checkpoint_id);
    if (!store) {
        return std::nullopt;
    }
    return detail::read_checkpoint_metadata(reader, *store, limits_);
}

std::optional<std::string> EntireAdapter::get_agent_session_id_for_commit(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    const auto checkpoint_id = _get_checkpoint_id(commit_hash, repo_root);
    if (!checkpoint_id || checkpoint_id->empty()) {
        return std::nullopt;
    }
    const auto metadata = _read_checkpoint_metadata(*checkpoint_id, repo_root);
    if (!detail::is_usable_metadata(metadata)) {
        return std::nullopt;
    }
    const util::Json& sid = util::member_or_null(*metadata, "session_id");
    if (!sid.is_string()) {
        return std::nullopt;
    }
    const auto& text = sid.get_ref<const std::string&>();
    // Trimming serves only this test for a blank id; the id is returned exactly as stored, with
    // any surrounding spaces.
    if (util::trim(text).empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace torvan_precommit::agents::entire
