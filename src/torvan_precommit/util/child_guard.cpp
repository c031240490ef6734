#include "torvan_precommit/util/child_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace torvan_precommit::util {

namespace {

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

ChildGuard::ChildGuard() {
    const sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
    watcher_ = std::thread([this] { watch(); });
}

ChildGuard::~ChildGuard() {
    stop_ = true;
    // Wakes the watcher now rather than at the end of its wait (a report
    // would otherwise end up to one wait later); it takes the signal, sent to
    // it alone, as the call to stop.
    pthread_kill(watcher_.native_handle(), SIGHUP);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

std::optional<Child> ChildGuard::start_child(const std::function<std::optional<Child>()>& spawn) {
    std::lock_guard lock(mutex_);
    if (interrupted_) {
        return std::nullopt;
    }
    auto child = spawn();
    if (child && child->pid > 0) {
        children_.push_back(child->pid);
    }
    return child;
}

void ChildGuard::end_child(pid_t pid) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) {
        return;  // already ended by the watcher
    }
    kill_group_and_reap(Child{pid, {}});
    children_.erase(found);
}

std::optional<int> ChildGuard::reap_child(pid_t pid) {
    std::lock_guard lock(mutex_);
    const auto found = std::find(children_.begin(), children_.end(), pid);
    if (found == children_.end()) {
        return std::nullopt;
    }
    children_.erase(found);
    return reap_ended(pid);
}

void ChildGuard::on_interrupt(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void ChildGuard::watch() {
    const sigset_t set = interrupt_signals();
    // Short waits, so that the destructor can stop the watcher promptly.
    const timespec wait{0, 50 * 1000 * 1000};
    while (!stop_) {
        const int sig = ::sigtimedwait(&set, nullptr, &wait);
        if (sig <= 0 || stop_) {
            continue;
        }
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
            for (const pid_t pid : children_) {
                ::kill(-pid, SIGKILL);
            }
            for (const pid_t pid : children_) {
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
            children_.clear();
            hook = hook_;
        }
        if (hook) {
            hook();
        }
        // End by the signal itself: default action, unblocked on this thread
        // only, so that the process-directed signal lands here.
        ::signal(sig, SIG_DFL);
        sigset_t just;
        sigemptyset(&just);
        sigaddset(&just, sig);
        pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
        ::kill(::getpid(), sig);
        // Not reached unless the signal is ignored by an outside mask.
        ::_exit(128 + sig);
    }
}

}  // namespace torvan_precommit::util
