/*
 * Hands the process arguments to the command-line runner and returns its status.
 */
#include "torvan_precommit/cli/app/app.hpp"

int main(int argc, char** argv) {
    return torvan_precommit::cli::run(argc, argv);
}
