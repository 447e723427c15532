// Drives one TcpCheck or AsyncResolver to its end the way the engine does: a wait on its
// descriptor until its deadline, advance() on what came, expire() at the deadline.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "probe/engine/descriptor_watch.hpp"

namespace curve_probe::testing {

// Waits up to `wait_ms` for `watch` with poll(2); what it reported. Throws std::runtime_error
// when the poll fails.
inline Readiness wait_for(const DescriptorWatch& watch, long wait_ms) {
  pollfd item{watch.fd, static_cast<short>(watch.interest == Interest::Read ? POLLIN : POLLOUT), 0};
  const int polled = ::poll(&item, 1, static_cast<int>(wait_ms));
  if (polled < 0 && errno != EINTR) {
    throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
  }
  if (polled <= 0) return {};
  return Readiness{(item.revents & POLLIN) != 0, (item.revents & POLLOUT) != 0,
                   (item.revents & (POLLERR | POLLHUP)) != 0};
}

// More rounds than any check needs (each is one poll); a check that wants more is stuck.
inline constexpr int MAX_POLL_ROUNDS = 1000;

// Runs `check` until it is done; throws std::runtime_error when the poll fails or the check is
// not done after MAX_POLL_ROUNDS.
template <typename Check>
void run_to_end(Check& check) {
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < MAX_POLL_ROUNDS && !check.done(); ++round) {
    const auto left = check.deadline() - Clock::now();
    if (left <= Clock::duration::zero()) {
      check.expire();
      break;
    }
    const long wait_ms = std::max<long>(
        1, static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    const std::optional<DescriptorWatch> watch = check.watch();
    if (!watch) throw std::runtime_error("nothing to wait on before the check is done");
    check.advance(wait_for(*watch, wait_ms));
  }
  if (!check.done()) throw std::runtime_error("the check did not end within the poll rounds");
}

}  // namespace curve_probe::testing
