// The probe proper: one LEDGER_STATUS request, then a number of waits for any reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "zmq/zmq_socket.hpp"

namespace curve_probe {

// The request, byte for byte: one line of JSON, no line break, no NUL.
inline constexpr std::string_view LEDGER_STATUS_REQUEST =
    R"({ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, )"
    R"("ppSeqNo": null, "viewNo": null, "protocolVersion": 2})";
static_assert(LEDGER_STATUS_REQUEST.size() == 129);

// Sends the request once on `socket` (borrowed), then runs wait_for_reply up to `tries_count`
// times (none when it is 0 or less), printing the progress lines. The first reply that is valid
// UTF-8 is the result; the error is the send's error text, or "Cannot connect to remote server"
// when no try brought a reply.
Result<std::string, std::string> check_ledger_status(ZmqSocket& socket, std::int64_t timeout,
                                                     std::int32_t tries_count);

// A wait of `timeout` seconds in milliseconds, `timeout` x 1000; nothing when the product does not
// fit in 64 bits.
std::optional<std::int64_t> wait_in_ms(std::int64_t timeout);

// Prints "Waiting for " + `timeout` + " seconds for getting reply from server" and returns the
// wait in milliseconds (wait_in_ms); a product that overflows is a fatal stop.
std::int64_t announce_wait(std::int64_t timeout);

// Prints the waiting line, polls `socket` for up to `timeout` seconds (timeout x 1000 ms handed
// to zmq_poll as it is, negative included) and receives one frame when one is readable. The
// frame's text when it is valid UTF-8; nothing after a time-out or a failed receive, and after a
// frame of other bytes, which is reported as a byte list. A product that overflows and a failing
// poll are fatal stops.
std::optional<std::string> wait_for_reply(ZmqSocket& socket, std::int64_t timeout);

}  // namespace curve_probe
