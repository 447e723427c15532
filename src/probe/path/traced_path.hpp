// What a trace of the path to a node found, hop by hop: facts only, worded by the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "posix/icmp_report.hpp"

namespace curve_probe {

// What came back for the SYN sent with one hop limit.
enum class HopAnswer {
  TimeExceeded,  // a router on the way: ICMP time exceeded
  Unreachable,   // a host on the way says the node cannot be reached: ICMP destination unreachable
  Node,          // the node itself: its SYN-ACK or its reset
};

// "time_exceeded", "unreachable", "node".
std::string_view hop_answer_name(HopAnswer answer) noexcept;

struct IcmpKind {
  int type = 0;
  int code = 0;

  friend bool operator==(const IcmpKind&, const IcmpKind&) = default;
};

// One hop limit's SYN and its answer; everything but `ttl` nothing where none came.
struct TraceHop {
  int ttl = 0;
  std::optional<std::string> address;  // who answered
  std::optional<std::int64_t> rtt_us;  // from the SYN to its answer
  std::optional<HopAnswer> answer;
  std::optional<IcmpKind> icmp;  // for the ICMP answers

  bool answered() const noexcept { return answer.has_value(); }
};

// What an ICMP error on a trace socket's queue says of its hop: time exceeded or destination
// unreachable, for ICMP and ICMPv6 alike; nothing for any other kind (packet too big, a parameter
// problem), which says nothing of where the path ends. The hop's `ttl` and `rtt_us` are the
// caller's.
std::optional<TraceHop> hop_of(const IcmpReport& report);

// The path as traced to one node.
struct TracedPath {
  std::string destination;  // the address traced, as a literal
  std::uint16_t port = 0;
  int hops_tried = 0;  // SYNs sent, one per hop limit from 1
  // From hop 1 up: to the hop whose answer ended the path (the node, or a host that says
  // unreachable), or else every hop tried.
  std::vector<TraceHop> hops;
  // Something answered from the node's own address: the SYN got there.
  bool reached = false;
  // The time the trace was given ran out (a scrape's time-out), or it was interrupted, before
  // its own wait for the answers had ended.
  bool cut_short = false;
  // Where the trace could not send its SYNs, why: the failed call's error text ("connect: Network
  // is unreachable"); with `lookup_failed`, that of the look-up of `destination`, a host name
  // (empty for an answer that held no address).
  std::string failure;
  bool lookup_failed = false;

  // The highest hop that answered, counted from 1; nothing when none did.
  std::optional<int> last_answering_hop() const noexcept;
  // That hop.
  const TraceHop* last_answer() const noexcept;
};

}  // namespace curve_probe
