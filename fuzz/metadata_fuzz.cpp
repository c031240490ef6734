// Checkpoint metadata reading and composition: a root manifest and the session
// files it names, as the reader meets them. The input holds the manifest, then
// each session's metadata file, separated by lines of "----"; the i-th session
// whose metadata path is usable reads the i-th file. The same steps as the
// reader: parse (a literal null reads as missing), normalise the session paths,
// compose the root with the primary session's identity and the token usage.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/json_text.hpp"
#include "torvan_precommit/util/utf8.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
namespace util = torvan_precommit::util;
using util::Json;

namespace {

std::optional<Json> read_file(std::string_view text) {
    auto parsed = util::parse_json(text);
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    return parsed;
}

void check_path(const std::optional<std::string>& path) {
    if (!path) {
        return;
    }
    FUZZ_CHECK(!path->empty() && path->front() != '/');
    std::size_t start = 0;
    while (start <= path->size()) {
        const auto end = std::min(path->find('/', start), path->size());
        FUZZ_CHECK(path->compare(start, end - start, "..") != 0);
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = torvan_fuzz::split(torvan_fuzz::as_text(data, size), "\n----\n", 9);

    // The checkpoint id's folder: the first line, cut into shard and rest.
    const auto id = parts[0].substr(0, std::min(parts[0].find('\n'), std::size_t{64}));
    const auto folder = detail::checkpoint_folder(id);
    FUZZ_CHECK(folder.shard + folder.rest == id);
    FUZZ_CHECK(util::code_point_count(folder.shard) <= 2);

    const auto root = read_file(parts[0]);
    if (!root || !root->is_object()) {
        return 0;
    }
    const Json* sessions = util::find_member(*root, "sessions");
    std::vector<Json> session_metas;
    std::size_t next_file = 1;
    if (sessions != nullptr && sessions->is_array()) {
        for (const auto& entry : *sessions) {
            check_path(detail::_session_path(entry, "transcript"));
            const auto path = detail::_session_path(entry, "metadata");
            check_path(path);
            if (!path || next_file >= parts.size()) {
                continue;
            }
            auto meta = read_file(parts[next_file++]);
            if (meta && meta->is_object()) {
                session_metas.push_back(std::move(*meta));
            }
        }
    }
    const Json* session0 = session_metas.empty() ? nullptr : &session_metas.front();
    const Json composed = detail::_compose_metadata(*root, session0, session_metas);

    FUZZ_CHECK(composed.is_object());
    const Json& tokens = util::member_or_null(composed, "token_usage");
    FUZZ_CHECK(tokens.is_null() || tokens.is_object());
    if (session0 != nullptr) {
        for (const auto key : detail::IDENTITY_KEYS) {
            if (const Json* value = util::find_member(*session0, key)) {
                FUZZ_CHECK(util::member_or_null(composed, key) == *value);
            }
        }
    }
    // Everything the record and the logs take from it must render.
    (void)util::to_json_text(composed);
    (void)detail::_safe_str(util::member_or_null(composed, "model"));
    return 0;
}
