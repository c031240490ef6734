// What `agent report` and `agent export` do alike around reading their
// histories: the heap tuned for it, the progress bar and the warnings while
// it runs, and what they say when it gave nothing to go on.
#pragma once

#include "torvan_precommit/agents/entire/report/repositories.hpp"
#include "torvan_precommit/display/output/output.hpp"
#include "torvan_precommit/util/progress_bar.hpp"

namespace torvan_precommit::cli {

// Sets glibc's allocator for workers that read blobs of a few MB; called
// before any thread starts.
void tune_heap_for_blobs();

// Hooks that move `progress` (naming the repository when there are
// `several`) and, with `warn_left_out`, warn of each repository left out.
void watch_reading(agents::entire::report::RepositoriesHooks& hooks, util::ProgressBar& progress,
                   bool several, bool warn_left_out);

// True after saying why there is nothing to go on: git refused the
// selection, the one repository was left out (`named` false), or every one was.
bool refuse_unread(const agents::entire::report::RepositoriesRead& read, bool named,
                   const display::output::Console& console);

}  // namespace torvan_precommit::cli
