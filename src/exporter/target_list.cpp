// Target look-up and the list in force.
#include "exporter/target_list.hpp"

#include <utility>

namespace curve_probe::exporter {

// Keeps targets in file order with an index by name, and hands whole lists to readers by shared
// pointer. The index holds positions, not pointers, so it stays right when a list is copied or
// moved.
TargetList::TargetList(std::vector<PoolTarget> targets) : targets_(std::move(targets)) {
  for (std::size_t i = 0; i < targets_.size(); ++i) by_name_.emplace(targets_[i].name, i);
}

const PoolTarget* TargetList::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &targets_[found->second];
}

TargetStore::TargetStore(std::shared_ptr<const TargetList> list) : list_(std::move(list)) {}

std::shared_ptr<const TargetList> TargetStore::current() const {
  const std::lock_guard lock(mutex_);
  // The copy made under the lock keeps this list alive after replace() swaps in another.
  return list_;
}

void TargetStore::replace(std::shared_ptr<const TargetList> list) {
  const std::lock_guard lock(mutex_);
  list_ = std::move(list);
}

}  // namespace curve_probe::exporter
