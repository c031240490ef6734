// Ends every long-lived child at once when the user interrupts the program.
//
// While a guard lives, SIGINT, SIGTERM and SIGHUP are blocked in the thread
// that made it and in every thread started after it; one watcher thread waits
// for them. When one arrives, the watcher kills the process group of every
// registered child, reaps them, runs the interrupt hook (to erase a progress
// line, say) and then ends the program by that signal's default action, so the
// shell sees the usual status of an interrupted command. Children are started
// under the guard's lock, so none can slip between its start and its
// registration.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include "torvan_precommit/util/child.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace torvan_precommit::util {

class ChildGuard {
  public:
    ChildGuard();
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    // Stops the watcher and puts the thread's signal mask back; a signal that
    // came after the watcher stopped is delivered then.
    ~ChildGuard();

    // Runs `spawn` under the lock and registers the child it returns (the
    // leader of its own process group). Nullopt without running `spawn` once an
    // interrupt is being handled.
    std::optional<Child> start_child(const std::function<std::optional<Child>()>& spawn);

    // Kills the child's process group and reaps the child, under the lock, and
    // forgets it. Its pid cannot be reused before it is reaped, so no other
    // process is ever hit.
    void end_child(pid_t pid);

    // Reaps a registered child that has ended on its own (see wait_until_ended),
    // under the lock, and forgets it: its exit status, or nullopt when the
    // watcher ended it first or no status could be read.
    std::optional<int> reap_child(pid_t pid);

    // Called on the watcher thread after the children are gone, just before
    // the program ends.
    void on_interrupt(std::function<void()> hook);

  private:
    void watch();

    std::mutex mutex_;
    std::vector<pid_t> children_;
    std::function<void()> hook_;
    bool interrupted_ = false;
    std::atomic<bool> stop_{false};
    sigset_t old_mask_{};
    std::thread watcher_;
};

}  // namespace torvan_precommit::util
