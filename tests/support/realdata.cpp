/*
 * Looks the folder up on each call, so a variable set during a run still counts.
 */
#include "support/realdata.hpp"

#include <cstdlib>

namespace torvan_test {

std::filesystem::path realdata_dir() {
    const char* from_env = std::getenv("TORVAN_REALDATA_DIR");
    if (from_env != nullptr && *from_env != '\0') {
        return from_env;
    }
    return TORVAN_REALDATA_DIR;
}

}  // namespace torvan_test
