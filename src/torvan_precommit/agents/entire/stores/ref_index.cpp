/*
 * Splits git's ref listing into records and answers lookups over them from memory. The vector that
 * parse_listed_refs returns has the form the RefIndex constructor takes; the constructor builds
 * both indexes, and the lookups afterwards only read. Both indexes hold places in refs_, not
 * copies of its records, so refs_ must keep its order once they are built.
 */
#include "torvan_precommit/agents/entire/stores/ref_index.hpp"

#include "torvan_precommit/agents/entire/stores/checkpoint_reading.hpp"
#include "torvan_precommit/util/strings.hpp"

#include <algorithm>
#include <numeric>

namespace torvan_precommit::agents::entire::detail {

// by_name_ takes its size from refs_, not from the moved-from parameter, so refs_ must stay
// declared before it.
RefIndex::RefIndex(std::vector<ListedRef> refs) : refs_(std::move(refs)), by_name_(refs_.size()) {
    std::iota(by_name_.begin(), by_name_.end(), std::size_t{0});
    std::stable_sort(by_name_.begin(), by_name_.end(), [this](std::size_t a, std::size_t b) {
        return refs_[a].name < refs_[b].name;
    });
    for (std::size_t i = 0; i < refs_.size(); ++i) {
        const std::string_view name = refs_[i].name;
        if (!util::starts_with(name, CHECKPOINT_REFS_PREFIX)) {
            continue;
        }
        const auto id = name.substr(name.rfind('/') + 1);
        const auto match = match_checkpoint_ref(name, id);
        if (match == RefMatch::none) {
            continue;
        }
        const bool exact = match == RefMatch::exact;
        const auto [it, fresh] = by_checkpoint_.try_emplace(std::string(id), Pick{i, exact});
        // The first match keeps its place, except that an exact one replaces an inexact one, once.
        if (!fresh && exact && !it->second.exact) {
            it->second = {i, true};
        }
    }
}

std::vector<std::string> RefIndex::names_with_prefix(std::string_view prefix) const {
    // Names sharing a prefix lie side by side in by_name_, so the scan can stop at the first that
    // lacks it.
    const auto first = std::lower_bound(
        by_name_.begin(), by_name_.end(), prefix,
        [this](std::size_t ref, std::string_view wanted) { return refs_[ref].name < wanted; });
    std::vector<std::size_t> places;
    for (auto it = first; it != by_name_.end() && util::starts_with(refs_[*it].name, prefix);
         ++it) {
        places.push_back(*it);
    }
    // Back from name order to listing order: for b/2, a, b/1 and prefix "b/", places 2, 0 become
    // 0, 2.
    std::sort(places.begin(), places.end());
    std::vector<std::string> names;
    names.reserve(places.size());
    for (const auto place : places) {
        names.push_back(refs_[place].name);
    }
    return names;
}

const ListedRef* RefIndex::checkpoint_ref(std::string_view checkpoint_id) const {
    const auto it = by_checkpoint_.find(std::string(checkpoint_id));
    return it == by_checkpoint_.end() ? nullptr : &refs_[it->second.ref];
}

std::vector<ListedRef> parse_listed_refs(std::string_view output) {
    std::vector<ListedRef> refs;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        const auto line = output.substr(start, end - start);
        const auto space = line.find(' ');
        // Lines without a space, or with nothing after it, are skipped.
        if (space != std::string_view::npos && space + 1 < line.size()) {
            refs.push_back(
                {std::string(line.substr(space + 1)), std::string(line.substr(0, space))});
        }
        start = end + 1;
    }
    return refs;
}

}  // namespace torvan_precommit::agents::entire::detail
