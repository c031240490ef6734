// Memory that the workers of one run share for what they must hold whole (a
// line of a transcript that spans the pieces git writes, a document): each
// worker holds up to its share without asking; beyond it, one worker at a
// time, the others waiting until it is back within its share: a line larger
// than any share waits its turn and is then held whole (callers bound what
// they hold at all). The workers never wait for each other while they hold
// the turn, so no wait can last for ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace torvan_precommit::util {

class MemoryBudget {
  public:
    // `share`: the bytes each worker may hold without waiting.
    explicit MemoryBudget(std::size_t share) : share_(share) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    std::size_t share() const { return share_; }
    // Waits until no other worker holds more than its share, then takes the turn.
    void take_turn();
    void give_turn();

  private:
    const std::size_t share_;
    std::mutex mutex_;
    std::condition_variable free_;
    bool taken_ = false;
};

// What one worker holds of a budget; used by that worker's thread alone.
class MemoryShare {
  public:
    // With no budget nothing is ever waited for.
    explicit MemoryShare(MemoryBudget* budget) : budget_(budget) {}
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;
    ~MemoryShare();

    // The worker holds `after` bytes where it held `before`; growing past its
    // share waits for the turn, shrinking back within it gives the turn back.
    void change(std::size_t before, std::size_t after);
    std::size_t held() const { return held_; }

  private:
    MemoryBudget* budget_;
    std::size_t held_ = 0;
    bool has_turn_ = false;
};

// One holder's part of a worker's share (a line being joined); gives it back
// when it goes.
class MemoryHold {
  public:
    explicit MemoryHold(MemoryShare* share) : share_(share) {}
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;
    ~MemoryHold() { set(0); }

    // The holder now holds `bytes`; may wait (see MemoryShare::change).
    void set(std::size_t bytes) {
        if (share_ != nullptr && bytes != bytes_) {
            share_->change(bytes_, bytes);
        }
        bytes_ = bytes;
    }

  private:
    MemoryShare* share_;
    std::size_t bytes_ = 0;
};

}  // namespace torvan_precommit::util
