// Reading the files of a checkpoint: JSON files, transcripts with their chunks,
// and the session files a manifest lists, with the session-folder fallback.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/json_validate.hpp"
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

// The entries of the folder of `path`, when they can be known: from the
// store's listing inside the checkpoint folder, else by listing that folder
// once.
std::vector<TreeEntry> sibling_entries(ObjectReader& reader, const CheckpointStore& store,
                                       std::string_view path) {
    const auto slash = path.rfind('/');
    if (const auto inside = store.relative(path)) {
        const auto inner_slash = inside->rfind('/');
        return store.entries_in(inner_slash == std::string_view::npos
                                    ? std::string_view{}
                                    : inside->substr(0, inner_slash + 1));
    }
    const auto folder =
        slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    auto entries = reader.list_folder(store.rev, folder);
    return entries ? std::move(*entries) : std::vector<TreeEntry>{};
}

// A numbered part of a transcript: full.jsonl.<digits>.
struct Chunk {
    std::string digits;  // without leading zeros
    std::string name;
    bool is_folder = false;
};

// Whether `digits` is the number Entire's writer gives chunk k (k from 1 on):
// k in decimal padded to three digits ("001" to "999", then "1000"). Any other
// spelling ("0001", "01000", "000") is another file, never a second copy of
// the chunk, so that no chunk is read twice.
bool is_chunk_number(std::string_view digits) {
    if (digits.size() < 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return digits.size() == 3 ? digits != "000" : digits.front() != '0';
}

// The chunks among `entries`, in number order.
std::vector<Chunk> numbered_chunks(const std::vector<TreeEntry>& entries) {
    std::vector<Chunk> chunks;
    const std::string prefix = std::string(TRANSCRIPT_NAME) + ".";
    for (const auto& entry : entries) {
        if (!util::starts_with(entry.name, prefix)) {
            continue;
        }
        const std::string_view digits = std::string_view(entry.name).substr(prefix.size());
        if (!is_chunk_number(digits)) {
            continue;
        }
        const auto first = std::min(digits.find_first_not_of('0'), digits.size());
        chunks.push_back({std::string(digits.substr(first)), entry.name, entry.is_folder});
    }
    // Numbers of any length compare as numbers: shorter first, then by digits.
    std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
        if (a.digits.size() != b.digits.size()) {
            return a.digits.size() < b.digits.size();
        }
        return a.digits < b.digits;
    });
    return chunks;
}

// The decimal text of `digits` + 1 (`digits` without leading zeros).
std::string plus_one(std::string digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

// The decimal text of `digits` - 1 (`digits` a number above 0, without
// leading zeros), without leading zeros.
std::string minus_one(std::string digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '0') {
            --digits[i];
            break;
        }
        digits[i] = '9';
    }
    const auto first = std::min(digits.find_first_not_of('0'), digits.size());
    return digits.substr(first);
}

// A chunk's number as its name writes it: at least three digits.
std::string chunk_name(const std::string& digits) {
    const auto shown = digits.empty() ? std::string("0") : digits;
    return fmt::format("{}.{:0>3}", TRANSCRIPT_NAME, shown);
}

