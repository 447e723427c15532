// The configured targets, looked up by name, and the list in force, which SIGHUP replaces while
// requests read it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pool/targets_file.hpp"

namespace curve_probe::exporter {

class TargetList {
 public:
  TargetList() = default;
  // `targets` have unique names (read_targets checks that).
  explicit TargetList(std::vector<PoolTarget> targets);

  // The target named `name`; nothing when there is none.
  const PoolTarget* find(std::string_view name) const;
  // In the order of the file.
  const std::vector<PoolTarget>& all() const noexcept { return targets_; }

 private:
  std::vector<PoolTarget> targets_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

// Hands out the list in force; a reader keeps the list it took for as long as it holds it.
class TargetStore {
 public:
  explicit TargetStore(std::shared_ptr<const TargetList> list = std::make_shared<TargetList>());

  std::shared_ptr<const TargetList> current() const;
  void replace(std::shared_ptr<const TargetList> list);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TargetList> list_;
};

}  // namespace curve_probe::exporter
