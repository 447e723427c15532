// How large an answer a probe takes from a node: the bound that keeps a peer from deciding how
// much memory a probe uses.
#pragma once

#include <cstdint>

namespace curve_probe {

// The largest answer a probe takes by default: what a single run has always handled.
inline constexpr std::int64_t SINGLE_RUN_ANSWER_BYTES = std::int64_t{64} << 20U;
// The largest answer a probe takes where it shares its process with many others (a pool, the
// exporter's scrapes). A node's answer to the request is well under a kibibyte.
inline constexpr std::int64_t SHARED_ANSWER_BYTES = std::int64_t{1} << 20U;

// Which of a probe's bounds a node went over (bad_reply).
enum class AnswerBound : std::uint8_t {
  Frame,     // one frame declared more than the bound: libzmq dropped the connection
  Received,  // more than the bound (and the framing's allowance) came in all
};

// A bad_reply from a bound, not from bytes that are not UTF-8: which bound, and its size
// (ProbeSettings::max_answer_bytes), which the report quotes.
struct OverBound {
  AnswerBound bound = AnswerBound::Frame;
  std::int64_t max_answer_bytes = 0;
  bool operator==(const OverBound&) const = default;
};

}  // namespace curve_probe
