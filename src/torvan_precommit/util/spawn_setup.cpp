/*
 * Builds the attributes and file actions that posix_spawn reads, and the pipes whose ends go into
 * them. prepare() must return 0 before attr() and actions() are used, and the object must outlive
 * the spawn call. It is meant for one call per object, since it initialises both parts without
 * destroying earlier ones. The two ready flags record how far it got, so the destructor frees just
 * what was initialised.
 */
#include "torvan_precommit/util/spawn_setup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace torvan_precommit::util {

SpawnSetup::~SpawnSetup() {
    if (actions_ready_) {
        posix_spawn_file_actions_destroy(&actions_);
    }
    if (attr_ready_) {
        posix_spawnattr_destroy(&attr_);
    }
}

int SpawnSetup::prepare(int in, int out, int err, const char* working_dir) {
    int rc = posix_spawnattr_init(&attr_);
    if (rc != 0) {
        return rc;
    }
    attr_ready_ = true;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // A value set below takes effect only if its flag is given here.
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if ((rc = posix_spawnattr_setflags(&attr_, flags)) != 0 ||
        (rc = posix_spawnattr_setpgroup(&attr_, 0)) != 0 ||
        (rc = posix_spawnattr_setsigdefault(&attr_, &all)) != 0 ||
        (rc = posix_spawnattr_setsigmask(&attr_, &none)) != 0) {
        return rc;
    }
    if ((rc = posix_spawn_file_actions_init(&actions_)) != 0) {
        return rc;
    }
    actions_ready_ = true;
    const int targets[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[] = {in, out, err};
    // File actions run in the order added. A source numbered 0 to 2 could be overwritten by an
    // earlier dup2, hence the lifting in make_pipe.
    for (int i = 0; i < 3; ++i) {
        if (sources[i] >= 0 &&
            (rc = posix_spawn_file_actions_adddup2(&actions_, sources[i], targets[i])) != 0) {
            return rc;
        }
    }
    // Must follow the dup2 actions: closing from 3 upwards any earlier would close their sources.
    if ((rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0 ||
        (rc = posix_spawn_file_actions_addchdir_np(&actions_, working_dir)) != 0) {
        return rc;
    }
    return 0;
}

namespace {

bool lift_above_std(UniqueFd& fd) {
    if (fd.get() > 2) {
        return true;
    }
    // Takes the lowest free descriptor from 3 up; on failure `fd` is reset to -1.
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    fd.reset(moved);
    return moved >= 0;
}

}  // namespace

// After a false the arguments may already hold descriptors, so it does not mean that they are
// empty.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return lift_above_std(read_end) && lift_above_std(write_end);
}

bool set_nonblocking(int fd) {
    // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
    const int fl = ::fcntl(fd, F_GETFL);
    return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) >= 0;
}

}  // namespace torvan_precommit::util
