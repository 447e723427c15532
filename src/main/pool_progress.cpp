// Drawing the progress line.
#include "main/pool_progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace curve_probe {
namespace {

// Carriage return, then erase from the cursor to the end of the line (ECMA-48 EL).
constexpr std::string_view ERASE_LINE = "\r\x1b[K";

}  // namespace

std::string progress_text(const PoolProgress& progress) {
  // Whole tenths, cut off and not rounded: 1290 ms gives 12, shown as "1.2 s".
  const auto tenths = progress.elapsed.count() / 100;
  std::string text = "probed " + std::to_string(progress.done) + " of " +
                     std::to_string(progress.total) + ": " + std::to_string(progress.ok) + " ok, " +
                     std::to_string(progress.failed) + " failed, " + std::to_string(tenths / 10) +
                     "." + std::to_string(tenths % 10) + " s";
  if (progress.waiting == 0) return text;
  text += "; waiting for " + std::to_string(progress.waiting) + " to answer";
  if (progress.at_most) {
    // Adding 999 before the division rounds up: 44001 ms shows 45. A deadline already past counts
    // as 0.
    const auto seconds = (std::max<std::int64_t>(progress.at_most->count(), 0) + 999) / 1000;
    text += ", at most " + std::to_string(seconds) + " s more";
  }
  return text;
}

ProgressLine::ProgressLine(Writer write) : write_(std::move(write)) {}

void ProgressLine::update(const PoolProgress& progress) {
  // The first call finds no earlier drawing and goes straight through; clear() leaves this time in
  // place, so clearing does not speed up redrawing.
  if (last_drawn_ && progress.elapsed - *last_drawn_ < INTERVAL) return;
  last_drawn_ = progress.elapsed;
  // No line break is written, so the cursor stays on the line that the next erase must reach.
  write_(std::string(ERASE_LINE) + progress_text(progress));
  drawn_ = true;
}

void ProgressLine::clear() {
  // Callers may clear at any time: with nothing drawn, no escape sequence reaches the output.
  if (!drawn_) return;
  write_(ERASE_LINE);
  drawn_ = false;
}

bool ProgressLine::standard_error_is_terminal() noexcept { return isatty(STDERR_FILENO) == 1; }

void ProgressLine::write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // Any other error, or no progress, drops the rest instead of looping forever.
    if (written <= 0) return;
    // A short write leaves a remainder, which the next round sends.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace curve_probe
