#include "torvan_precommit/agents/entire/report/record_cache.hpp"

#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/report/cache_folder.hpp"
#include "torvan_precommit/util/process.hpp"
#include "torvan_precommit/util/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

namespace torvan_precommit::agents::entire::report {

namespace {

namespace fs = std::filesystem;

// No result comes near this; a larger file is not an entry of ours.
constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{64} << 20;
// A temporary file this old belongs to a run that stopped before renaming it.
constexpr std::time_t STALE_TEMPORARY_SECONDS = 60 * 60;
// Trimming goes down to this share of the limit, so that the next runs do not
// each have to remove a few entries again.
constexpr std::uintmax_t TRIM_TO_PERCENT = 90;
// How old a hit's time of last use may be before it is brought up to date.
constexpr std::time_t USE_PRECISION_SECONDS = 24 * 60 * 60;
constexpr std::string_view ENTRIES_FOLDER = "records";

// Length, then the bytes: the parts of a key can hold anything, line breaks
// included, and still never run into each other.
void put_part(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out += ':';
    out += part;
    out += '\n';
}

std::string allowlist_digest(const detail::SubcommandSet& allowlist) {
    std::string all;
    for (const auto& entry : allowlist) {
        put_part(all, entry);
    }
    return hex_digest(all);
}

// `name` in the folder `folder`, opened for reading without following a link
// and without waiting: a FIFO or a device there neither blocks nor is read.
util::UniqueFd open_in_folder(int folder, const std::string& name) {
    return util::UniqueFd(
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
}

// Up to `limit` bytes from the start of `fd`; nullopt on an error.
std::optional<std::string> read_up_to(int fd, std::size_t limit) {
    std::string bytes(limit, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The whole of a regular file of at most MAX_ENTRY_BYTES; `info` receives its
// status.
std::optional<std::string> read_small_file(int fd, struct stat& info) {
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_ENTRY_BYTES) {
        return std::nullopt;
    }
    auto bytes = read_up_to(fd, static_cast<std::size_t>(info.st_size));
    if (!bytes || bytes->size() != static_cast<std::size_t>(info.st_size)) {
        return std::nullopt;  // an error, or the file shrank: a writer's damage
    }
    return bytes;
}

// What is at `name` in the folder of the entries.
enum class FileAtName { none, entry, empty, other };

FileAtName file_at(int folder, const std::string& name) {
    const auto fd = open_in_folder(folder, name);
    if (!fd) {
        return errno == ENOENT ? FileAtName::none : FileAtName::other;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return FileAtName::other;
    }
    if (info.st_size == 0) {
        return FileAtName::empty;
    }
    const auto head = read_up_to(fd.get(), ENTRY_MAGIC_MAX_BYTES);
    return head && has_entry_magic(*head) ? FileAtName::entry : FileAtName::other;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string unique_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// The names in the folder `folder`, read through a descriptor of its own.
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return names;
    }
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

struct FileOnDisk {
    std::string name;
    std::uintmax_t bytes = 0;
    struct timespec changed {};
    bool temporary = false;
};

bool older(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// The files of the folder named as entries or temporary files, with what
// they take on disk.
std::vector<FileOnDisk> cache_files(int folder) {
    std::vector<FileOnDisk> files;
    for (auto& name : names_in(folder)) {
        const bool temporary = is_temporary_name(name);
        struct stat info {};
        if ((!temporary && !is_entry_name(name)) ||
            ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            continue;
        }
        FileOnDisk file;
        file.name = std::move(name);
        // What the file takes on disk, whole blocks included.
        file.bytes = std::max<std::uintmax_t>(static_cast<std::uintmax_t>(info.st_blocks) * 512,
                                              static_cast<std::uintmax_t>(info.st_size));
        file.changed = info.st_mtim;
        file.temporary = temporary;
        files.push_back(std::move(file));
    }
    return files;
}

// Removes `name` when it is one of ours: a regular file that starts with an
// entry's magic line. The folder is private, so nothing else changes it
// between the look and the removal.
bool remove_if_ours(int folder, const std::string& name) {
    return file_at(folder, name) == FileAtName::entry && ::unlinkat(folder, name.c_str(), 0) == 0;
}

// The warnings of the read in progress on this thread, while there is one.
thread_local std::vector<std::string>* read_warnings = nullptr;

// Collects what note_read_warning is handed on this thread while it lives.
class WarningsOfRead {
  public:
    WarningsOfRead() : outer_(std::exchange(read_warnings, &list_)) {}
    WarningsOfRead(const WarningsOfRead&) = delete;
    WarningsOfRead& operator=(const WarningsOfRead&) = delete;
    ~WarningsOfRead() { read_warnings = outer_; }
    std::vector<std::string> take() { return std::move(list_); }

  private:
    std::vector<std::string> list_;
    std::vector<std::string>* outer_;
};

}  // namespace

void note_read_warning(std::string_view text) {
    if (read_warnings != nullptr &&
        std::find(read_warnings->begin(), read_warnings->end(), text) == read_warnings->end()) {
        read_warnings->emplace_back(text);
    }
}

fs::path record_cache_entries(const fs::path& cache_folder) {
    return cache_folder / ENTRIES_FOLDER;
}

RecordCache::RecordCache(const fs::path& cache_folder, std::string_view version,
                         const detail::SubcommandSet& allowlist, std::uintmax_t limit,
                         std::string_view build)
    : limit_(limit) {
    put_part(context_, version);
    put_part(context_, build);
    put_part(context_, allowlist_digest(allowlist));
    auto folder = open_private_folder(cache_folder, std::string(ENTRIES_FOLDER), true);
    if (!folder.fd) {
        base::module_logger(std::string(detail::LOGGER_NAME))
            ->warn("The report cache is not used: {}; the report runs without it.", folder.refusal);
    }
    entries_ = std::move(folder.fd);
}

std::string RecordCache::key(std::string_view checkpoint_id, const detail::CheckpointStore& store,
                             std::string_view tree_id) const {
    // The folder and id are part of the key as well: the same tree found at
    // another place reads its manifest's paths differently.
    std::string key = context_;
    put_part(key, checkpoint_id);
    put_part(key, store.folder);
    put_part(key, tree_id);
    return key;
}

std::optional<CheckpointRead> RecordCache::find(const std::string& key) const {
    if (!entries_) {
        return std::nullopt;
    }
    const auto fd = open_in_folder(entries_.get(), entry_name(key));
    if (!fd) {
        return std::nullopt;
    }
    struct stat info {};
    const auto bytes = read_small_file(fd.get(), info);
    if (!bytes) {
        return std::nullopt;
    }
    auto read = read_entry(*bytes, key);
    // Used now: trimming removes the entries used longest ago first. A day's
    // precision is plenty for that and spares a metadata write per hit.
    if (read && info.st_mtime < std::time(nullptr) - USE_PRECISION_SECONDS) {
        ::futimens(fd.get(), nullptr);
    }
    return read;
}

void RecordCache::store(const std::string& key, const CheckpointRead& read) {
    if (!entries_) {
        return;
    }
    const auto bytes = entry_bytes(key, read);
    const auto name = entry_name(key);
    // A damaged entry is replaced; what is not an entry stays.
    const auto there = file_at(entries_.get(), name);
    if (bytes.size() > MAX_ENTRY_BYTES ||
        (there != FileAtName::none && there != FileAtName::entry && there != FileAtName::empty)) {
        return;
    }
    const auto temporary = temporary_name(name, unique_suffix());
    util::UniqueFd fd(::openat(entries_.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return;
    }
    const bool written = write_all(fd.get(), bytes);
    fd.reset();
    // The rename replaces an entry whole: a reader sees the old file or the new.
    if (!written ||
        ::renameat(entries_.get(), temporary.c_str(), entries_.get(), name.c_str()) != 0) {
        ::unlinkat(entries_.get(), temporary.c_str(), 0);
        return;
    }
    written_.fetch_add(1);
}

void RecordCache::trim() const {
    if (!entries_ || written_.load() == 0) {
        return;
    }
    const int folder = entries_.get();
    auto files = cache_files(folder);
    std::uintmax_t total = 0;
    for (const auto& file : files) {
        total += file.bytes;
    }
    const struct timespec stale_before { std::time(nullptr) - STALE_TEMPORARY_SECONDS, 0 };
    // A stale temporary file is removed when it is ours; either way it is no
    // longer counted: one that is not ours is not the cache's to count.
    for (auto& file : files) {
        if (file.temporary && older(file.changed, stale_before)) {
            remove_if_ours(folder, file.name);
            total -= file.bytes;
            file.bytes = 0;
        }
    }
    if (total <= limit_) {
        return;
    }
    std::sort(files.begin(), files.end(),
              [](const FileOnDisk& a, const FileOnDisk& b) { return older(a.changed, b.changed); });
    const std::uintmax_t goal = limit_ / 100 * TRIM_TO_PERCENT;
    for (const auto& file : files) {
        if (total <= goal) {
            break;
        }
        if (file.temporary) {
            continue;  // another run may be about to rename it
        }
        // A file that is not an entry is left, and then not ours to count;
        // one another run removed already is gone either way.
        remove_if_ours(folder, file.name);
        total -= file.bytes;
    }
}

FolderIds parse_folder_ids(std::string_view output) {
    // Each entry: "<mode> tree <id>\t<path>" ended by NUL.
    FolderIds folders;
    while (!output.empty()) {
        const auto end = std::min(output.find('\0'), output.size());
        const auto entry = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        const auto tab = entry.find('\t');
        const auto info = entry.substr(0, std::min(tab, entry.size()));
        const auto first = info.find(' ');
        const auto second = first == std::string_view::npos ? first : info.find(' ', first + 1);
        if (tab == std::string_view::npos || second == std::string_view::npos ||
            info.substr(first + 1, second - first - 1) != "tree") {
            continue;
        }
        folders.emplace(std::string(entry.substr(tab + 1)), std::string(info.substr(second + 1)));
    }
    return folders;
}

std::optional<FolderIds> list_branch_folders(const fs::path& repo_root, util::ChildGuard* guard,
                                             std::chrono::milliseconds limit) {
    // More shards than this is no branch Entire wrote; its lookups go to git.
    constexpr std::size_t MAX_SHARDS = 4096;
    const auto listed = [&](const std::vector<std::string>& words) -> std::optional<FolderIds> {
        auto outcome = util::run_process(words, repo_root, limit, util::NO_OUTPUT_CAP, guard);
        if (!outcome.result || outcome.result->exit_status != 0) {
            return std::nullopt;
        }
        return parse_folder_ids(outcome.result->out.view());
    };
    // The shards, then the checkpoint folders in them: two listings of a few
    // hundred trees rather than one of every session folder below them.
    const auto shards =
        listed({"git", "ls-tree", "-d", "-z", "--full-tree", std::string(CHECKPOINT_BRANCH)});
    if (!shards || shards->size() > MAX_SHARDS) {
        return std::nullopt;
    }
    if (shards->empty()) {
        return FolderIds{};
    }
    // A path ending in a slash lists what the folder holds; literal, so that a
    // shard named like pathspec magic (":!", ":(top)") is a name, not a
    // request git refuses.
    std::vector<std::string> words{
        "git",         "--literal-pathspecs",          "ls-tree", "-d", "-z",
        "--full-tree", std::string(CHECKPOINT_BRANCH), "--"};
    for (const auto& [shard, id] : *shards) {
        words.push_back(shard + "/");
    }
    auto folders = listed(words);
    if (!folders) {
        return std::nullopt;
    }
    // Only the folders two levels down: anything else a pattern-free path
    // could still name (the shards themselves, say) is not a checkpoint's.
    std::erase_if(*folders, [](const auto& entry) {
        const auto slash = entry.first.find('/');
        return slash == std::string::npos || entry.first.find('/', slash + 1) != std::string::npos;
    });
    return folders;
}

bool checkpoint_branch_absent(const fs::path& repo_root, util::ChildGuard& guard,
                              std::shared_ptr<const std::optional<detail::RefIndex>> refs,
                              std::chrono::milliseconds limit) {
    detail::BatchObjectReader probe(repo_root, guard, std::move(refs), limit);
    const bool there = probe.has_folder(CHECKPOINT_BRANCH, "");
    return !there && probe.trouble_count() == 0 && !probe.broken();
}

std::shared_future<std::optional<FolderIds>> start_listing_branch_folders(const fs::path& repo_root,
                                                                          util::ChildGuard& guard) {
    return std::async(std::launch::async,
                      [repo_root, &guard] { return list_branch_folders(repo_root, &guard); })
        .share();
}

std::optional<std::uintmax_t> clear_record_cache(const fs::path& cache_folder) {
    const auto folder = open_private_folder(cache_folder, std::string(ENTRIES_FOLDER), false);
    if (!folder.fd) {
        if (folder.refusal.empty()) {
            return 0;  // there is no cache
        }
        base::module_logger(std::string(detail::LOGGER_NAME))
            ->warn("The report cache is left as it is: {}.", folder.refusal);
        return std::nullopt;
    }
    std::uintmax_t removed = 0;
    bool all_gone = true;
    for (const auto& file : cache_files(folder.fd.get())) {
        if (remove_if_ours(folder.fd.get(), file.name)) {
            removed += file.temporary ? 0 : 1;
        } else if (file_at(folder.fd.get(), file.name) == FileAtName::entry) {
            all_gone = false;
        }
    }
    if (!all_gone) {
        return std::nullopt;
    }
    // Gone with the entries when nothing else is in it; otherwise it stays.
    ::unlinkat(AT_FDCWD, record_cache_entries(cache_folder).c_str(), AT_REMOVEDIR);
    return removed;
}

namespace {

// Passes every read on to `inner`; the readers below change a few of them.
class ForwardingReader : public detail::ObjectReader {
  public:
    explicit ForwardingReader(detail::ObjectReader& inner) : inner_(inner) {}

    std::optional<util::Buffer> read_blob(std::string_view rev, std::string_view path,
                                          std::chrono::milliseconds limit) override {
        return inner_.read_blob(rev, path, limit);
    }
    bool stream_blob(std::string_view rev, std::string_view path, std::chrono::milliseconds limit,
                     const BlobSink& sink) override {
        return inner_.stream_blob(rev, path, limit, sink);
    }
    std::optional<std::vector<detail::TreeEntry>> list_folder(std::string_view rev,
                                                              std::string_view path) override {
        return inner_.list_folder(rev, path);
    }
    bool has_folder(std::string_view rev, std::string_view path) override {
        return inner_.has_folder(rev, path);
    }
    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override {
        return inner_.list_files(rev, path);
    }
    std::optional<std::string> tree_id(std::string_view rev, std::string_view path) override {
        return inner_.tree_id(rev, path);
    }
    std::optional<std::string> object_type(std::string_view rev) override {
        return inner_.object_type(rev);
    }
    std::optional<std::vector<std::string>> list_refs(std::string_view prefix) override {
        return inner_.list_refs(prefix);
    }
    const detail::RefIndex* ref_index() const override { return inner_.ref_index(); }
    std::size_t trouble_count() const override { return inner_.trouble_count(); }
    std::string last_failure() const override { return inner_.last_failure(); }
    std::string first_failure_since(std::size_t trouble_before) const override {
        return inner_.first_failure_since(trouble_before);
    }

  private:
    detail::ObjectReader& inner_;
};

// Passes every read on, and notes any that leaves the checkpoint's folder in
// its store: a result that depends on such a file is not the tree's alone.
class FolderWatch final : public ForwardingReader {
  public:
    FolderWatch(detail::ObjectReader& inner, const detail::CheckpointStore& store)
        : ForwardingReader(inner), store_(store) {}

    std::optional<util::Buffer> read_blob(std::string_view rev, std::string_view path,
                                          std::chrono::milliseconds limit) override {
        look(rev, path);
        return ForwardingReader::read_blob(rev, path, limit);
    }
    bool stream_blob(std::string_view rev, std::string_view path, std::chrono::milliseconds limit,
                     const BlobSink& sink) override {
        look(rev, path);
        return ForwardingReader::stream_blob(rev, path, limit, sink);
    }
    std::optional<std::vector<detail::TreeEntry>> list_folder(std::string_view rev,
                                                              std::string_view path) override {
        look(rev, path);
        return ForwardingReader::list_folder(rev, path);
    }
    bool has_folder(std::string_view rev, std::string_view path) override {
        look(rev, path);
        return ForwardingReader::has_folder(rev, path);
    }
    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override {
        look(rev, path);
        return ForwardingReader::list_files(rev, path);
    }
    std::optional<std::string> tree_id(std::string_view rev, std::string_view path) override {
        look(rev, path);
        return ForwardingReader::tree_id(rev, path);
    }
    std::optional<std::string> object_type(std::string_view rev) override {
        strayed_ = true;
        return ForwardingReader::object_type(rev);
    }
    std::optional<std::vector<std::string>> list_refs(std::string_view prefix) override {
        strayed_ = true;
        return ForwardingReader::list_refs(prefix);
    }
    const detail::RefIndex* ref_index() const override {
        strayed_ = true;
        return ForwardingReader::ref_index();
    }

    bool strayed() const { return strayed_; }

  private:
    void look(std::string_view rev, std::string_view path) {
        if (rev != store_.rev || (path != store_.folder && !store_.relative(path))) {
            strayed_ = true;
        }
    }

    const detail::CheckpointStore& store_;
    mutable bool strayed_ = false;
};

// Answers what the lookup asks of the local branch from the one listing of its
// folders when that settles it: a checkpoint whose folder is not there then
// costs no git call (the listing succeeded, so the branch's tree is there).
// Everything else goes on to `inner`.
class ListedBranch final : public ForwardingReader {
  public:
    // `absent`: there is no such branch, and `folders` is empty.
    ListedBranch(detail::ObjectReader& inner, const FolderIds& folders, bool absent = false)
        : ForwardingReader(inner), folders_(folders), absent_(absent) {}

    bool has_folder(std::string_view rev, std::string_view path) override {
        if (rev == CHECKPOINT_BRANCH && path.empty()) {
            return !absent_;
        }
        if (rev == CHECKPOINT_BRANCH && plain_path(path)) {
            return folders_.contains(std::string(path));
        }
        return ForwardingReader::has_folder(rev, path);
    }
    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override {
        if (rev == CHECKPOINT_BRANCH && plain_path(path) && !folders_.contains(std::string(path))) {
            return std::nullopt;
        }
        return ForwardingReader::list_files(rev, path);
    }

  private:
    // A checkpoint folder's path (a shard and a folder in it) that git looks
    // up exactly as the listing names it: no empty, "." or ".." part (so no
    // "./" that git would take from the working folder, no slash at the end
    // that git would drop). Any other path is left to git.
    static bool plain_path(std::string_view path) {
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) {
            return false;
        }
        const auto shard = path.substr(0, slash);
        const auto folder = path.substr(slash + 1);
        const auto plain = [](std::string_view part) {
            return !part.empty() && part != "." && part != ".." &&
                   part.find('/') == std::string_view::npos;
        };
        return plain(shard) && plain(folder);
    }

    const FolderIds& folders_;
    bool absent_;
};

// Leaves out the listing of the checkpoint's own ref, the one read of the
// lookup that opens checkpoint objects: the lookup then tells where it would
// find the checkpoint, and the ref's object id from the listing of refs keys
// its entry, so that a hit there reads no object of it. On a miss the store
// the lookup gives lacks its files until they are listed after all.
class DeferredOwnRef final : public ForwardingReader {
  public:
    DeferredOwnRef(detail::ObjectReader& inner, const detail::ListedRef& ref)
        : ForwardingReader(inner), ref_(ref) {}

    std::optional<std::vector<std::string>> list_files(std::string_view rev,
                                                       std::string_view path) override {
        if (rev == ref_.name && path.empty()) {
            deferred_ = true;
            return std::vector<std::string>{};
        }
        return ForwardingReader::list_files(rev, path);
    }

    bool deferred() const { return deferred_; }

  private:
    const detail::ListedRef& ref_;
    bool deferred_ = false;
};

// A hit for a checkpoint on the local branch needs only its folder's id: the
// lookup would pick that branch, and the listing it makes is not part of the
// key.
std::optional<CheckpointRead> hit_on_local_branch(detail::ObjectReader& reader,
                                                  std::string_view checkpoint_id,
                                                  const RecordCache& cache,
                                                  const FolderIds* branch_folders) {
    const auto folder = detail::checkpoint_folder(checkpoint_id);
    if (folder.rest.empty()) {
        return std::nullopt;
    }
    detail::CheckpointStore store{detail::StoreKind::local_branch,
                                  std::string(CHECKPOINT_BRANCH),
                                  folder.shard + "/" + folder.rest,
                                  {}};
    std::optional<std::string> tree_id;
    if (branch_folders != nullptr) {
        if (const auto it = branch_folders->find(store.folder); it != branch_folders->end()) {
            tree_id = it->second;
        }
    } else {
        tree_id = reader.tree_id(store.rev, store.folder);
    }
    if (!tree_id) {
        return std::nullopt;
    }
    return cache.find(cache.key(checkpoint_id, store, *tree_id));
}

// A hit serves when it holds all that is asked: an entry kept by a report
// that did not price has no pricing inputs for its record, and one whose
// requests were summed by other bands than the table's cannot be priced by
// it (a table with other tiers or times of day: read once afresh).
bool serves(const std::optional<CheckpointRead>& hit, bool pricing,
            const detail::RequestBands* bands) {
    if (!hit || !pricing || !hit->telemetry.record) {
        return static_cast<bool>(hit);
    }
    if (!hit->pricing) {
        return false;
    }
    const auto& parts = hit->telemetry.parts;
    return bands == nullptr || (parts && parts->request_bands == *bands);
}

// A hit gives the warnings its reading gave, in their order, as a fresh read
// would.
void log_hit(const CheckpointRead& hit, std::string_view checkpoint_id) {
    const auto logger = base::module_logger(std::string(detail::LOGGER_NAME));
    logger->debug("Entire checkpoint {} taken from the report cache", checkpoint_id);
    for (const auto& warning : hit.warnings) {
        logger->warn("{}", warning);
    }
}

// The checkpoint is unreadable when `batch` broke while it was read; one
// already unreadable keeps the reason of the read that failed.
void unreadable_if_broken(const detail::BatchObjectReader& batch, std::string_view checkpoint_id,
                          CheckpointRead& read) {
    if (!batch.broken() || read.telemetry.reason == detail::NoRecordReason::unreadable) {
        return;
    }
    base::module_logger(std::string(detail::LOGGER_NAME))
        ->debug("Checkpoint {} unreadable: {}", checkpoint_id, batch.last_failure());
    read = {{std::nullopt, detail::NoRecordReason::unreadable, batch.last_failure(), std::nullopt},
            std::nullopt,
            {}};
}

// read_checkpoint after the lookup, through `reader` (`batch` or a watch over it).
CheckpointRead read_after_lookup(detail::ObjectReader& reader,
                                 const detail::BatchObjectReader& batch,
                                 std::string_view checkpoint_id, detail::StoreLookup lookup,
                                 std::size_t trouble_before, const detail::SubcommandSet& allowlist,
                                 bool pricing, const detail::GitLimits& limits) {
    CheckpointRead read{detail::telemetry_of_lookup(reader, checkpoint_id, std::move(lookup),
                                                    trouble_before, limits, nullptr, allowlist),
                        std::nullopt,
                        {}};
    unreadable_if_broken(batch, checkpoint_id, read);
    // Said while reading, so that the warning is kept with the entry and a
    // hit gives it again; it does not depend on the prices.
    if (limits.request_bands != nullptr && read.telemetry.record) {
        const auto compared = compare_request_tokens(*read.telemetry.record, read.telemetry.parts);
        if (compared && tokens_disagree(*compared)) {
            base::module_logger(std::string(detail::LOGGER_NAME))
                ->warn("{}", disagreement_warning(*compared));
        }
    }
    // The cost takes each session's model and tokens from the checkpoint's
    // parts; the entry only marks that it was made by a priced report.
    if (pricing && read.telemetry.record) {
        read.pricing = PricingInputs{};
    }
    return read;
}

}  // namespace

CheckpointRead read_checkpoint(detail::BatchObjectReader& reader, std::string_view checkpoint_id,
                               const detail::SubcommandSet& allowlist, bool pricing,
                               const detail::GitLimits& limits, bool branch_absent) {
    const auto trouble_before = reader.trouble_count();
    auto lookup = [&] {
        if (!branch_absent) {
            return detail::find_checkpoint(reader, checkpoint_id);
        }
        const FolderIds none;
        ListedBranch listed(reader, none, true);
        return detail::find_checkpoint(listed, checkpoint_id);
    }();
    return read_after_lookup(reader, reader, checkpoint_id, std::move(lookup), trouble_before,
                             allowlist, pricing, limits);
}

CheckpointRead cached_read_checkpoint(detail::BatchObjectReader& reader,
                                      std::string_view checkpoint_id, RecordCache& cache,
                                      const detail::SubcommandSet& allowlist, bool pricing,
                                      const FolderIds* branch_folders,
                                      const detail::GitLimits& limits, bool branch_absent) {
    const FolderIds none;
    if (branch_absent) {
        branch_folders = &none;
    }
    const auto trouble_before = reader.trouble_count();
    WarningsOfRead warnings;
    if (auto hit = hit_on_local_branch(reader, checkpoint_id, cache, branch_folders);
        serves(hit, pricing, limits.request_bands)) {
        log_hit(*hit, checkpoint_id);
        return std::move(*hit);
    }
    const auto find = [&](detail::ObjectReader& through) {
        if (branch_folders == nullptr) {
            return detail::find_checkpoint(through, checkpoint_id);
        }
        ListedBranch listed(through, *branch_folders, branch_absent);
        return detail::find_checkpoint(listed, checkpoint_id);
    };
    const auto* index = reader.ref_index();
    const auto* own_ref = index != nullptr ? index->checkpoint_ref(checkpoint_id) : nullptr;
    std::optional<std::string> tree_id;
    detail::StoreLookup lookup;
    if (own_ref != nullptr) {
        DeferredOwnRef deferring(reader, *own_ref);
        lookup = find(deferring);
        if (deferring.deferred() && lookup.store) {
            // The ref's object holds all below it, as a tree id does.
            const auto key = cache.key(checkpoint_id, *lookup.store, own_ref->oid);
            if (auto hit = cache.find(key); serves(hit, pricing, limits.request_bands)) {
                log_hit(*hit, checkpoint_id);
                unreadable_if_broken(reader, checkpoint_id, *hit);
                return std::move(*hit);
            }
            if (auto files = reader.list_files(lookup.store->rev, lookup.store->folder)) {
                lookup.store->set_files(std::move(*files));
                tree_id = own_ref->oid;
            } else {
                // Not listed after all: the lookup, made again in full, says why.
                lookup = find(reader);
            }
        }
    } else {
        lookup = find(reader);
    }
    if (lookup.store && !tree_id) {
        tree_id = reader.tree_id(lookup.store->rev, lookup.store->folder);
    }
    if (!tree_id) {
        return read_after_lookup(reader, reader, checkpoint_id, std::move(lookup), trouble_before,
                                 allowlist, pricing, limits);
    }
    const auto store = *lookup.store;
    const auto key = cache.key(checkpoint_id, store, *tree_id);
    if (auto hit = cache.find(key); serves(hit, pricing, limits.request_bands)) {
        log_hit(*hit, checkpoint_id);
        unreadable_if_broken(reader, checkpoint_id, *hit);
        return std::move(*hit);
    }
    FolderWatch watch(reader, store);
    auto read = read_after_lookup(watch, reader, checkpoint_id, std::move(lookup), trouble_before,
                                  allowlist, pricing, limits);
    const bool clean = reader.trouble_count() == trouble_before && !reader.broken() &&
                       !watch.strayed() &&
                       read.telemetry.reason != detail::NoRecordReason::unreadable;
    // Below the warning level the read's warnings were not given: an entry
    // kept now would lack them on a later hit.
    const bool heard =
        base::module_logger(std::string(detail::LOGGER_NAME))->should_log(spdlog::level::warn);
    if (clean && heard) {
        read.warnings = warnings.take();
        cache.store(key, read);
    }
    return read;
}

}  // namespace torvan_precommit::agents::entire::report
