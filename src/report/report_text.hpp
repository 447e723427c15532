// The lines that tell a probe's steps (the single run's --explain, the exporter's debug page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "probe/connection/socket_monitor.hpp"
#include "probe/ledger/pool_ledger.hpp"
#include "probe/wire/tcp_check.hpp"

namespace curve_probe {

// "CURVE server key derived from " + `key_name` ("--dest") + " (Z85): " + the key, for comparing
// with the node's own.
std::string server_key_line(std::string_view key_name, std::string_view server_key_z85);

// "  at 0.497 ms: TCP connection established": the event in plain words, timed from the
// connect.
std::string event_line(const TimedEvent& timed);

// "  at 1.204 ms: greeting from the node: ZMTP 3.1, mechanism NULL", or for a connect that
// failed "  at 0.310 ms: plain TCP connect failed: Connection refused".
std::string wire_check_line(const TcpCheckResult& result, std::int64_t t_us);

// "  at 2.923 ms: reply received".
std::string reply_line(std::int64_t t_us);

// "the node's pool ledger: 12 transactions, root R", the root in full.
std::string ledger_line(const PoolLedger& ledger);

// What an event means, in plain words ("CURVE handshake succeeded", "handshake failed: Broken
// pipe").
std::string event_words(const MonitorEvent& event);

}  // namespace curve_probe
