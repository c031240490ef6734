/*
 * Hands a single turn between workers, which a worker's share takes on growing past its limit and
 * returns on shrinking back or being destroyed.
 */
#include "torvan_precommit/util/memory_budget.hpp"

namespace torvan_precommit::util {

void MemoryBudget::take_turn() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [this] { return !taken_; });
    taken_ = true;
}

void MemoryBudget::give_turn() {
    {
        std::lock_guard lock(mutex_);
        taken_ = false;
    }
    free_.notify_one();
}

MemoryShare::~MemoryShare() {
    if (has_turn_) {
        budget_->give_turn();
    }
}

void MemoryShare::change(std::size_t before, std::size_t after) {
    held_ = held_ - before + after;
    if (budget_ == nullptr) {
        return;
    }
    // With a share of 100, going from 80 to 120 waits for the turn; growing on to 200 keeps it
    // without waiting.
    if (!has_turn_ && held_ > budget_->share()) {
        budget_->take_turn();
        has_turn_ = true;
    } else if (has_turn_ && held_ <= budget_->share()) {
        has_turn_ = false;
        budget_->give_turn();
    }
}

}  // namespace torvan_precommit::util
