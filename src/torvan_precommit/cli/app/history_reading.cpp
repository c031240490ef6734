#include "torvan_precommit/cli/app/history_reading.hpp"

#include "torvan_precommit/util/strings.hpp"

#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

namespace torvan_precommit::cli {

namespace report = agents::entire::report;

namespace {

// The first line as an error, the lines after it (git's hints) below it.
void print_lines(const display::output::Console& console, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == 0) {
            console.error(lines[i]);
        } else {
            console.success(lines[i]);
        }
    }
}

}  // namespace

void tune_heap_for_blobs() {
    // Blobs of a few MB come and go on every worker. With glibc's default the
    // threshold for mapping large blocks rises after the first one is freed,
    // and later blobs then stay in the thread arenas, so the resident size
    // would grow with the length of the history. A fixed threshold maps every
    // large block and gives it back when it is freed.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Each worker's heap is made writable a little at a time as it grows, and
    // every such step waits for the page faults of all the other threads: with
    // 8 MiB made writable at a time, a report over thousands of cached results
    // spends a third less time in its JSON and its reads. The pad is also what
    // a heap keeps when it shrinks.
    mallopt(M_TOP_PAD, 8 * 1024 * 1024);
}

void watch_reading(report::RepositoriesHooks& hooks, util::ProgressBar& progress, bool several,
                   bool warn_left_out) {
    hooks.on_progress = [&progress, several](const report::RepositoryProgress& at) {
        progress.update(at.done, at.total,
                        several ? ", repository " + std::to_string(at.repository) + "/" +
                                      std::to_string(at.repositories)
                                : std::string());
    };
    hooks.on_left_out = [&progress, warn_left_out](const report::LeftOutRepository& left) {
        if (!warn_left_out) {
            return;
        }
        progress.erase();
        std::cerr << "Warning: repository " << util::escape_controls(left.repository.name)
                  << " left out: " << util::escape_controls(left.reason.front()) << "\n";
    };
}

bool refuse_unread(const report::RepositoriesRead& read, bool named,
                   const display::output::Console& console) {
    if (read.failure) {
        print_lines(console, *read.failure);
        return true;
    }
    if (!named && !read.left_out.empty()) {
        print_lines(console, read.left_out.front().reason);
        return true;
    }
    if (read.read.empty()) {
        console.error(
            "No repository could be read with the revisions given: each one was left out "
            "(see the warnings above).");
        return true;
    }
    return false;
}

}  // namespace torvan_precommit::cli
