// What the first bytes a peer sends say about it: a ZeroMQ greeting of which version and with
// which security mechanism, or no ZeroMQ at all. A pure reader of the bytes; tcp_check reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace curve_probe {

// The greeting of a ZMTP 3.x peer is this long; fewer bytes are read from any peer.
inline constexpr std::size_t GREETING_BYTES = 64;
// What a client sends first: the signature (0xFF, eight padding bytes, 0x7F) and major
// version 3, after which a peer of ZMTP 3.x sends the rest of its greeting.
inline constexpr std::size_t CLIENT_GREETING_BYTES = 11;
inline constexpr std::uint8_t CLIENT_GREETING[CLIENT_GREETING_BYTES] = {
    0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7F, 0x03};

enum class GreetingKind {
  Incomplete,   // a greeting so far; more bytes are needed, and the peer has not closed
  NotZmtp,      // the bytes are not the ZMTP signature (or the peer closed before it was whole)
  Truncated,    // the whole signature came, then the peer closed before the version or the rest
  ZmtpBefore3,  // the signature and a major version below 3 (ZMTP 2.0 sends 1)
  Zmtp3,        // a greeting of ZMTP 3.0 or later: version, mechanism and as-server flag known
};

// What read_greeting found. The fields after `kind` hold what the bytes told, as far as they go.
struct GreetingRead {
  GreetingKind kind = GreetingKind::Incomplete;
  std::size_t bytes = 0;           // bytes examined (at most GREETING_BYTES)
  std::uint8_t version_major = 0;  // ZmtpBefore3 and Zmtp3
  std::uint8_t version_minor = 0;  // Zmtp3
  // Zmtp3: the mechanism field with its trailing zero bytes removed, as raw bytes: "NULL",
  // "PLAIN", "CURVE", or whatever the peer sent.
  std::string mechanism;
  // Zmtp3: every byte of `mechanism` is printable ASCII (0x20 to 0x7E). The empty name is.
  bool mechanism_printable = false;
  // Zmtp3: the as-server byte is not zero. libzmq (4.3) sends 0 whatever the socket's role, so
  // false says nothing about a libzmq peer.
  bool as_server = false;
  // NotZmtp: the first bytes read (at most NOT_ZMTP_START_BYTES), to show what the peer speaks.
  std::string start;
};

inline constexpr std::size_t NOT_ZMTP_START_BYTES = 16;

// Reads the bytes a peer sent after our CLIENT_GREETING, from the first byte on. `peer_closed`:
// no more bytes will come (the peer closed or reset the connection), so the answer is never
// Incomplete; a wait that ends is not a close, and leaves an Incomplete read as it is. A verdict
// comes as soon as the bytes allow: one byte that breaks the signature is NotZmtp; the major
// version byte after the signature decides ZmtpBefore3; a ZMTP 3.x greeting is Zmtp3 when all
// GREETING_BYTES came, or, when the peer closed, once the as-server byte came. Bytes past
// GREETING_BYTES are not looked at.
GreetingRead read_greeting(std::span<const std::uint8_t> bytes, bool peer_closed = false);

// The greeting for a report, a plain value (the JSON form: version "3.1", mechanism "NULL",
// as_server false). Only for ZmtpBefore3 (`mechanism` empty, `as_server` false) and Zmtp3.
struct GreetingSummary {
  std::string version;  // "3.1"; "1" for a ZMTP 2.0 peer (its major version byte alone)
  // Printable names as they are; others as "0x" and two hex digits a byte, so that the text is
  // always printable ASCII.
  std::string mechanism;
  bool as_server = false;
};

// True for the kinds that have a summary: ZmtpBefore3 and Zmtp3.
bool has_summary(const GreetingRead& read) noexcept;
// The summary of a read for which has_summary holds.
GreetingSummary summarize(const GreetingRead& read);

}  // namespace curve_probe
