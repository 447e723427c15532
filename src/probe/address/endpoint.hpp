// The connect address of the node, which addresses are host names, and which port texts name a
// port.
#pragma once

#include <string>
#include <string_view>

namespace curve_probe {

// True when `address` is an IPv6 literal, bare ("::1") or in brackets ("[::1]"), a zone after
// "%" allowed ("fe80::1%eth0"). Host names and IPv4 addresses are not.
bool is_ipv6_literal(std::string_view address);

// True when `address` is a host name that libzmq would look up as it stands: letters, digits,
// '.', '-' and '_' only, beginning with a letter or a digit, and no IPv4 literal. Everything else
// (an IP literal, a source address before ';', a zone after '%', a text libzmq refuses) is not,
// and is left to libzmq as it is.
bool is_host_name(std::string_view address);

// "tcp://" + `address` + ":" + `port`, both as given (no test, trimming or escaping), except
// that a bare IPv6 literal gets the brackets libzmq needs to find where the port begins:
// "tcp://[::1]:9702".
std::string make_endpoint(std::string_view address, std::string_view port);

// True when `port` is a decimal number from 0 to 65535: ASCII digits only (leading zeros
// allowed), at least one. libzmq reads only the leading digits of a port and keeps their low 16
// bits, so "70000" would reach port 4464 and "5555x" port 5555; such texts are refused before
// libzmq sees them.
bool is_port_number(std::string_view port) noexcept;

}  // namespace curve_probe
