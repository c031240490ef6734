// Where the real sample data (checkpoints, transcripts written by other
// people's tools) is: TORVAN_REALDATA_DIR from the environment when it is set
// and not empty, else the folder the build was configured with.
#pragma once

#include <filesystem>

namespace torvan_test {

std::filesystem::path realdata_dir();

}  // namespace torvan_test
