// Sending the request and waiting for the reply.
#include "probe/ledger_status.hpp"

#include <zmq.h>

#include <string>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "probe/reply_frame.hpp"

namespace curve_probe {

Result<std::string, std::string> check_ledger_status(ZmqSocket& socket, std::int64_t timeout,
                                                     std::int32_t tries_count) {
  if (auto sent = socket.send_frame(LEDGER_STATUS_REQUEST); !sent) {
    std::string text = sent.error().text();
    print_line("Error " + text + " was occurred");
    return Err{std::move(text)};
  }
  print_line(std::string("Successfully sent message: ").append(LEDGER_STATUS_REQUEST));
  // The request went out once; later tries only wait longer for its reply.
  for (std::int32_t count = 0; count < tries_count; ++count) {
    if (auto reply = wait_for_reply(socket, timeout)) {
      print_line("Got reply from validator");
      return std::move(*reply);
    }
    print_line("Make another try for checking");
  }
  return Err{std::string("Cannot connect to remote server")};
}

std::optional<std::int64_t> wait_in_ms(std::int64_t timeout) {
  std::int64_t timeout_ms = 0;
  if (__builtin_mul_overflow(timeout, std::int64_t{1000}, &timeout_ms)) return std::nullopt;
  return timeout_ms;
}

std::int64_t announce_wait(std::int64_t timeout) {
  print_line("Waiting for " + std::to_string(timeout) + " seconds for getting reply from server");
  const auto timeout_ms = wait_in_ms(timeout);
  if (!timeout_ms) {
    fatal_stop("arithmetic overflow: " + std::to_string(timeout) +
               " seconds do not fit in a signed 64-bit count of milliseconds");
  }
  return *timeout_ms;
}

std::optional<std::string> wait_for_reply(ZmqSocket& socket, std::int64_t timeout) {
  const std::int64_t timeout_ms = announce_wait(timeout);
  // Where long is 32 bits wide, zmq_poll gets the low 32 bits of the product.
  const auto events = socket.poll_input(static_cast<long>(timeout_ms));
  if (!events) fatal_stop("polling the socket failed: " + events.error().text());
  if ((events.value() & ZMQ_POLLIN) == 0) return std::nullopt;
  // One frame per wait: the next frame of the same reply is left for the next try.
  auto frame = socket.receive_frame();
  if (!frame) return std::nullopt;
  auto reply = classify_reply(frame.value());
  if (!reply) {
    print_line("Error " + reply.error() + " was occurred");
    return std::nullopt;
  }
  return std::move(reply).value();
}

}  // namespace curve_probe
