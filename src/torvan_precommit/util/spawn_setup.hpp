// What every child of ours is started with: its own process group, default
// signal dispositions, an empty signal mask, only the descriptors it is given,
// and its working folder; plus the pipes it talks through.
#pragma once

#include "torvan_precommit/util/unique_fd.hpp"

#include <spawn.h>

namespace torvan_precommit::util {

// Spawn attributes and file actions, destroyed on every path.
class SpawnSetup {
  public:
    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup();

    // Fills in the set-up: descriptors `in`, `out` and `err` (-1 = the
    // parent's own) become the child's 0, 1 and 2, every other descriptor is
    // closed, and the child starts in `working_dir`. Returns 0 or an error number.
    int prepare(int in, int out, int err, const char* working_dir);

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

  private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attr_ready_ = false;
    bool actions_ready_ = false;
};

// A pipe with both ends close-on-exec and above 2, so that the child's dup2
// onto 0-2 can never clobber another pipe end when the host runs with a
// standard stream closed. False when the system refuses.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end);

// Sets O_NONBLOCK on `fd`; false on failure.
bool set_nonblocking(int fd);

}  // namespace torvan_precommit::util
