// Standard output, one whole line at a time.
#pragma once

#include <string_view>

namespace curve_probe {

class TextSink;

// Writes `text` and a line break to standard output in one write, so each line is out as soon as
// it is complete, into a terminal, pipe or file alike. A failed write is a fatal stop ("printing
// to standard output failed: " and the system's text); with no standard output at all the line
// is dropped.
void print_line(std::string_view text);

// Run once at process entry: points a closed descriptor 0, 1 or 2 at /dev/null, so that output
// to a missing standard output is dropped and no socket libzmq opens later can take over the
// descriptor; and ignores SIGPIPE, so that a closed pipe is a failed write rather than a silent
// death.
void prepare_standard_streams() noexcept;

// Sends every printed line to `sink` instead of standard output while it lives (for tests).
class ScopedOutputCapture {
 public:
  explicit ScopedOutputCapture(TextSink& sink) noexcept;
  ~ScopedOutputCapture();
  ScopedOutputCapture(const ScopedOutputCapture&) = delete;
  ScopedOutputCapture& operator=(const ScopedOutputCapture&) = delete;

 private:
  TextSink* previous_;
};

}  // namespace curve_probe
