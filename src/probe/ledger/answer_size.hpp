// How large an answer a probe takes from a node: the bound that keeps a peer from deciding how
// much memory a probe uses.
#pragma once

#include <cstdint>
#include <string>

namespace curve_probe {

// The largest answer a probe takes by default: what a single run has always handled.
inline constexpr std::int64_t SINGLE_RUN_ANSWER_BYTES = std::int64_t{64} << 20U;
// The largest answer a probe takes where it shares its process with many others (a pool, the
// exporter's scrapes). A node's answer to the request is well under a kibibyte.
inline constexpr std::int64_t SHARED_ANSWER_BYTES = std::int64_t{1} << 20U;

// "64 MiB", "1 KiB", "1000 bytes": a bound as the reports quote it.
std::string size_text(std::int64_t bytes);

}  // namespace curve_probe
