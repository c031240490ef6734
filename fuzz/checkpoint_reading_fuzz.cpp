// The whole reading of one checkpoint, from its id to its record, over an
// object reader that holds a map of files instead of asking git: where it is
// stored (the branch, origin's branch, its own ref), the manifest and session
// metadata with their fallback paths, the transcripts with their chunks, and
// the analysis. The input is NUL-separated: first a byte that picks which read
// fails as if git had hung (0 for none) followed by the checkpoint id, then
// one file per part, "<rev>:<path>" up to a line break and the file's bytes.
// The reading must give the same record with and without a trace and never
// call a checkpoint unreadable when no read failed, nor without saying what
// could not be read (the record and the session id alike); a record must
// render as JSON that reads back, and the session id must be the metadata's.
// The same branch read as origin's copy (after a plain clone) gives the same
// record. Files handed on in small pieces, with the failing read failing half
// way through the file, give the same result and trace as whole files with the
// failing read giving nothing: what a failed read handed on counts for nothing.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/util/json_text.hpp"

namespace detail = torvan_precommit::agents::entire::detail;
namespace base = torvan_precommit::agents::base;
namespace util = torvan_precommit::util;

namespace {

using Files = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// Paths git can hold in a tree: non-empty segments between single slashes.
bool is_tree_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    return path.find("//") == std::string_view::npos;
}

// Why the one read that fails gives nothing.
constexpr std::string_view FAILURE = "timed out after 5000 ms";

class MapReader final : public detail::ObjectReader {
  public:
    MapReader(const Files& files, std::size_t fail_at) : files_(files), fail_at_(fail_at) {}
    // Files are streamed `piece` bytes at a time, and the failing read of one
    // hands on half of it first.
    MapReader(const Files& files, std::size_t fail_at, std::size_t piece)
        : files_(files), fail_at_(fail_at), piece_(piece) {}

    bool stream_blob(std::string_view rev, std::string_view path, std::chrono::milliseconds limit,
                     const BlobSink& sink) override {
        if (piece_ == 0) {
            return ObjectReader::stream_blob(rev, path, limit, sink);
        }
        const auto* tree = find_rev(rev);
        const auto file = tree == nullptr ? std::nullopt : find_file(*tree, path);
        const bool fails = failed();
        if (!file) {
            if (!fails) {
                missing<bool>();
            }
            return false;
        }
        const auto handed = fails ? file->size() / 2 : file->size();
        for (std::size_t start = 0; start < handed; start += piece_) {
            util::Buffer bytes;
            bytes.append(file->substr(start, std::min(piece_, handed - start)));
            sink(bytes.view());
        }
        return !fails;
    }

    std::optional<util::Buffer> read_blob(std::string_view rev, std::string_view path,
                                          std::chrono::milliseconds /*limit*/) override {
        if (failed()) {
            return std::nullopt;
        }
        const auto* tree = find_rev(rev);
        const auto file = tree == nullptr ? std::nullopt : find_file(*tree, path);
        if (!file) {
            return missing<util::Buffer>();
        }
        util::Buffer out;
        out.append(*file);
        return out;
    }

    std::optional<std::vector<detail::TreeEntry>> list_folder(std::string_view rev,
                                                              std::string_view path) override {
        if (failed()) {
            return std::nullopt;
        }
        const auto below = files_below(rev, path);
        if (!below) {
            return missing<std::vector<detail::TreeEntry>>();
        }
        // git's tree order: names compared with a folder's name ending in "/".
        std::map<std::string, detail::TreeEntry> entries;
        for (const auto& file : *below) {
            const auto slash = file.find('/');
            const bool folder = slash != std::string::npos;
            const auto name = file.substr(0, slash);
            entries.emplace(folder ? name + "/" : name, detail::TreeEntry{name, folder, {}});
        }
        std::vector<detail::TreeEntry> out;
        for (auto& [key, entry] : entries) {
            out.push_back(std::move(entry));
        }
        return out;
    }

    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override {
        if (failed()) {
            return std::nullopt;
        }
        auto below = files_below(rev, path);
        if (!below) {
            return missing<std::vector<std::string>>();
        }
        return below;
    }

