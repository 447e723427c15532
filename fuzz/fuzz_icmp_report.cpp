// Fuzzes the reading of an error queue's control messages: whatever the bytes claim, the reader
// stays within them, and an offender it reports is an address literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "posix/icmp_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A buffer of exactly the input's size, so that the sanitizer sees any read past it.
  std::vector<std::byte> control(size);
  for (std::size_t i = 0; i < size; ++i) control[i] = static_cast<std::byte>(data[i]);
  const auto report = curve_probe::read_icmp_report(control);
  if (!report) return 0;
  for (const char c : report->offender) {
    const bool literal = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.' || c == ':';
    if (!literal) std::abort();
  }
  return 0;
}
