// Reading the files of a checkpoint: JSON files, transcripts with their chunks,
// and the session files a manifest lists, with the session-folder fallback.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/json_members.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace torvan_precommit::agents::entire::detail {

namespace {

inline constexpr std::string_view TRANSCRIPT_NAME = "full.jsonl";

std::string_view last_segment(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "<n>/<file>" from the last two segments of `path`, when <n> is all decimal
// digits and <file> is `file_name`.
std::optional<std::string> session_folder_path(std::string_view path, std::string_view file_name) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.substr(slash + 1) != file_name) {
        return std::nullopt;
    }
    const auto before = path.substr(0, slash);
    const auto start = before.rfind('/');
    const auto number = start == std::string_view::npos ? before : before.substr(start + 1);
    if (number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return fmt::format("{}/{}", number, file_name);
}

// The names of the files in the folder of `path`, when they can be known:
// from the store's listing inside the checkpoint folder, else by listing that
// folder once.
std::set<std::string, std::less<>> sibling_names(ObjectReader& reader, const CheckpointStore& store,
                                                 std::string_view path) {
    std::set<std::string, std::less<>> names;
    const auto slash = path.rfind('/');
    const auto folder =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    if (const auto inside = store.relative(path)) {
        const auto inner_slash = inside->rfind('/');
        const auto inner_folder = inner_slash == std::string_view::npos
                                      ? std::string_view{}
                                      : inside->substr(0, inner_slash + 1);
        for (const auto& file : store.files) {
            std::string_view name = file;
            if (util::starts_with(name, inner_folder) &&
                name.find('/', inner_folder.size()) == std::string_view::npos) {
                names.emplace(name.substr(inner_folder.size()));
            }
        }
        return names;
    }
    if (const auto entries = reader.list_folder(store.rev, folder)) {
        for (const auto& entry : *entries) {
            if (!entry.is_folder) {
                names.insert(entry.name);
            }
        }
    }
    return names;
}

}  // namespace

std::optional<util::Json> parse_json_file(util::Buffer blob) {
    util::normalize_newlines(blob);
    auto parsed = util::parse_json(blob.view());
    // A file holding the literal null reads the same as a failure.
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<util::Json> parse_json_file_members(util::Buffer blob,
                                                  std::span<const std::string_view> keys) {
    util::normalize_newlines(blob);
    auto parsed =
        util::parse_json_members(blob.view(), keys, util::JSON_MAX_DEPTH, util::Buffer::PADDING);
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    if (parsed->is_object() && parsed->empty()) {
        // Valid JSON, so an empty object is "{" then "}" with only white space.
        const auto text = util::trim(blob.view());
        if (util::trim(text.substr(1, text.size() - 2)).size() != 0) {
            (*parsed)[std::string(UNREAD_MEMBERS_KEY)] = nullptr;
        }
    }
    return parsed;
}

std::optional<util::Json> read_json_members(ObjectReader& reader, std::string_view rev,
                                            std::string_view path, const GitLimits& limits,
                                            std::span<const std::string_view> keys) {
    auto blob = reader.read_blob(rev, path, limits.short_call);
    if (!blob) {
        return std::nullopt;
    }
    return parse_json_file_members(std::move(*blob), keys);
}

std::optional<util::Json> read_json(ObjectReader& reader, std::string_view rev,
                                    std::string_view path, const GitLimits& limits) {
    auto blob = reader.read_blob(rev, path, limits.short_call);
    if (!blob) {
        return std::nullopt;
    }
    return parse_json_file(std::move(*blob));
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

std::optional<SessionFile> read_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                            std::string_view path, std::string_view file_name,
                                            std::chrono::milliseconds limit, ReadTrace* trace) {
    // Inside the checkpoint folder the listing says whether the path names a
    // file; elsewhere on the branch only git can say.
    if (store.relative(path)) {
        if (store.has_file(path)) {
            auto blob = reader.read_blob(store.rev, path, limit);
            if (!blob) {
                note(trace, fmt::format("{} could not be read ({})", path, reader.last_failure()));
                return std::nullopt;
            }
            return SessionFile{std::string(path), std::move(*blob)};
        }
    } else {
        const auto trouble = reader.trouble_count();
        if (auto blob = reader.read_blob(store.rev, path, limit)) {
            return SessionFile{std::string(path), std::move(*blob)};
        }
        if (reader.trouble_count() != trouble) {
            note(trace, fmt::format("{} could not be read ({})", path, reader.last_failure()));
            return std::nullopt;
        }
    }
    const auto in_session = session_folder_path(path, file_name);
    const auto fallback = in_session ? store.path(*in_session) : std::string();
    if (!in_session || fallback == path || !store.has_file(fallback)) {
        note(trace, fmt::format("listed path {} names no file", path));
        return std::nullopt;
    }
    auto blob = reader.read_blob(store.rev, fallback, limit);
    if (!blob) {
        note(trace, fmt::format("listed path {} names no file, and {} could not be read ({})", path,
                                fallback, reader.last_failure()));
        return std::nullopt;
    }
    note(trace, fmt::format("listed path {} names no file: read {} instead", path, fallback));
    return SessionFile{fallback, std::move(*blob)};
}

TranscriptLines join_transcript_chunks(ObjectReader& reader, const CheckpointStore& store,
                                       std::string_view path, util::Buffer first,
                                       const GitLimits& limits, ReadTrace* trace) {
    util::normalize_newlines(first);
    auto lines = TranscriptLines::from_buffer(std::move(first));
    if (last_segment(path) != TRANSCRIPT_NAME) {
        return lines;
    }
    const auto names = sibling_names(reader, store, path);
    std::size_t joined = 0;
    for (std::size_t number = 1;; ++number) {
        const auto chunk_name = fmt::format("{}.{:03}", TRANSCRIPT_NAME, number);
        if (names.find(chunk_name) == names.end()) {
            break;
        }
        const auto chunk_path = fmt::format("{}.{:03}", path, number);
        auto chunk = read_lines(reader, store.rev, chunk_path, limits);
        if (!chunk) {
            give_up(trace, fmt::format("Entire transcript chunk {} could not be read: {}",
                                       chunk_path, reader.last_failure()));
            break;
        }
        lines.append(std::move(*chunk));
        ++joined;
    }
    if (joined != 0) {
        note(trace, fmt::format("{} is followed by {} chunk(s): {}.001 to {}.{:03}", path, joined,
                                TRANSCRIPT_NAME, TRANSCRIPT_NAME, joined));
    }
    return lines;
}

}  // namespace torvan_precommit::agents::entire::detail
