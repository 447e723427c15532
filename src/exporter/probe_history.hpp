// The most recent probes, for the status page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "probe/engine/reason.hpp"

namespace curve_probe::exporter {

struct ProbeRecord {
  std::chrono::system_clock::time_point ended;
  std::string target;  // the name, or HOST:PORT of an ad-hoc target
  bool ad_hoc = false;
  Reason reason = Reason::InternalError;
  std::int64_t elapsed_us = 0;
};

// Keeps the last `capacity` records (none when 0). Safe from any thread.
class ProbeHistory {
 public:
  explicit ProbeHistory(std::size_t capacity) : capacity_(capacity) {}

  void add(ProbeRecord record);
  // The newest first.
  std::vector<ProbeRecord> recent() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<ProbeRecord> records_;
};

}  // namespace curve_probe::exporter
