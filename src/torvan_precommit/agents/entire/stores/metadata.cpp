// Checkpoint metadata: the root manifest composed with the primary session's
// identity (current layout), or the single session file (older layout).
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/git_reader.hpp"
#include "torvan_precommit/util/strings.hpp"
#include "torvan_precommit/util/utf8.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire {

namespace detail {

// Joins the parts with two slashes, which are the + 2 in the reserved size: shard "ab", rest
// "cdef" and "metadata.json" give "ab/cdef/metadata.json".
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

// "abcdef" becomes shard "ab" and rest "cdef". The cut is made by code points, so it does not
// split a multi-byte character; shard.size() is then its length in bytes, as substr needs.
CheckpointFolder checkpoint_folder(std::string_view checkpoint_id) {
    const auto shard = util::first_code_points(checkpoint_id, 2);
    return {std::string(shard), std::string(checkpoint_id.substr(shard.size()))};
}

// Turns a path from the manifest into one relative to the branch root: "/ab/cdef/0/metadata.json"
// loses its first slash. A value that is not a string, is empty or has only slashes gives nullopt,
// as does a path with a \"..\" component.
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
        // min turns npos into the end of the text, so the last component is checked too. Only a
        // whole component counts: "a/../b" is refused, "a/..b" is kept.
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

// Starts from a copy of the manifest and lays the identity members of `session0` over it; a key
// the session lacks keeps the manifest's value. `root` must be an object, because setting a member
// by name throws on other JSON types such as arrays and strings.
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
            // A session without token_usage still adds a null entry, so _resolve_tokens gets one
            // entry per session object.
            session_tus.push_back(util::member_or_null(meta, "token_usage"));
        }
    }
    // Set last and in every case, so the resolved usage replaces the manifest's own, and a
    // composed result is never an empty object.
    composed["token_usage"] =
        _resolve_tokens(util::member_or_null(root, "token_usage"), session_tus);
    return composed;
}

// Tries the sources in order: the manifest with its listed sessions, then the session file of the
// older layout, then the manifest alone. `trace` and `sessions_out` may be null. nullopt means
// that none of them gave a JSON object.
std::optional<util::Json> read_checkpoint_metadata(ObjectReader& reader,
                                                   const CheckpointStore& store,
                                                   const GitLimits& limits, ReadTrace* trace,
                                                   std::vector<util::Json>* sessions_out) {
    const auto root_path = store.path("metadata.json");
    auto root = read_json_members(reader, store.rev, root_path, limits, METADATA_MEMBERS);
    const bool root_is_object = root && root->is_object();
    // Points into `root`, which must therefore stay unchanged while the sessions are walked.
    const Json* sessions = root_is_object ? util::find_member(*root, "sessions") : nullptr;

    if (sessions != nullptr && sessions->is_array() && !sessions->empty()) {
        note(trace, fmt::format("manifest {} lists {} session(s)", root_path, sessions->size()));
        std::vector<Json> session_metas;
        for (const auto& entry : *sessions) {
            if (sessions_out != nullptr) {
                // The null goes in before anything can fail, so entry i of `sessions_out` belongs
                // to entry i of the manifest even when that session is skipped below.
                sessions_out->emplace_back(nullptr);
            }
            const auto path = _session_path(entry, "metadata");
            if (!path || path->empty()) {
                continue;
            }
            StreamedJsonMembers streamed(METADATA_MEMBERS);
            const auto read_path = stream_listed_file(reader, store, *path, "metadata.json",
                                                      limits.short_call, trace, streamed.sink());
            if (!read_path) {
                continue;
            }
            auto meta = streamed.members();
            if (meta && meta->is_object()) {
                note(trace, "session metadata " + *read_path);
                if (sessions_out != nullptr) {
                    // The copy has to be made before `meta` is moved from just below.
                    sessions_out->back() = *meta;
                }
                session_metas.push_back(std::move(*meta));
            } else {
                note(trace, "session metadata " + *read_path + " is not a JSON object");
            }
        }
        // The first session that could be read, not always the first listed: if entry 0 is
        // unreadable, entry 1 supplies the identity. The pointer is taken after the loop, since a
        // growing vector would move its elements.
        const Json* session0 = session_metas.empty() ? nullptr : &session_metas.front();
        return _compose_metadata(*root, session0, session_metas);
    }

    note(trace, root_is_object ? "manifest " + root_path + " lists no sessions: older layout"
                               : "no manifest at " + root_path + ": older layout");
    // The first probe that holds an object wins and is returned as it is, without the manifest's
    // members; `sessions_out` then gets this one entry.
    for (const auto* probe : {"0/metadata.json", "1/metadata.json"}) {
        const auto probe_path = store.path(probe);
        auto meta = read_json_members(reader, store.rev, probe_path, limits, METADATA_MEMBERS);
        if (meta && meta->is_object()) {
            note(trace, "session metadata " + probe_path);
            if (sessions_out != nullptr) {
                sessions_out->push_back(*meta);
            }
            return meta;
        }
    }
    if (root_is_object) {
        note(trace, "no session metadata; the manifest alone is used");
        return root;
    }
    return std::nullopt;
}

