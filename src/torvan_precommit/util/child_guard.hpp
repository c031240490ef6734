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

#include <atomic>
#include <functional>
#include <mutex>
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

    // Runs `spawn` under the lock and registers the child it returns (a pid
    // above 0, leader of its own process group). Returns -1 without running
    // `spawn` once an interrupt is being handled.
    pid_t start_child(const std::function<pid_t()>& spawn);

    // Kills the child's process group and reaps the child, under the lock, and
    // forgets it. Its pid cannot be reused before it is reaped, so no other
    // process is ever hit.
    void end_child(pid_t pid);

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

// Kills the process group led by `pid` and reaps `pid`.
void kill_group_and_reap(pid_t pid);

}  // namespace torvan_precommit::util
