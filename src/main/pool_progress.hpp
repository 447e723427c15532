// The progress of a pool run on a terminal: one line on standard error, redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe {

struct PoolProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::size_t ok = 0;
  std::size_t failed = 0;
  std::chrono::milliseconds elapsed{0};
  // What the run still waits for: the targets not ended, and the longest the run can still take
  // by their waits (--timeout times the tries left), when known.
  std::size_t waiting = 0;
  std::optional<std::chrono::milliseconds> at_most;
};

// "probed 3 of 7: 2 ok, 1 failed, 1.2 s; waiting for 4 to answer, at most 45 s more" (the part
// after the semicolon when some are waited for; "at most" rounded up to the second).
std::string progress_text(const PoolProgress& progress);

// Redraws the line (carriage return, erase to the end of the line, the text) at most ten times
// a second of the run's own time, so that a terminal is not flooded, and erases it for good
// output to be written over it.
class ProgressLine {
 public:
  using Writer = std::function<void(std::string_view)>;

  // Draws through `write` (standard error by default); without a terminal there, use none.
  explicit ProgressLine(Writer write = write_standard_error);

  // Draws `progress` unless the last drawing is less than 100 ms old (by `progress.elapsed`).
  void update(const PoolProgress& progress);
  // Erases the line if it is drawn; the next update draws at once if its time has come.
  void clear();

  // True when standard error is a terminal.
  static bool standard_error_is_terminal() noexcept;
  // Writes `text` to standard error whole, ignoring failures (the progress is a courtesy).
  static void write_standard_error(std::string_view text);

 private:
  static constexpr std::chrono::milliseconds INTERVAL{100};

  Writer write_;
  bool drawn_ = false;
  std::optional<std::chrono::milliseconds> last_drawn_;
};

}  // namespace curve_probe