// The tries at a file that the manifest lists at `path`, as read_listed_file
// makes them: `read(path)` reads one and tells whether it gave the file.
template <typename Read>
std::optional<std::string> try_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                           std::string_view path, std::string_view file_name,
                                           ReadTrace* trace, const Read& read) {
    // Inside the checkpoint folder the listing says whether the path names a
    // file; elsewhere on the branch only git can say.
    if (store.relative(path)) {
        if (store.has_file(path)) {
            if (!read(path)) {
                note(trace, fmt::format("{} could not be read ({})", path, reader.last_failure()));
                return std::nullopt;
            }
            return std::string(path);
        }
    } else {
        const auto trouble = reader.trouble_count();
        if (read(path)) {
            return std::string(path);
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
    if (!read(fallback)) {
        note(trace, fmt::format("listed path {} names no file, and {} could not be read ({})", path,
                                fallback, reader.last_failure()));
        return std::nullopt;
    }
    note(trace, fmt::format("listed path {} names no file: read {} instead", path, fallback));
    return fallback;
}

// What a scan of a whole file kept: a file holding the literal null reads the
// same as a failure, and an object none of whose members was kept says that it
// has some, so that it still counts as non-empty.
std::optional<util::Json> scanned_file_members(util::JsonMemberScanner& scanner) {
    auto parsed = scanner.finish();
    if (!parsed || parsed->is_null()) {
        return std::nullopt;
    }
    if (parsed->is_object() && parsed->empty() && scanner.member_count() != 0) {
        (*parsed)[std::string(UNREAD_MEMBERS_KEY)] = nullptr;
    }
    return parsed;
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
    // No line breaks to normalise first: CR is white space outside strings and
    // refused inside them, as LF is, so the JSON read is the same either way.
    util::JsonMemberScanner scanner(keys);
    scanner.feed(blob.view());
    return scanned_file_members(scanner);
}

std::optional<util::Json> read_json_members(ObjectReader& reader, std::string_view rev,
                                            std::string_view path, const GitLimits& limits,
                                            std::span<const std::string_view> keys) {
    // Scanned as git writes it: only the chosen members are held.
    util::JsonMemberScanner scanner(keys);
    if (!reader.stream_blob(rev, path, limits.short_call,
                            [&scanner](std::string_view bytes) { scanner.feed(bytes); })) {
        return std::nullopt;
    }
    return scanned_file_members(scanner);
}

StreamedJsonMembers::StreamedJsonMembers(std::span<const std::string_view> keys) : keys_(keys) {}

FileSink StreamedJsonMembers::sink() {
    return FileSink{[this] { scanner_.emplace(keys_); },
                    [this](std::string_view bytes) { scanner_->feed(bytes); },
                    [this] { scanner_.reset(); }};
}

std::optional<util::Json> StreamedJsonMembers::members() {
    if (!scanner_) {
        return std::nullopt;
    }
    return scanned_file_members(*scanner_);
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

void warn_missing_part(ReadTrace* trace, const std::string& message) {
    base::module_logger(std::string(LOGGER_NAME))->warn("{}", message);
    note(trace, message);
}

std::optional<SessionFile> read_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                            std::string_view path, std::string_view file_name,
                                            std::chrono::milliseconds limit, ReadTrace* trace) {
    std::optional<util::Buffer> bytes;
    auto read = try_listed_file(reader, store, path, file_name, trace, [&](std::string_view at) {
        bytes = reader.read_blob(store.rev, at, limit);
        return bytes.has_value();
    });
    if (!read) {
        return std::nullopt;
    }
    return SessionFile{std::move(*read), std::move(*bytes)};
}

std::optional<std::string> stream_listed_file(ObjectReader& reader, const CheckpointStore& store,
                                              std::string_view path, std::string_view file_name,
                                              std::chrono::milliseconds limit, ReadTrace* trace,
                                              const FileSink& sink) {
    return try_listed_file(reader, store, path, file_name, trace, [&](std::string_view at) {
        sink.begin();
        if (reader.stream_blob(store.rev, at, limit, sink.bytes)) {
            return true;
        }
        sink.give_up();
        return false;
    });
}

std::string unreadable_chunk_warning(std::string_view chunk_path, std::string_view failure) {
    return fmt::format("Entire transcript chunk {} could not be read: {}", chunk_path, failure);
}

ChunkPlan plan_transcript_chunks(ObjectReader& reader, const CheckpointStore& store,
                                 std::string_view path) {
    ChunkPlan plan;
    if (last_segment(path) != TRANSCRIPT_NAME) {
        return plan;
    }
    const auto chunks = numbered_chunks(sibling_entries(reader, store, path));
    if (chunks.empty()) {
        return plan;
    }
    plan.first_name = chunks.front().name;
    plan.last_name = chunks.back().name;
    std::string expected = "1";  // the number the next chunk should have
    const auto number_less = [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    for (const auto& chunk : chunks) {
        if (number_less(expected, chunk.digits)) {
            const auto last_missing = minus_one(chunk.digits);
            const auto missing = last_missing == expected
                                     ? chunk_name(expected)
                                     : chunk_name(expected) + " to " + chunk_name(last_missing);
            plan.steps.push_back({{},
                                  fmt::format("Entire transcript {} is missing {} (the chunks go "
                                              "on with {}): the telemetry lacks what it held",
                                              path, missing, chunk.name)});
        }
        if (!number_less(chunk.digits, expected)) {
            expected = plus_one(chunk.digits);
        }
        const auto folder_end = path.size() - TRANSCRIPT_NAME.size();
        auto chunk_path = std::string(path.substr(0, folder_end)) + chunk.name;
        if (chunk.is_folder) {
            plan.steps.push_back({{},
                                  fmt::format("Entire transcript chunk {} is a folder, not a file: "
                                              "a part of transcript {} is missing",
                                              chunk_path, path)});
            continue;
        }
        plan.steps.push_back({std::move(chunk_path), {}});
        ++plan.chunks;
    }
    return plan;
}

}  // namespace torvan_precommit::agents::entire::detail