    std::optional<std::string> tree_id(std::string_view rev, std::string_view path) override {
        if (failed()) {
            return std::nullopt;
        }
        const auto below = files_below(rev, path);
        if (!below) {
            return missing<std::string>();
        }
        // Any text that changes with the names below will do as an id here.
        std::string names;
        for (const auto& file : *below) {
            names += file;
            names += '\n';
        }
        return std::to_string(std::hash<std::string>{}(names));
    }

    std::optional<std::vector<std::string>> list_refs(std::string_view prefix) override {
        if (failed()) {
            return std::nullopt;
        }
        std::vector<std::string> refs;
        for (const auto& [rev, tree] : files_) {
            const auto name = rev.rfind("refs/", 0) == 0 ? rev : "refs/heads/" + rev;
            if (name.rfind(prefix, 0) == 0) {
                refs.push_back(name);
            }
        }
        return refs;
    }

    std::size_t trouble_count() const override { return trouble_; }
    std::string last_failure() const override { return last_failure_; }
    std::string first_failure_since(std::size_t trouble_before) const override {
        return trouble_ > trouble_before ? std::string(FAILURE) : std::string();
    }

  private:
    // Counts the read; true when it is the one that fails.
    bool failed() {
        last_failure_.clear();
        if (++reads_ != fail_at_) {
            return false;
        }
        ++trouble_;
        last_failure_ = FAILURE;
        return true;
    }

    template <typename T>
    std::optional<T> missing() {
        last_failure_ = "exit status 128: fatal: not a valid object name";
        return std::nullopt;
    }

    const std::map<std::string, std::string>* find_rev(std::string_view rev) const {
        const auto found = files_.find(rev);
        return found == files_.end() ? nullptr : &found->second;
    }

