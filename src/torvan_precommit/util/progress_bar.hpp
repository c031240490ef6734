// A one-line progress bar on a terminal: "[=====>     ] 120/300 commits",
// redrawn at most ten times a second and erased when done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace torvan_precommit::util {

class ProgressBar {
  public:
    // Draws on descriptor `fd` only when `enabled` (the caller decides: a
    // terminal, and not turned off by the user).
    ProgressBar(int fd, bool enabled);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar();

    // Redraws when at least a tenth of a second passed since the last drawing;
    // `after` follows the counts (", repository 2/5").
    void update(std::size_t done, std::size_t total, std::string_view after = {});
    // Removes the line, if one is shown. Safe to call from another thread
    // while the program is being interrupted: it only writes.
    void erase();

    // The bar's text for a line of `width` columns (no line break).
    static std::string line(std::size_t done, std::size_t total, std::size_t width,
                            std::string_view after = {});

  private:
    int fd_;
    bool enabled_;
    std::atomic<bool> shown_{false};
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace torvan_precommit::util
