// Reading a hop's answer, and the path's last answer.
#include "probe/path/traced_path.hpp"

#include <sys/socket.h>

#include <algorithm>

namespace curve_probe {
namespace {

// ICMP and ICMPv6 types that say where a SYN stopped.
constexpr int ICMP_TIME_EXCEEDED_TYPE = 11;
constexpr int ICMP_UNREACHABLE_TYPE = 3;
constexpr int ICMP6_TIME_EXCEEDED_TYPE = 3;
constexpr int ICMP6_UNREACHABLE_TYPE = 1;

}  // namespace

std::string_view hop_answer_name(HopAnswer answer) noexcept {
  switch (answer) {
    case HopAnswer::TimeExceeded:
      return "time_exceeded";
    case HopAnswer::Unreachable:
      return "unreachable";
    case HopAnswer::Node:
      return "node";
  }
  return "node";
}

std::optional<TraceHop> hop_of(const IcmpReport& report) {
  const bool v6 = report.family == AF_INET6;
  std::optional<HopAnswer> answer;
  if (report.type == (v6 ? ICMP6_TIME_EXCEEDED_TYPE : ICMP_TIME_EXCEEDED_TYPE)) {
    answer = HopAnswer::TimeExceeded;
  } else if (report.type == (v6 ? ICMP6_UNREACHABLE_TYPE : ICMP_UNREACHABLE_TYPE)) {
    answer = HopAnswer::Unreachable;
  }
  if (!answer) return std::nullopt;
  TraceHop hop;
  if (!report.offender.empty()) hop.address = report.offender;
  hop.answer = answer;
  hop.icmp = IcmpKind{report.type, report.code};
  return hop;
}

std::optional<int> TracedPath::last_answering_hop() const noexcept {
  const TraceHop* last = last_answer();
  if (last == nullptr) return std::nullopt;
  return last->ttl;
}

const TraceHop* TracedPath::last_answer() const noexcept {
  const auto last =
      std::find_if(hops.rbegin(), hops.rend(), [](const TraceHop& hop) { return hop.answered(); });
  return last == hops.rend() ? nullptr : &*last;
}

}  // namespace curve_probe
