// The report's cache of per-checkpoint results. Checkpoint objects never
// change, so a result is kept under a key made of the checkpoint's tree id in
// its store, the program version, the build and a digest of the allowlist,
// one file per entry, with the warnings its reading gave. Entries are written
// to a temporary file and renamed into place, carry a digest that is checked
// on reading (a damaged entry is a miss, and is rewritten), and the oldest go
// first when the whole cache passes its limit; no file is removed that does
// not bear an entry's name and magic line. The cache is used only in a private
// folder. Several reports may use one cache at once.
#pragma once

#include "torvan_precommit/agents/entire/report/build_digest.hpp"
#include "torvan_precommit/agents/entire/report/cache_entry.hpp"
#include "torvan_precommit/agents/entire/report/cost.hpp"
#include "torvan_precommit/agents/entire/stores/batch_reader.hpp"
#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/agents/entire/stores/object_reader.hpp"
#include "torvan_precommit/util/unique_fd.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torvan_precommit::agents::entire::report {

// What the files of the cache may take on disk together.
inline constexpr std::uintmax_t RECORD_CACHE_LIMIT = std::uintmax_t{128} << 20;

// The folder of the entries below the cache folder (`$XDG_CACHE_HOME/torvan`).
std::filesystem::path record_cache_entries(const std::filesystem::path& cache_folder);

class RecordCache {
  public:
    // Entries for this program `version`, `build` and `allowlist` under
    // `cache_folder`, whose folders are made when missing. When they are not
    // private (see cache_folder.hpp) this says so once, as a warning, and the
    // cache keeps and gives nothing.
    RecordCache(const std::filesystem::path& cache_folder, std::string_view version,
                const detail::SubcommandSet& allowlist, std::uintmax_t limit = RECORD_CACHE_LIMIT,
                std::string_view build = build_digest());

    // Whether the cache's folder may be used.
    bool in_use() const { return static_cast<bool>(entries_); }

    // The key of the checkpoint `checkpoint_id` found in `store`, whose folder
    // there is the tree `tree_id`.
    std::string key(std::string_view checkpoint_id, const detail::CheckpointStore& store,
                    std::string_view tree_id) const;

    // What is kept under `key`; nullopt when there is none or it is damaged.
    // A hit counts as a use: its entry becomes the newest.
    std::optional<CheckpointRead> find(const std::string& key) const;

    // Keeps `read` under `key`; a failure to write is passed over (the report
    // is right without the cache), and so is a file at the entry's name that
    // is not an entry. Safe to call from several threads.
    void store(const std::string& key, const CheckpointRead& read);

    // Removes the oldest entries until the entries together are within the
    // limit, and temporary files that a stopped run left behind. Does nothing
    // unless something was stored.
    void trim() const;

  private:
    util::UniqueFd entries_;  // the folder of the entries, open when in use
    std::string context_;     // version, build and allowlist digest, the start of every key
    std::uintmax_t limit_;
    std::atomic<std::uint64_t> written_{0};
};

// Removes every entry under `cache_folder` (and the folder of the entries
// when nothing else is left in it); the number removed, or nullopt when the
// folder is not private (a warning says why) or could not be emptied.
std::optional<std::uintmax_t> clear_record_cache(const std::filesystem::path& cache_folder);

// The id of every checkpoint folder (a shard and a folder in it) on the local
// checkpoint branch, by its path, from two `git ls-tree` calls, each under
// `guard` and a time limit of its own; nullopt when git failed (or there is no
// such branch).
using FolderIds = std::unordered_map<std::string, std::string>;
std::optional<FolderIds> list_branch_folders(
    const std::filesystem::path& repo_root, util::ChildGuard* guard = nullptr,
    std::chrono::milliseconds limit = detail::BATCH_IDLE_LIMIT);

// True when the repository has no local checkpoint branch: its tree cannot be
// read, and the one batch read that tells met no trouble. `refs` as the
// report's readers share them.
bool checkpoint_branch_absent(const std::filesystem::path& repo_root, util::ChildGuard& guard,
                              std::shared_ptr<const std::optional<detail::RefIndex>> refs,
                              std::chrono::milliseconds limit = detail::BATCH_IDLE_LIMIT);

// list_branch_folders on a thread of its own, so that it runs while the
// history is listed; `guard` must outlive the future.
std::shared_future<std::optional<FolderIds>> start_listing_branch_folders(
    const std::filesystem::path& repo_root, util::ChildGuard& guard);

// The folders of `git ls-tree -d -z` output, by path.
FolderIds parse_folder_ids(std::string_view output);

// The telemetry of one checkpoint as telemetry_for_checkpoint reads it and,
// with `pricing`, the pricing inputs of a checkpoint with a record, both from
// the one lookup. When the reader breaks while reading the telemetry, the
// checkpoint is unreadable; while reading the pricing inputs, it is priced from
// the record alone. Either way the caller renews the reader. `limits` are
// handed to the reading.
// `branch_absent`: the report found no local checkpoint branch
// (checkpoint_branch_absent), so the lookup need not ask for it.
CheckpointRead read_checkpoint(detail::BatchObjectReader& reader, std::string_view checkpoint_id,
                               const detail::SubcommandSet& allowlist, bool pricing,
                               const detail::GitLimits& limits = {}, bool branch_absent = false);

// read_checkpoint, taken from `cache` when it holds the result (with the
// pricing inputs when `pricing` asks for them), and kept there when it was
// read cleanly: every read went well and stayed inside the checkpoint's
// folder, and its warnings could be heard. A hit gives its warnings again,
// to the module logger. The report's log sink hands the warnings of a read to
// it (note_read_warning). `branch_folders`, when given, tells the folders of the local branch,
// so that a hit there needs no read at all.
CheckpointRead cached_read_checkpoint(detail::BatchObjectReader& reader,
                                      std::string_view checkpoint_id, RecordCache& cache,
                                      const detail::SubcommandSet& allowlist, bool pricing,
                                      const FolderIds* branch_folders = nullptr,
                                      const detail::GitLimits& limits = {},
                                      bool branch_absent = false);

// Hands a warning given on this thread to the read in progress there, if
// any, so that it is kept with the read's entry.
void note_read_warning(std::string_view text);

}  // namespace torvan_precommit::agents::entire::report