    static std::optional<std::string_view> find_file(const std::map<std::string, std::string>& tree,
                                                     std::string_view path) {
        const auto found = tree.find(std::string(path));
        if (found == tree.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    // The files below the folder `path` of rev's tree ("" = the root), in
    // git's order; nullopt when that is no folder.
    std::optional<std::vector<std::string>> files_below(std::string_view rev,
                                                        std::string_view path) const {
        const auto* tree = find_rev(rev);
        if (tree == nullptr) {
            return std::nullopt;
        }
        const std::string prefix = path.empty() ? std::string() : std::string(path) + "/";
        std::vector<std::string> below;
        for (const auto& [file, bytes] : *tree) {
            if (file.rfind(prefix, 0) == 0 && file.size() > prefix.size()) {
                below.push_back(file.substr(prefix.size()));
            }
        }
        if (below.empty() && !path.empty()) {
            return std::nullopt;
        }
        return below;
    }

    const Files& files_;
    std::size_t fail_at_;
    std::size_t piece_ = 0;
    std::size_t reads_ = 0;
    std::size_t trouble_ = 0;
    std::string last_failure_;
};

std::string record_text(const std::optional<base::AgentTelemetry>& record) {
    return record ? util::to_json_text(base::to_json(*record)) : std::string("none");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // The warnings of odd checkpoints would flood the run's log.
    base::set_log_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts =
        torvan_fuzz::split(torvan_fuzz::as_text(data, size), std::string_view("\0", 1), 200);
    if (parts[0].empty()) {
        return 0;
    }
    const std::size_t fail_at = static_cast<std::uint8_t>(parts[0].front()) % 32;
    const auto checkpoint_id = parts[0].substr(1);
    Files files;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto line_end = parts[i].find('\n');
        const auto name = parts[i].substr(0, line_end);
        const auto colon = name.find(':');
        if (line_end == std::string_view::npos || colon == std::string_view::npos ||
            !is_tree_path(name.substr(colon + 1))) {
            continue;
        }
        files[std::string(name.substr(0, colon))][std::string(name.substr(colon + 1))] =
            std::string(parts[i].substr(line_end + 1));
    }

    const detail::GitLimits limits;
    const detail::SubcommandSet allowlist{"sync", "findings list"};
    MapReader traced_reader(files, fail_at);
    detail::ReadTrace trace;
    const auto traced =
        detail::telemetry_for_checkpoint(traced_reader, checkpoint_id, limits, &trace, &allowlist);
    MapReader reader(files, fail_at);
    const auto plain =
        detail::telemetry_for_checkpoint(reader, checkpoint_id, limits, nullptr, &allowlist);

    FUZZ_CHECK(record_text(traced.record) == record_text(plain.record));

    MapReader piece_reader(files, fail_at, 1 + size % 97);
    detail::ReadTrace piece_trace;
    const auto in_pieces = detail::telemetry_for_checkpoint(piece_reader, checkpoint_id, limits,
                                                            &piece_trace, &allowlist);
    FUZZ_CHECK(detail::encode_checkpoint_telemetry(in_pieces) ==
               detail::encode_checkpoint_telemetry(traced));
    FUZZ_CHECK(piece_trace.steps == trace.steps);
    FUZZ_CHECK(traced.record.has_value() || traced.reason == plain.reason);
    FUZZ_CHECK(!trace.steps.empty());
    if (!plain.record) {
        FUZZ_CHECK(plain.reason != detail::NoRecordReason::no_trailer);
        FUZZ_CHECK(plain.reason != detail::NoRecordReason::unreadable ||
                   reader.trouble_count() > 0);
        FUZZ_CHECK(plain.reason != detail::NoRecordReason::unreadable || !plain.why.empty());
        FUZZ_CHECK(traced.reason != detail::NoRecordReason::unreadable || !traced.why.empty());
        FUZZ_CHECK(in_pieces.reason != detail::NoRecordReason::unreadable ||
                   !in_pieces.why.empty());
    } else {
        const auto back = util::parse_json(record_text(plain.record));
        FUZZ_CHECK(back && back->is_object());
    }

    // The local branch's files as origin's branch, with no local branch.
    const std::string local(torvan_precommit::agents::entire::CHECKPOINT_BRANCH);
    const std::string origin(detail::ORIGIN_CHECKPOINT_BRANCH);
    if (files.count(origin) == 0) {
        Files cloned = files;
        if (const auto branch = cloned.find(local); branch != cloned.end()) {
            cloned[origin] = std::move(branch->second);
            cloned.erase(local);
        }
        MapReader local_reader(files, 0);
        MapReader origin_reader(cloned, 0);
        const auto from_local = detail::telemetry_for_checkpoint(local_reader, checkpoint_id,
                                                                 limits, nullptr, &allowlist);
        const auto from_origin = detail::telemetry_for_checkpoint(origin_reader, checkpoint_id,
                                                                  limits, nullptr, &allowlist);
        FUZZ_CHECK(record_text(from_local.record) == record_text(from_origin.record));
        FUZZ_CHECK(from_local.reason == from_origin.reason);
    }

    // The session id read on its own is the one the metadata holds.
    MapReader id_reader(files, 0);
    const auto session = detail::session_id_for_checkpoint(id_reader, checkpoint_id, limits);
    MapReader metadata_reader(files, 0);
    const auto found =
        detail::read_usable_metadata(metadata_reader, checkpoint_id, limits, nullptr);
    if (session.session_id) {
        FUZZ_CHECK(found.metadata.has_value());
        const auto* sid = util::find_member(*found.metadata, "session_id");
        FUZZ_CHECK(sid != nullptr && sid->is_string() &&
                   sid->get_ref<const std::string&>() == *session.session_id);
    } else {
        FUZZ_CHECK(session.reason != detail::NoRecordReason::unreadable);
    }
    // With a read failing, the session id says what could not be read.
    MapReader failing_id_reader(files, fail_at);
    const auto failing_session =
        detail::session_id_for_checkpoint(failing_id_reader, checkpoint_id, limits);
    FUZZ_CHECK(failing_session.reason != detail::NoRecordReason::unreadable ||
               !failing_session.why.empty());
    return 0;
}