// Being an object is not enough: read_checkpoint_metadata can return a bare {} from the older
// layout or from the manifest alone, and that holds nothing to report.
bool is_usable_metadata(const std::optional<Json>& metadata) {
    return metadata && metadata->is_object() && !metadata->empty();
}

namespace {

// `when_clean`, or unreadable when a read failed since the count was `trouble_before`.
NoRecordReason reason_since(const ObjectReader& reader, std::size_t trouble_before,
                            NoRecordReason when_clean) {
    // After a failed read, "not there" is no longer certain, so the weaker answer "unreadable"
    // takes the place of `when_clean`. Comparing counts leaves out failures from earlier work with
    // the same reader.
    return reader.trouble_count() != trouble_before ? NoRecordReason::unreadable : when_clean;
}

}  // namespace

// Compares with the count kept in this object, so it covers each read from that point up to the
// moment of the call.
NoRecordReason CheckpointMetadata::nothing_usable(const ObjectReader& reader) const {
    return reason_since(reader, trouble_before, NoRecordReason::no_usable_telemetry);
}

CheckpointMetadata read_usable_metadata(ObjectReader& reader, std::string_view checkpoint_id,
                                        const GitLimits& limits, ReadTrace* trace) {
    // Taken before the lookup, so that a read that fails while searching for the checkpoint also
    // counts as trouble.
    const auto trouble_before = reader.trouble_count();
    auto lookup = find_checkpoint(reader, checkpoint_id, trace);
    return usable_metadata_of(reader, checkpoint_id, std::move(lookup), trouble_before, limits,
                              trace);
}

// For a caller that has done the lookup already; `trouble_before` should be the reader's count
// from before it. On success both `store` and `metadata` are set, on failure neither is, and
// `reason` and `why` tell the cause.
CheckpointMetadata usable_metadata_of(ObjectReader& reader, std::string_view checkpoint_id,
                                      StoreLookup lookup, std::size_t trouble_before,
                                      const GitLimits& limits, ReadTrace* trace) {
    CheckpointMetadata found;
    found.trouble_before = trouble_before;
    if (!lookup.store) {
        give_up(trace, lookup.reason);
        // The lookup's own verdict comes first; the trouble count decides only when the lookup did
        // not call itself unreadable.
        found.reason = lookup.unreadable ? NoRecordReason::unreadable
                                         : reason_since(reader, found.trouble_before,
                                                        NoRecordReason::not_stored_here);
        found.why = lookup.detail;
        return found;
    }
    auto metadata = read_checkpoint_metadata(reader, *lookup.store, limits, trace, &found.sessions);
    if (!is_usable_metadata(metadata)) {
        give_up(trace, unusable_metadata_reason(*lookup.store, checkpoint_id, metadata));
        found.reason = found.nothing_usable(reader);
        found.why = reader.first_failure_since(found.trouble_before);
        return found;
    }
    // Moved only now, because reading the metadata and wording the failure above both still use
    // the lookup's store.
    found.store = std::move(lookup.store);
    found.metadata = std::move(metadata);
    return found;
}

