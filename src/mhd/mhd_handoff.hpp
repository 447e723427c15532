// The hand-off of a value (a verdict, an answer) from any thread to a connection that waits for
// it suspended: libmicrohttpd's suspend and resume, kept to their contract (a connection resumed
// once for each suspension, and never after its request has ended).
#pragma once

#include <microhttpd.h>

#include <mutex>
#include <optional>
#include <utility>

#include "mhd/mhd_connection.hpp"

namespace curve_probe::mhd {

// Shared by the request (on the polling thread) and whoever gives the value, who may hold it past
// the request's end.
template <class T>
class Handoff {
 public:
  explicit Handoff(MHD_Connection* connection) noexcept : connection_(connection) {}

  // From the access handler: the value, where it came already; else the connection is suspended
  // until give() resumes it (nothing), or, once waits are refused, their fallback.
  std::optional<T> take_or_suspend() {
    const std::lock_guard lock(mutex_);
    if (value_) return std::exchange(value_, std::nullopt);
    if (fallback_) return *fallback_;
    // Suspended under the lock, so that a value that comes meanwhile resumes a connection that
    // is suspended already.
    suspended_ = true;
    suspend(connection_);
    return std::nullopt;
  }

  // From the access handler once resumed: the value (nothing where the call was not a resume's).
  std::optional<T> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // From any thread: the value, the connection resumed where it waits; dropped once ended.
  void give(T value) {
    MHD_Connection* waiting = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (ended_) return;
      value_ = std::move(value);
      waiting = std::exchange(suspended_, false) ? connection_ : nullptr;
    }
    // The connection stays suspended, so its request under way, until this resumes it.
    if (waiting != nullptr) resume(waiting);
  }

  // Waits end: one under way now gets `fallback` and is resumed, and a later one gets it at once.
  void refuse_waits(const T& fallback) {
    MHD_Connection* waiting = nullptr;
    {
      const std::lock_guard lock(mutex_);
      fallback_ = fallback;
      if (ended_ || !suspended_) return;
      value_ = fallback;
      suspended_ = false;
      waiting = connection_;
    }
    resume(waiting);
  }

  // The request has ended: a value that comes later goes nowhere.
  void end() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  MHD_Connection* connection_;
  std::mutex mutex_;  // guards the four below
  std::optional<T> value_;
  std::optional<T> fallback_;
  bool suspended_ = false;
  bool ended_ = false;
};

}  // namespace curve_probe::mhd
