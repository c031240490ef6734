// The repository's refs as one listing serves a whole report: in git's order,
// with an index by name for the lookups by prefix and an index by checkpoint
// id for the checkpoints kept in refs of their own, so that a lookup costs the
// same whatever the number of refs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace torvan_precommit::agents::entire::detail {

struct ListedRef {
    std::string name;  // the full name ("refs/entire/checkpoints/45/0123456789ab")
    std::string oid;   // the id of the object it names, in hex
};

class RefIndex {
  public:
    explicit RefIndex(std::vector<ListedRef> refs);

    // The names that begin with `prefix`, in the listing's order.
    std::vector<std::string> names_with_prefix(std::string_view prefix) const;

    // The own ref of `checkpoint_id` as a walk of the listing picks it: the
    // first that matches exactly, else the first whose shard differs only in
    // case (match_checkpoint_ref); nullptr when none fits.
    const ListedRef* checkpoint_ref(std::string_view checkpoint_id) const;

    // Whether any ref is the own ref of a checkpoint.
    bool holds_checkpoint_refs() const { return !by_checkpoint_.empty(); }

  private:
    struct Pick {
        std::size_t ref = 0;
        bool exact = false;
    };
    std::vector<ListedRef> refs_;       // in the listing's order
    std::vector<std::size_t> by_name_;  // places in refs_, in byte order of the names
    std::unordered_map<std::string, Pick> by_checkpoint_;
};

// The refs of `git for-each-ref --format='%(objectname) %(refname)'` output.
// A ref name holds no space or line break, so the first space ends the id.
std::vector<ListedRef> parse_listed_refs(std::string_view output);

}  // namespace torvan_precommit::agents::entire::detail
