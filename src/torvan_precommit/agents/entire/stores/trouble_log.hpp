// The reads of an object reader that failed for another reason than absence,
// with their reasons, so that a result made of many reads names the read that
// broke it even when later reads succeeded.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <utility>

namespace torvan_precommit::agents::entire::detail {

class TroubleLog {
  public:
    // Counts one failed read, with why it failed.
    void add(std::string reason) {
        ++count_;
        recent_.push_back(std::move(reason));
        if (recent_.size() > KEPT) {
            recent_.pop_front();
        }
    }

    std::size_t count() const { return count_; }

    // Why the first read counted after the count was `before` failed; empty
    // when none was. Only the latest KEPT reasons are kept: past them the
    // oldest one kept stands in, a reason of a read since `before` all the same.
    std::string first_since(std::size_t before) const {
        if (before >= count_) {
            return {};
        }
        const std::size_t oldest_kept = count_ - recent_.size();
        return before >= oldest_kept ? recent_[before - oldest_kept] : recent_.front();
    }

  private:
    // A checkpoint is read in a few dozen reads; this bounds the memory of a
    // reader that lives through a whole report while keeping every reason a
    // checkpoint's reading can ask for.
    static constexpr std::size_t KEPT = 64;

    std::size_t count_ = 0;
    // The reasons of failures count_ - recent_.size() + 1 to count_.
    std::deque<std::string> recent_;
};

}  // namespace torvan_precommit::agents::entire::detail
