// Drives one TcpCheck or AsyncResolver to its end the way the engine does: zmq_poll on its
// descriptor until its deadline, advance() on what came, expire() at the deadline.
#pragma once

#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string>

#include "zmq/zmq_poll.hpp"

namespace curve_probe::testing {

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
    zmq_pollitem_t item = check.poll_item();
    const auto polled = poll(std::span(&item, 1), wait_ms);
    if (!polled) throw std::runtime_error("zmq_poll failed: " + polled.error().text());
    check.advance(item.revents);
  }
  if (!check.done()) throw std::runtime_error("the check did not end within the poll rounds");
}

}  // namespace curve_probe::testing
