/*
 * Answers reads of git objects through one `git cat-file --batch` child that is started at need
 * and then kept. A read goes through ask, which writes a name and parses the first line of the
 * answer; the content and its closing line break must then be taken off the pipe before the next
 * ask, or the answers fall out of step. An absent object leaves the reader usable, while a hung or
 * ended child, an answer of unknown shape or a throwing sink breaks it for good. list_files walks
 * a tree and remembers the blob ids it met, and later reads of those files ask by id. Refs come
 * from a shared index and need no child.
 */
#include "torvan_precommit/agents/entire/stores/batch_reader.hpp"

#include "torvan_precommit/agents/entire/stores/batch_protocol.hpp"
#include "torvan_precommit/agents/entire/stores/history.hpp"
#include "torvan_precommit/util/git_command.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <fmt/format.h>

namespace torvan_precommit::agents::entire::detail {

namespace {

// Checkpoint folders are two or three levels deep; anything far deeper is not
// one and is not walked.
constexpr int MAX_LISTING_DEPTH = 32;

// The part of the tree path `path` below `folder` ("" = the root), or nullopt.
std::optional<std::string_view> relative_path(std::string_view folder, std::string_view path) {
    if (folder.empty()) {
        return path;
    }
    // With the folder "ab/cd", "ab/cd/0/x" gives "0/x". "ab/cdef" fails the slash test, and
    // "ab/cd" or "ab/cd/" is too short to name anything below the folder.
    if (path.size() > folder.size() + 1 && util::starts_with(path, folder) &&
        path[folder.size()] == '/') {
        return path.substr(folder.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

// The guard is kept by reference, so it must outlive the reader.
BatchObjectReader::BatchObjectReader(std::filesystem::path repo_root, util::ChildGuard& guard,
                                     std::shared_ptr<const std::optional<RefIndex>> refs,
                                     std::chrono::milliseconds idle_limit)
    : repo_root_(std::move(repo_root)),
      guard_(guard),
      refs_(std::move(refs)),
      idle_limit_(idle_limit) {}

// Nothing sets broken_ back, so ask refuses from here on and no second child is started. The
// reason is kept in last_failure_ for those later refusals. Dropping the child also drops whatever
// part of an answer was still unread.
void BatchObjectReader::set_broken(std::string reason) {
    broken_ = true;
    last_failure_ = std::move(reason);
    troubles_.add(last_failure_);
    child_.reset();
}

// An empty path gives "<rev>:", which git resolves to the root tree of the revision.
std::optional<BatchObjectReader::Object> BatchObjectReader::fetch(std::string_view rev,
                                                                  std::string_view path) {
    std::string name;
    name.reserve(rev.size() + path.size() + 1);
    name.append(rev);
    name.push_back(':');
    name.append(path);
    return fetch(name);
}

void BatchObjectReader::io_failure(util::BatchIo io) {
    // The limit is shown in whole seconds, rounded down: 10000 ms reads as 10 s.
    std::string reason = io == util::BatchIo::idle
                             ? "git cat-file delivered nothing for " +
                                   std::to_string(idle_limit_.count() / 1000) + " s"
                             : "git cat-file ended";
    // The child's error text has to be read before set_broken, which destroys the child.
    const auto first_line =
        util::trim(child_->stderr_text().substr(0, child_->stderr_text().find('\n')));
    if (!first_line.empty()) {
        reason += ": " + std::string(first_line);
    }
    set_broken(std::move(reason));
}

std::optional<BatchObjectReader::Header> BatchObjectReader::ask(std::string_view name) {
    if (broken_) {
        troubles_.add(last_failure_);  // why it broke
        return std::nullopt;
    }
    // Cleared for each new request, so that a reason left by an earlier absent object is not taken
    // for this one's.
    last_failure_.clear();
    const auto request = batch_name_request(name);
    if (!request) {
        return std::nullopt;  // a name git cannot be asked for names nothing it could give
    }
    if (!child_) {
        child_ = util::BatchChild::start(util::git_command({"cat-file", "--batch", "-z"}),
                                         repo_root_, guard_);
        if (!child_) {
            set_broken("git cat-file could not be started");
            return std::nullopt;
        }
    }
    if (const auto io = child_->write_all(*request, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    std::string line;
    if (const auto io = child_->read_line(line, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return std::nullopt;
    }
    // A missing name with line breaks comes back over as many lines.
    for (auto more = echoed_name_lines(name, line); more > 0; --more) {
        std::string next;
        if (const auto io = child_->read_line(next, idle_limit_); io != util::BatchIo::ok) {
            io_failure(io);
            return std::nullopt;
        }
        // The line break is put back so that the parser sees the answer whole. For the name
        // "HEAD:a", line break, "b", git's first line is "HEAD:a" and its second "b missing"; only
        // the joined text ends in the deciding word.
        line += '\n';
        line += next;
    }
    const auto header = parse_batch_header(line);
    switch (header.kind) {
        case BatchHeader::Kind::missing:
        case BatchHeader::Kind::ambiguous:
            // Absence is an ordinary answer: no content follows it, the child stays in step, and
            // the text goes to last_failure_ but not to the trouble log.
            last_failure_ = "git cat-file: " + line;
            return std::nullopt;
        case BatchHeader::Kind::malformed:
            // Without a size there is no telling where this answer ends and the next one begins,
            // so the child cannot be used further.
            set_broken("git cat-file gave an answer of unknown shape");
            return std::nullopt;
        case BatchHeader::Kind::object:
            break;
    }
    // The line starts with the object id, so its first oid_hex characters (40 for SHA-1) are the
    // id.
    return Header{header.type, header.size, header.oid_hex, line.substr(0, header.oid_hex)};
}

bool BatchObjectReader::read_answer_end() {
    util::Buffer newline;
    if (const auto io = child_->read_exact(1, newline, idle_limit_); io != util::BatchIo::ok) {
        io_failure(io);
        return false;
    }
    // Any other byte here means that the size in the header and the bytes sent do not agree.
    if (newline.view() != "\n") {
        set_broken("git cat-file gave an answer of unknown shape");
        return false;
    }
    return true;
}

// Takes header.size bytes and then one more for the line break; an object of size 0 still has that
// line break.
bool BatchObjectReader::read_content(const Header& header, util::Buffer& into) {
    if (const auto io = child_->read_exact(header.size, into, idle_limit_);
        io != util::BatchIo::ok) {
        io_failure(io);
        return false;
    }
    return read_answer_end();
}

// The sink may have been handed bytes before this gives false, so they count only once it has
// given true.
bool BatchObjectReader::stream_content(const Header& header, const BlobSink& sink) {
    util::BatchIo io = util::BatchIo::ok;
    try {
        io = child_->read_streamed(header.size, sink, idle_limit_);
    } catch (...) {
        // The rest of the answer is still on its way: no later answer could
        // be told from it.
        set_broken("the reading of a file stopped part way");
        throw;
    }
    if (io != util::BatchIo::ok) {
        io_failure(io);
        return false;
    }
    return read_answer_end();
}

std::optional<BatchObjectReader::Object> BatchObjectReader::fetch(std::string_view name) {
    auto header = ask(name);
    if (!header) {
        return std::nullopt;
    }
    Object object;
    object.type = std::move(header->type);
    object.oid_hex = header->oid_hex;
    object.id = std::move(header->id);
    if (!read_content(*header, object.content)) {
        return std::nullopt;
    }
    return object;
}

// After a listing of "ab/cd" at some revision that held "0/x", a read of "ab/cd/0/x" at the same
// revision gives the blob id. Another revision, a path outside the folder or a file not listed
// gives "<rev>:<path>". Before the first listing the map is empty, so the name is used.
std::string BatchObjectReader::name_to_ask(std::string_view rev, std::string_view path) const {
    const auto inside = rev == listed_rev_ ? relative_path(listed_folder_, path) : std::nullopt;
    const auto listed = inside ? listed_ids_.find(std::string(*inside)) : listed_ids_.end();
    if (listed != listed_ids_.end()) {
        return listed->second;
    }
    std::string name;
    name.reserve(rev.size() + path.size() + 1);
    name.append(rev);
    name.push_back(':');
    name.append(path);
    return name;
}

std::optional<util::Buffer> BatchObjectReader::read_blob(std::string_view rev,
                                                         std::string_view path,
                                                         std::chrono::milliseconds /*limit*/) {
    // The per-read limit of the one-call reader bounds a whole git run; here
    // the idle limit bounds every wait instead, so a large blob that keeps
    // flowing is never cut off while a hung child still is.
    auto object = fetch(name_to_ask(rev, path));
    // The content was already taken whole, so turning down a tree here leaves the child ready for
    // the next request.
    if (!object || object->type != "blob") {
        return std::nullopt;
    }
    return std::move(object->content);
}

bool BatchObjectReader::stream_blob(std::string_view rev, std::string_view path,
                                    std::chrono::milliseconds /*limit*/, const BlobSink& sink) {
    const auto header = ask(name_to_ask(rev, path));
    if (!header) {
        return false;
    }
    if (header->type != "blob") {
        // The unwanted content must still be drained, or ask would read its bytes as the next
        // header.
        util::Buffer ignored;
        read_content(*header, ignored);
        return false;
    }
    return stream_content(*header, sink);
}

std::optional<std::vector<TreeEntry>> BatchObjectReader::list_folder(std::string_view rev,
                                                                     std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    // Two hex digits stand for one byte, and a tree holds its ids in binary: 40 digits make 20
    // bytes.
    return parse_tree_object(object->content.view(), object->oid_hex / 2);
}

// The state of one walk, shared by all levels of the recursion. A sub-tree met again is taken from
// `trees` without asking git, but its entries are walked and counted again.
struct BatchObjectReader::Listing {
    std::vector<std::string> files;
    std::unordered_map<std::string, std::string> ids;  // file -> blob id
    std::size_t entries = 0;  // files and folders met, every time they are met
    std::size_t path_bytes = 0;
    // The entries of each tree object read so far, by id.
    std::unordered_map<std::string, std::vector<TreeEntry>> trees;
    // Tells a walk stopped by its bounds from one stopped by a failed read.
    bool too_large = false;
};

// A false result ends the whole walk, and the half-filled listing must then be thrown away.
bool BatchObjectReader::collect_files(const std::vector<TreeEntry>& entries, std::size_t oid_hex,
                                      const std::string& prefix, Listing& listing, int depth) {
    for (const auto& entry : entries) {
        // Folders count too: a tree of empty sub-trees named twice at every
        // level holds no file, yet its walk doubles at each level.
        std::string path = prefix + entry.name;
        listing.path_bytes += path.size();
        // Checked before the entry is stored: exactly MAX_LISTED_ENTRIES entries pass, and one
        // more stops the walk.
        if (++listing.entries > MAX_LISTED_ENTRIES || listing.path_bytes > MAX_LISTED_PATH_BYTES) {
            listing.too_large = true;
            return false;
        }
        if (!entry.is_folder) {
            // A name listed twice is read as git resolves it: the first one.
            listing.ids.try_emplace(path, entry.oid);
            // The path is moved only after the map has copied it as a key. A name listed twice
            // appears twice here but has one id.
            listing.files.push_back(std::move(path));
            continue;
        }
        // A folder this deep is skipped without failing the walk. The top entries are at depth 0,
        // so files of up to 33 path segments are listed.
        if (depth >= MAX_LISTING_DEPTH) {
            continue;
        }
        auto known = listing.trees.find(entry.oid);
        if (known == listing.trees.end()) {
            auto sub = fetch(entry.oid);
            // One unreadable sub-tree fails the listing, so that a partial list is never given as
            // the full one.
            if (!sub || sub->type != "tree") {
                return false;
            }
            auto sub_entries = parse_tree_object(sub->content.view(), oid_hex / 2);
            if (!sub_entries) {
                return false;
            }
            known = listing.trees.emplace(entry.oid, std::move(*sub_entries)).first;
        }
        // The map's nodes stay in place while it grows.
        const auto& sub_entries = known->second;
        if (!collect_files(sub_entries, oid_hex, path + "/", listing, depth + 1)) {
            return false;
        }
    }
    return true;
}

// A folder that is absent or is no tree gives nullopt, whereas an empty tree gives an empty list.
std::optional<std::vector<std::string>> BatchObjectReader::list_files(std::string_view rev,
                                                                      std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    const auto entries = parse_tree_object(object->content.view(), object->oid_hex / 2);
    Listing listing;
    if (!entries || !collect_files(*entries, object->oid_hex, "", listing, 0)) {
        // Only the bounds need a reason set here. The reader is not broken by them, since every
        // answer was taken whole.
        if (listing.too_large) {
            last_failure_ = fmt::format("{}: more than {} entries or {} MiB of names below {}:{}",
                                        TOO_LARGE_TO_LIST, MAX_LISTED_ENTRIES,
                                        MAX_LISTED_PATH_BYTES >> 20U, rev, path);
            troubles_.add(last_failure_);
        }
        return std::nullopt;
    }
    // Replaced together and only on success; after a failed listing the previous revision, folder
    // and ids still belong together.
    listed_rev_ = std::string(rev);
    listed_folder_ = std::string(path);
    listed_ids_ = std::move(listing.ids);
    return std::move(listing.files);
}

std::optional<std::string> BatchObjectReader::object_type(std::string_view rev) {
    // With --batch git sends the content along with the type, so the whole object is read and only
    // its type kept.
    auto object = fetch(rev);
    if (!object) {
        return std::nullopt;
    }
    return object->type;
}

std::optional<std::string> BatchObjectReader::tree_id(std::string_view rev, std::string_view path) {
    auto object = fetch(rev, path);
    if (!object || object->type != "tree") {
        return std::nullopt;
    }
    return std::move(object->id);
}

std::optional<std::vector<std::string>> BatchObjectReader::list_refs(std::string_view prefix) {
    // Either there is no shared listing or git failed to make it; both differ from an empty list,
    // which means that no ref has the prefix.
    if (!refs_ || !*refs_) {
        return std::nullopt;
    }
    return (*refs_)->names_with_prefix(prefix);
}

// The pointer leads into the shared listing and is valid only while something still holds that
// listing.
const RefIndex* BatchObjectReader::ref_index() const {
    return refs_ && *refs_ ? &**refs_ : nullptr;
}

std::optional<RefIndex> list_all_refs(const std::filesystem::path& repo_root,
                                      util::ChildGuard* guard, std::chrono::milliseconds limit) {
    auto outcome =
        util::run_process(util::git_command({"for-each-ref", "--format=%(objectname) %(refname)"}),
                          repo_root, limit, util::NO_OUTPUT_CAP, guard);
    // A run that failed may have printed some refs already; they are dropped, so that a short list
    // does not pass for the complete one.
    if (!outcome.result || outcome.result->exit_status != 0) {
        return std::nullopt;
    }
    return RefIndex(parse_listed_refs(outcome.result->out.view()));
}

}  // namespace torvan_precommit::agents::entire::detail
