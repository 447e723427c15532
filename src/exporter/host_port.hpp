// "HOST:PORT" texts, as --listen and an ad-hoc probe target give them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

struct HostPort {
  std::string host;  // an IPv6 literal without its brackets
  std::string port;  // a decimal number from 0 to 65535, as given
};

// Splits "HOST:PORT" at its last colon; an IPv6 literal comes in brackets ("[::1]:9702"). The host
// is a name or IPv4 address of letters, digits, '.', '-' and '_', or in brackets an IPv6 literal
// of hexadecimal digits, ':' and '.', with an optional zone after '%'; at most 253 bytes. The
// narrow alphabet keeps out what libzmq would read as more than an address (';' names a source
// address, '*' a wildcard). Nothing when `text` is not of that form.
std::optional<HostPort> split_host_port(std::string_view text);

// The reverse: "HOST:PORT", with brackets around an IPv6 literal.
std::string join_host_port(std::string_view host, std::string_view port);

}  // namespace curve_probe::exporter
