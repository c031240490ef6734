// Where a checkpoint is stored: the checkpoint branch (local, or origin's after
// a clone) or the checkpoint's own ref.
#include "torvan_precommit/agents/base/logging.hpp"
#include "torvan_precommit/agents/entire/entire.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>

namespace torvan_precommit::agents::entire::detail {

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool is_crockford_upper(char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    return c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U';
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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

std::optional<CheckpointStore> store_if_listed(ObjectReader& reader, StoreKind kind,
                                               std::string_view rev, std::string folder,
                                               std::vector<std::string>& misses) {
    CheckpointStore store{kind, std::string(rev), std::move(folder), {}};
    auto files = reader.list_files(store.rev, store.folder);
    if (!files) {
        misses.push_back("not in " + store.describe() + " (" + reader.last_failure() + ")");
        return std::nullopt;
    }
    store.files = std::move(*files);
    return store;
}

// The checkpoint's own ref: the exact shard case first, the other case next.
std::optional<CheckpointStore> find_own_ref(ObjectReader& reader, std::string_view checkpoint_id,
                                            std::vector<std::string>& misses) {
    if (!is_ref_checkpoint_id(checkpoint_id)) {
        misses.emplace_back("its id is not one that Entire keeps in a ref of its own");
        return std::nullopt;
    }
    const auto refs = reader.list_refs(CHECKPOINT_REFS_PREFIX);
    if (!refs) {
        misses.push_back("its refs could not be listed (" + reader.last_failure() + ")");
        return std::nullopt;
    }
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
    if (best == nullptr) {
        misses.push_back("no ref " + std::string(CHECKPOINT_REFS_PREFIX) +
                         std::string(checkpoint_id.substr(checkpoint_id.size() - 2)) + "/" +
                         std::string(checkpoint_id));
        return std::nullopt;
    }
    return store_if_listed(reader, StoreKind::own_ref, *best, "", misses);
}

bool has_exact_ref(ObjectReader& reader, std::string_view name) {
    const auto refs = reader.list_refs(name);
    return refs && std::find(refs->begin(), refs->end(), name) != refs->end();
}

}  // namespace

bool is_ref_checkpoint_id(std::string_view checkpoint_id) {
    if (checkpoint_id.size() == 12) {
        return std::all_of(checkpoint_id.begin(), checkpoint_id.end(), is_lower_hex);
    }
    if (checkpoint_id.size() == 26) {
        return std::all_of(checkpoint_id.begin(), checkpoint_id.end(), is_crockford_upper);
    }
    return false;
}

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

bool CheckpointStore::has_file(std::string_view tree_path) const {
    const auto inside = relative(tree_path);
    return inside && std::find(files.begin(), files.end(), *inside) != files.end();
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

StoreLookup find_checkpoint(ObjectReader& reader, std::string_view checkpoint_id,
                            ReadTrace* trace) {
    std::vector<std::string> misses;
    const auto folder = checkpoint_folder(checkpoint_id);
    // Without a rest the "folder" would be a whole shard, not a checkpoint.
    if (!folder.rest.empty()) {
        const std::string branch_folder = folder.shard + "/" + folder.rest;
        auto store = store_if_listed(reader, StoreKind::local_branch, CHECKPOINT_BRANCH,
                                     branch_folder, misses);
        // Origin's branch stands in only when there is no local one at all.
        if (!store && !reader.list_folder(CHECKPOINT_BRANCH, "")) {
            misses.back() = "no branch " + std::string(CHECKPOINT_BRANCH);
            if (has_exact_ref(reader, ORIGIN_CHECKPOINT_BRANCH)) {
                store = store_if_listed(reader, StoreKind::origin_branch, ORIGIN_CHECKPOINT_BRANCH,
                                        branch_folder, misses);
            } else {
                misses.back() += " nor " + std::string(ORIGIN_CHECKPOINT_BRANCH);
            }
        }
        if (store) {
            note(trace, "found in " + store->describe() + ", folder " + store->folder);
            return {std::move(store), {}};
        }
    }
    if (auto store = find_own_ref(reader, checkpoint_id, misses)) {
        note(trace, "found in " + store->describe());
        return {std::move(store), {}};
    }
    std::string reason =
        "Entire checkpoint " + std::string(checkpoint_id) + " is not in this repository: ";
    for (std::size_t i = 0; i < misses.size(); ++i) {
        reason += (i == 0 ? "" : "; ") + misses[i];
    }
    return {std::nullopt, std::move(reason)};
}

void note(ReadTrace* trace, std::string step) {
    if (trace != nullptr) {
        trace->steps.push_back(std::move(step));
    }
}

void give_up(ReadTrace* trace, const std::string& reason) {
    base::module_logger(std::string(LOGGER_NAME))->debug("{}", reason);
    note(trace, reason);
}

}  // namespace torvan_precommit::agents::entire::detail
