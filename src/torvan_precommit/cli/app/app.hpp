// The torvan command line: builds the command tree, parses, runs, and turns
// every outcome into an exit status (0 success, 1 failure, 2 usage error).
#pragma once

namespace torvan_precommit::cli {

int run(int argc, char** argv);

}  // namespace torvan_precommit::cli
