// A temporary folder removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace torvan_test {

class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

    // Writes `contents` to `relative` (parents created); returns the full path.
    std::filesystem::path write_file(const std::filesystem::path& relative,
                                     std::string_view contents) const;

  private:
    std::filesystem::path path_;
};

// The whole contents of a file.
std::string read_file(const std::filesystem::path& path);

}  // namespace torvan_test
