// The bounded list of recent probes.
#include "exporter/probe_history.hpp"

#include <utility>

namespace curve_probe::exporter {

// Under one mutex, add() puts each record in front and drops the oldest from the back; recent()
// copies them out in that order.
void ProbeHistory::add(ProbeRecord record) {
  // Without this return, capacity 0 would call pop_back() on an empty deque.
  if (capacity_ == 0) return;
  const std::lock_guard lock(mutex_);
  if (records_.size() == capacity_) records_.pop_back();
  records_.push_front(std::move(record));
}

std::vector<ProbeRecord> ProbeHistory::recent() const {
  const std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

}  // namespace curve_probe::exporter
