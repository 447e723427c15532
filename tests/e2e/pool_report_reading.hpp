// Pools of many targets named n0, n1, ... and their reports read back in each format, for the
// tests that stop a large pool run along the way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace curve_probe::e2e {

inline const std::vector<std::string> POOL_FORMATS = {"text", "json", "jsonl", "nagios"};

// A targets file of `count` lines, all for the node with `dest` at 127.0.0.1:`port`.
std::string targets_at(const std::string& dest, std::uint16_t port, int count);

// Each target's name and reason as the report of one format gives them (nagios: "U" for a node
// with no reply time, "reply" for one with), and whether the report says it was interrupted by
// SIGTERM (jsonl never says).
struct PoolReport {
  std::vector<std::pair<std::string, std::string>> rows;
  bool says_interrupted = false;
};

// Reads the standard output of a pool run in `format`; a malformed report fails the test.
PoolReport read_report(const std::string& format, const std::string& out);

// Every one of n0 ... n<count - 1> in `report` exactly once, and nothing else.
void expect_every_target_once(const PoolReport& report, int count);

bool every_reason_is(const PoolReport& report, std::string_view reason);

}  // namespace curve_probe::e2e
