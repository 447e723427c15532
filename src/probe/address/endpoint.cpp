// Building the endpoint text; telling IPv6 literals, host names and port numbers from other texts.
#include "probe/address/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace curve_probe {
namespace {

bool is_bracketed(std::string_view address) {
  // The size test comes first because front() and back() are undefined on an empty text, and it
  // keeps size() - 2 from wrapping where the brackets are stripped.
  return address.size() >= 2 && address.front() == '[' && address.back() == ']';
}

}  // namespace

bool is_ipv6_literal(std::string_view address) {
  if (is_bracketed(address)) address = address.substr(1, address.size() - 2);
  // The zone names an interface; only the address before it must parse.
  address = address.substr(0, address.find('%'));
  // inet_pton stops at the first NUL, so "::1" followed by a NUL and more text would pass as
  // "::1".
  if (address.find('\0') != std::string_view::npos) return false;
  const std::string text(address);
  in6_addr parsed{};
  return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

bool is_host_name(std::string_view address) {
  const auto is_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (address.empty() || !is_alnum(address.front())) return false;
  for (const char c : address) {
    if (!is_alnum(c) && c != '.' && c != '-' && c != '_') return false;
  }
  const std::string text(address);
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) != 1;
}

std::string make_endpoint(std::string_view address, std::string_view port) {
  constexpr std::string_view SCHEME = "tcp://";
  // is_ipv6_literal also accepts "[::1]", so brackets already there are ruled out first.
  const bool bracket = !is_bracketed(address) && is_ipv6_literal(address);
  std::string endpoint;
  endpoint.reserve(SCHEME.size() + address.size() + 3 + port.size());
  endpoint.append(SCHEME);
  if (bracket) endpoint.push_back('[');
  endpoint.append(address);
  if (bracket) endpoint.push_back(']');
  endpoint.append(":").append(port);
  return endpoint;
}

bool is_port_number(std::string_view port) noexcept {
  if (port.empty()) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps `value` at 655359 or less, so a long text cannot overflow it;
    // "000080" still passes.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace curve_probe
