// Where a checkpoint is stored: the checkpoint branch (local, or origin's after
// a clone) or the checkpoint's own ref.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/agents/entire/stores/ref_index.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::detail {

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Crockford's base 32 leaves out I, L, O and U. Lower case is refused too, so an id has one
// accepted spelling.
bool is_crockford_upper(char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    return c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The sizes are compared first because this form of `std::equal` takes no end for `b` and would
// read past a shorter one.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// The two parts of `ref` after CHECKPOINT_REFS_PREFIX, when it has exactly two.
std::optional<std::pair<std::string_view, std::string_view>> shard_and_id(std::string_view ref) {
    if (!util::starts_with(ref, CHECKPOINT_REFS_PREFIX)) {
        return std::nullopt;
    }
    ref.remove_prefix(CHECKPOINT_REFS_PREFIX.size());
    const auto slash = ref.find('/');
    if (slash == std::string_view::npos || ref.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair{ref.substr(0, slash), ref.substr(slash + 1)};
}

// Why listing the store's folder gave nothing, in our own words rather than
// git's error lines: no such folder, a ref at something else than a commit or
// tree, too large to list, or the failure of a read that went wrong.
std::string listing_miss(ObjectReader& reader, const CheckpointStore& store,
                         std::size_t trouble_before) {
    const auto failure = reader.last_failure();
    // A count that moved since `trouble_before` means the read itself went wrong, so the reader's
    // last failure explains the miss. An unchanged count means that the listing simply found
    // nothing.
    if (reader.trouble_count() != trouble_before) {
        const auto at = failure.find(TOO_LARGE_TO_LIST);
        return at != std::string::npos ? std::string(TOO_LARGE_TO_LIST) + " in " + store.describe()
                                       : store.describe() + " could not be read (" + failure + ")";
    }
    // An empty folder means that the whole tree of `rev` was asked for, so there is no folder name
    // to report. The object's type tells more: a ref at a blob is reported as pointing at a blob,
    // while an unknown type gets the general wording.
    if (store.folder.empty()) {
        const auto type = reader.object_type(store.rev);
        return type && *type != "commit" && *type != "tree" && *type != "tag"
                   ? store.describe() + " is there but points at a " + *type +
                         ", which cannot be read as a checkpoint"
                   : store.describe() + " is there but cannot be read as a checkpoint";
    }
    return "no folder " + store.folder + " in " + store.describe();
}

// Either `store` is set or `miss` says why not. `trouble` decides whether `find_checkpoint` goes
// on to look elsewhere or stops and reports the checkpoint as unreadable.
struct Listed {
    std::optional<CheckpointStore> store;
    std::string miss;      // why not, when store is not
    bool trouble = false;  // the listing failed for another reason than absence
};

Listed list_store(ObjectReader& reader, StoreKind kind, std::string_view rev, std::string folder) {
    CheckpointStore store{kind, std::string(rev), std::move(folder), {}};
    // The reader's count runs on across calls, so only its change over this one listing tells a
    // failed read from an absent folder.
    const auto trouble_before = reader.trouble_count();
    auto files = reader.list_files(store.rev, store.folder);
    if (!files) {
        // A checkpoint's own ref that cannot be listed is there all the same:
        // its checkpoint is unreadable, not missing.
        const bool trouble = reader.trouble_count() != trouble_before || kind == StoreKind::own_ref;
        return {std::nullopt, listing_miss(reader, store, trouble_before), trouble};
    }
    // Going through `set_files` sorts the list, which `has_file` and `entries_in` rely on.
    store.set_files(std::move(*files));
    return {std::move(store), {}, false};
}

// The name of the checkpoint's own ref: the exact shard case first, the other
// case next; "" when there is none, nullopt when the refs could not be listed.
// A reader that holds the refs indexed answers without a walk of them.
std::optional<std::string> own_ref_name(ObjectReader& reader, std::string_view checkpoint_id) {
    if (const auto* index = reader.ref_index()) {
        const auto* ref = index->checkpoint_ref(checkpoint_id);
        return ref != nullptr ? ref->name : std::string();
    }
    const auto refs = reader.list_refs(CHECKPOINT_REFS_PREFIX);
    if (!refs) {
        return std::nullopt;
    }
    // Points into `refs`, so the name is copied out on return. An exact match ends the search at
    // once; otherwise the first ref with the shard in the other case is kept, and later ones don't
    // replace it.
    const std::string* best = nullptr;
    for (const auto& ref : *refs) {
        const auto match = match_checkpoint_ref(ref, checkpoint_id);
        if (match == RefMatch::exact) {
            best = &ref;
            break;
        }
        if (match == RefMatch::other_case_shard && best == nullptr) {
            best = &ref;
        }
    }
    return best != nullptr ? *best : std::string();
}

// The checkpoint's own ref.
Listed find_own_ref(ObjectReader& reader, std::string_view checkpoint_id) {
    // Besides sparing a search that cannot match, this ensures that the id has at least two
    // characters, which the `substr` in the message below needs.
    if (!is_ref_checkpoint_id(checkpoint_id)) {
        return {std::nullopt, "its id is not one that Entire keeps in a ref of its own", false};
    }
    const auto best = own_ref_name(reader, checkpoint_id);
    if (!best) {
        return {std::nullopt, "its refs could not be listed (" + reader.last_failure() + ")", true};
    }
    if (best->empty()) {
        return {std::nullopt,
                "no ref " + std::string(CHECKPOINT_REFS_PREFIX) +
                    std::string(checkpoint_id.substr(checkpoint_id.size() - 2)) + "/" +
                    std::string(checkpoint_id),
                false};
    }
    // The empty folder stands for the root of the ref's tree: a ref of its own holds one
    // checkpoint, with no shard folders above it.
    return list_store(reader, StoreKind::own_ref, *best, "");
}

// The listing may hold other names than the one asked for, so the exact name is looked for in it.
// Refs that could not be listed count as no ref.
bool has_exact_ref(ObjectReader& reader, std::string_view name) {
    const auto refs = reader.list_refs(name);
    return refs && std::find(refs->begin(), refs->end(), name) != refs->end();
}

}  // namespace

// Two forms pass: 12 lower-case hex digits, or 26 upper-case Crockford characters. The forms don't
// mix, so "0123456789AB" is refused.
bool is_ref_checkpoint_id(std::string_view checkpoint_id) {
    if (checkpoint_id.size() == 12) {
        return std::all_of(checkpoint_id.begin(), checkpoint_id.end(), is_lower_hex);
    }
    if (checkpoint_id.size() == 26) {
        return std::all_of(checkpoint_id.begin(), checkpoint_id.end(), is_crockford_upper);
    }
    return false;
}

// The shard must be the last two characters of the id. For "0123456789ab", shard "ab" is exact,
// "AB" is the other case and "01" is no match. The id itself is compared with its case, and its
// form is checked before `substr` counts back from its end.
RefMatch match_checkpoint_ref(std::string_view ref, std::string_view checkpoint_id) {
    const auto parts = shard_and_id(ref);
    if (!parts || parts->second != checkpoint_id || !is_ref_checkpoint_id(checkpoint_id)) {
        return RefMatch::none;
    }
    const auto expected = checkpoint_id.substr(checkpoint_id.size() - 2);
    if (parts->first == expected) {
        return RefMatch::exact;
    }
    return equal_ignoring_case(parts->first, expected) ? RefMatch::other_case_shard
                                                       : RefMatch::none;
}

// The ref is matched against the id in its own last part, which leaves two things to test: the
// form of the id, and a shard that agrees with it in either case.
bool is_checkpoint_ref(std::string_view ref) {
    const auto parts = shard_and_id(ref);
    return parts && match_checkpoint_ref(ref, parts->second) != RefMatch::none;
}

std::string CheckpointStore::path(std::string_view name) const {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string result;
    result.reserve(folder.size() + name.size() + 1);
    result += folder;
    result += '/';
    result += name;
    return result;
}

// Undoes `path`. With folder "ab/cdef", "ab/cdef/0/x" becomes "0/x". "ab/cdef2/x" gives nullopt
// because the slash must follow the folder name directly, and so does the folder's own path.
std::optional<std::string_view> CheckpointStore::relative(std::string_view tree_path) const {
    if (folder.empty()) {
        return tree_path;
    }
    if (tree_path.size() > folder.size() && util::starts_with(tree_path, folder) &&
        tree_path[folder.size()] == '/') {
        return tree_path.substr(folder.size() + 1);
    }
    return std::nullopt;
}

// `files` must stay in byte order, since the lookups search it by halves. Code that fills it
// another way has to sort it as well.
void CheckpointStore::set_files(std::vector<std::string> listed) {
    files = std::move(listed);
    std::sort(files.begin(), files.end());
}

// Takes a path from the root of the tree, whereas `files` holds paths inside `folder`. A path
// outside the folder is simply not there.
bool CheckpointStore::has_file(std::string_view tree_path) const {
    const auto inside = relative(tree_path);
    return inside && std::binary_search(files.begin(), files.end(), *inside, std::less<>());
}

// Lists one level, files and folders. For files "0/a", "0/b/c", "0/b/d" and "1/x", `inner` "0/"
// gives file "a" and folder "b". `inner` is empty for the top level and otherwise ends with a
// slash: with "0" the rest would start with the slash and the name would be empty.
std::vector<TreeEntry> CheckpointStore::entries_in(std::string_view inner) const {
    std::vector<TreeEntry> entries;
    // In byte order the files below `inner` come together, right after it.
    auto it = std::lower_bound(files.begin(), files.end(), inner, std::less<>());
    for (; it != files.end() && util::starts_with(*it, inner); ++it) {
        const std::string_view rest = std::string_view(*it).substr(inner.size());
        const auto slash = rest.find('/');
        const auto name = rest.substr(0, slash);
        const bool is_folder = slash != std::string_view::npos;
        // Files of one folder are neighbours in the sorted list, so comparing with the last entry
        // is enough to name each folder once.
        if (!entries.empty() && entries.back().name == name &&
            entries.back().is_folder == is_folder) {
            continue;
        }
        entries.push_back({std::string(name), is_folder, {}});
    }
    return entries;
}

std::string CheckpointStore::describe() const {
    switch (kind) {
        case StoreKind::local_branch:
            return "the branch " + rev;
        case StoreKind::origin_branch:
            return "origin's branch " + rev;
        case StoreKind::own_ref:
            return "the ref " + rev;
    }
    return rev;
}

// Looks in the local branch, then origin's, then the checkpoint's own ref, and stops at the first
// that has it. A read that went wrong also ends the search, so that a checkpoint that may be there
// is not reported as missing.
StoreLookup find_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                            ReadTrace* trace) {
    std::vector<std::string> misses;
    bool trouble = false;
    const auto folder = checkpoint_folder(checkpoint_id);
    // Without a rest the "folder" would be a whole shard, not a checkpoint.
    if (!folder.rest.empty()) {
        const std::string branch_folder = folder.shard + "/" + folder.rest;
        auto listed = list_store(reader, StoreKind::local_branch, CHECKPOINT_BRANCH, branch_folder);
        trouble = listed.trouble;
        bool behind = false;
        if (!listed.store && !trouble) {
            // Origin's copy stands in after a clone, and for the checkpoints
            // that a local branch behind it lacks.
            const bool local = reader.has_folder(CHECKPOINT_BRANCH, "");
            // Asking for the root folder tells a branch that lacks this checkpoint from a branch
            // that is not there at all.
            misses.push_back(local ? listed.miss : "no branch " + std::string(CHECKPOINT_BRANCH));
            if (has_exact_ref(reader, ORIGIN_CHECKPOINT_BRANCH)) {
                listed = list_store(reader, StoreKind::origin_branch, ORIGIN_CHECKPOINT_BRANCH,
                                    branch_folder);
                trouble = listed.trouble;
                // Only a local branch that exists can be behind; after a clone without one,
                // reading origin's copy is the normal case.
                behind = local && listed.store.has_value();
            } else if (!local) {
                misses.back() += " nor " + std::string(ORIGIN_CHECKPOINT_BRANCH);
            }
        }
        if (listed.store) {
            note(trace,
                 "found in " + listed.store->describe() + ", folder " + listed.store->folder);
            if (behind) {
                note(trace, "the local branch " + std::string(CHECKPOINT_BRANCH) +
                                " lacks it: the local branch is behind origin's, which was read "
                                "instead");
            }
            StoreLookup lookup;
            lookup.store = std::move(listed.store);
            lookup.local_branch_behind = behind;
            return lookup;
        }
        // When the local branch exists and origin's does not, `listed` still holds the local miss
        // that was noted above, and the comparison keeps it from being reported twice.
        if (!listed.miss.empty() && (misses.empty() || misses.back() != listed.miss)) {
            misses.push_back(std::move(listed.miss));
        }
    }
    if (!trouble) {
        auto listed = find_own_ref(reader, checkpoint_id);
        if (listed.store) {
            note(trace, "found in " + listed.store->describe());
            StoreLookup lookup;
            lookup.store = std::move(listed.store);
            return lookup;
        }
        trouble = listed.trouble;
        misses.push_back(std::move(listed.miss));
    }
    std::string detail;
    for (std::size_t i = 0; i < misses.size(); ++i) {
        detail += (i == 0 ? "" : "; ") + misses[i];
    }
    StoreLookup lookup;
    // `reason` is a full sentence and `detail` only the joined misses. It is built first, because
    // `detail` is moved away on the next line.
    lookup.reason = "Entire checkpoint " + std::string(checkpoint_id) +
                    (trouble ? " could not be read: " : " is not in this repository: ") + detail;
    lookup.detail = std::move(detail);
    lookup.unreadable = trouble;
    return lookup;
}

void note(ReadTrace* trace, std::string step) {
    if (trace != nullptr) {
        trace->steps.push_back(std::move(step));
    }
}

// Logs the reason even when there is no trace to add it to. It is passed as an argument, not as
// the format, so braces in it are printed as they are.
void give_up(ReadTrace* trace, const std::string& reason) {
    base::module_logger(std::string(LOGGER_NAME))->debug("{}", reason);
    note(trace, reason);
}

}  // namespace torvan_precommit::agents::entire::detail