// Expects metadata that is_usable_metadata has turned down: when a value is present, it is then
// either an empty object or no object at all. Without a value, the store's file list tells files
// that gave no object from files that are not there.
std::string unusable_metadata_reason(const CheckpointStore& store, std::string_view checkpoint_id,
                                     const std::optional<Json>& metadata) {
    if (metadata) {
        return fmt::format("Entire checkpoint {} has metadata that is {}", checkpoint_id,
                           metadata->is_object() ? "an empty object" : "not a JSON object");
    }
    const bool any = store.has_file(store.path("metadata.json")) ||
                     store.has_file(store.path("0/metadata.json")) ||
                     store.has_file(store.path("1/metadata.json"));
    return fmt::format("Entire checkpoint {} has no readable metadata: {}", checkpoint_id,
                       any ? "its metadata files are not valid JSON objects"
                           : "no metadata.json, 0/metadata.json or 1/metadata.json in " +
                                 store.describe() +
                                 (store.folder.empty() ? "" : ", folder " + store.folder));
}

// Takes the id from the composed metadata, so with listed sessions it can come from the first
// readable session. Each failure carries a reason, and `why` names the first failed read where
// there is one.
CheckpointSessionId session_id_for_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                                              const GitLimits& limits, ReadTrace* trace) {
    const auto found = read_usable_metadata(reader, checkpoint_id, limits, trace);
    if (!found.metadata) {
        return {std::nullopt, found.reason, found.why};
    }
    const Json& sid = util::member_or_null(*found.metadata, "session_id");
    // The type test must come first, since get_ref throws on a value that is not a string.
    // Trimming serves only this test: an id of spaces alone is refused, any other is returned with
    // its white space.
    if (!sid.is_string() || util::trim(sid.get_ref<const std::string&>()).empty()) {
        give_up(trace, fmt::format("Entire checkpoint {} has no usable session_id", checkpoint_id));
        return {std::nullopt, found.nothing_usable(reader),
                reader.first_failure_since(found.trouble_before)};
    }
    note(trace, "session_id " + sid.get<std::string>());
    // The reason is only a filler here; callers tell success by the session_id being set.
    return {sid.get<std::string>(), NoRecordReason::no_usable_telemetry, {}};
}

}  // namespace detail

std::optional<util::Json> EntireAdapter::_read_checkpoint_metadata(
    std::string_view checkpoint_id, const std::filesystem::path& repo_root) const {
    detail::GitObjectReader reader(repo_root, limits_);
    const auto store = detail::find_checkpoint(reader, checkpoint_id).store;
    if (!store) {
        return std::nullopt;
    }
    // Not passed through is_usable_metadata, so an empty object can come back as a value here.
    return detail::read_checkpoint_metadata(reader, *store, limits_);
}

// Goes from commit to checkpoint id to session id and gives nullopt as soon as a step finds
// nothing. The reasons are dropped, so a caller can't tell a commit without a checkpoint from a
// failed read.
std::optional<std::string> EntireAdapter::get_agent_session_id_for_commit(
    std::string_view commit_hash, const std::filesystem::path& repo_root) const {
    detail::ReadTrace* const no_trace = nullptr;
    const auto checkpoint_id =
        detail::checkpoint_id_or_give_up(commit_hash, repo_root, limits_, no_trace).checkpoint_id;
    if (!checkpoint_id) {
        return std::nullopt;
    }
    detail::GitObjectReader reader(repo_root, limits_);
    return detail::session_id_for_checkpoint(reader, *checkpoint_id, limits_, no_trace).session_id;
}

}  // namespace torvan_precommit::agents::entire
