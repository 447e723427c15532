// Splitting and joining "HOST:PORT".
#include "exporter/host_port.hpp"

#include "probe/address/endpoint.hpp"

namespace curve_probe::exporter {
namespace {

constexpr std::size_t LONGEST_HOST = 253;

bool is_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) noexcept {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9');
}

bool is_name(std::string_view host) noexcept {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!is_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_ipv6(std::string_view host) noexcept {
  const std::size_t percent = host.find('%');
  const std::string_view address = host.substr(0, percent);
  // A colon is required, so an IPv4 address in brackets is refused.
  if (address.find(':') == std::string_view::npos) return false;
  for (const char c : address) {
    if (!is_hex(c) && c != ':' && c != '.') return false;
  }
  // The zone follows the name rule and cannot be empty: "fe80::1%eth0" passes, "fe80::1%" does
  // not.
  return percent == std::string_view::npos || is_name(host.substr(percent + 1));
}

}  // namespace

std::optional<HostPort> split_host_port(std::string_view text) {
  // Without brackets, "::1:9702" splits into "::1" and "9702", and is_name then refuses the host
  // for its colons.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (!is_port_number(port)) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!is_ipv6(host)) return std::nullopt;
  } else if (!is_name(host)) {
    return std::nullopt;
  }
  // Measured without the brackets, but with any zone.
  if (host.size() > LONGEST_HOST) return std::nullopt;
  return HostPort{std::string(host), std::string(port)};
}

std::string join_host_port(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

}  // namespace curve_probe::exporter
