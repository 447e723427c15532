// Building the endpoint text; telling port numbers from other texts.
#include "probe/endpoint.hpp"

namespace curve_probe {

std::string make_endpoint(std::string_view address, std::string_view port) {
  constexpr std::string_view SCHEME = "tcp://";
  std::string endpoint;
  endpoint.reserve(SCHEME.size() + address.size() + 1 + port.size());
  endpoint.append(SCHEME).append(address).append(":").append(port);
  return endpoint;
}

bool is_port_number(std::string_view port) noexcept {
  if (port.empty()) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so no length of text overflows value: 65536 fails at its last
    // digit.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace curve_probe
