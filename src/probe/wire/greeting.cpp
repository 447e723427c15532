// Reading a peer's ZMTP greeting: signature, version, mechanism, as-server flag (ZeroMQ RFC 23).
#include "probe/wire/greeting.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "errors/quoted.hpp"

namespace curve_probe {
namespace {

// Offsets into the greeting. Bytes 1 to 8 are padding of no meaning (libzmq sends the length 1
// there, for peers of ZMTP 1.0), so only the first and the last byte of the signature count.
constexpr std::size_t SIGNATURE_LAST = 9;
constexpr std::size_t MAJOR = 10;
constexpr std::size_t MINOR = 11;
constexpr std::size_t MECHANISM = 12;
constexpr std::size_t MECHANISM_BYTES = 20;
// The byte right after the mechanism field, which covers bytes 12 to 31. The bytes from 33 to the
// end of the greeting count towards its length but are not interpreted.
constexpr std::size_t AS_SERVER = 32;

constexpr std::uint8_t SIGNATURE_FIRST_BYTE = 0xFF;
constexpr std::uint8_t SIGNATURE_LAST_BYTE = 0x7F;
constexpr std::uint8_t FIRST_ZMTP3_MAJOR = 3;

bool is_printable(std::uint8_t byte) noexcept { return byte >= 0x20 && byte <= 0x7E; }

std::string hex_of(std::string_view bytes) {
  static constexpr std::array<char, 16> DIGITS = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string text = "0x";
  for (const char c : bytes) {
    // A plain char may be signed; without this cast a byte such as 0xFF could turn negative and
    // the shift would index outside DIGITS. Here it gives "ff".
    const auto byte = static_cast<std::uint8_t>(c);
    text += DIGITS[byte >> 4U];
    text += DIGITS[byte & 0x0FU];
  }
  return text;
}

}  // namespace

GreetingRead read_greeting(std::span<const std::uint8_t> bytes, bool peer_closed) {
  GreetingRead read;
  const auto b = bytes.first(std::min(bytes.size(), GREETING_BYTES));
  read.bytes = b.size();
  // Returns a copy of `read` as it stands, so the fields a verdict should carry must be filled
  // before this is called.
  const auto is = [&](GreetingKind kind) {
    read.kind = kind;
    if (kind == GreetingKind::NotZmtp) {
      const auto start = b.first(std::min(b.size(), NOT_ZMTP_START_BYTES));
      read.start.assign(start.begin(), start.end());
    }
    return read;
  };
  // For input that ends too early: a closed peer makes `when_closed` final, otherwise more bytes
  // may still decide.
  const auto short_of = [&](GreetingKind when_closed) {
    return is(peer_closed ? when_closed : GreetingKind::Incomplete);
  };

  // One wrong byte settles it without waiting for ten. Empty input passes on to the length check
  // below.
  if (!b.empty() && b[0] != SIGNATURE_FIRST_BYTE) return is(GreetingKind::NotZmtp);
  // A peer that sends only the first byte of the signature and closes has not greeted at all.
  if (b.size() <= SIGNATURE_LAST) return short_of(GreetingKind::NotZmtp);
  if (b[SIGNATURE_LAST] != SIGNATURE_LAST_BYTE) return is(GreetingKind::NotZmtp);
  if (b.size() <= MAJOR) return short_of(GreetingKind::Truncated);

  read.version_major = b[MAJOR];
  if (read.version_major < FIRST_ZMTP3_MAJOR) return is(GreetingKind::ZmtpBefore3);
  // Taken before the next length check, so that a Truncated or Incomplete read still holds the
  // minor version if it came.
  if (b.size() > MINOR) read.version_minor = b[MINOR];
  if (b.size() <= AS_SERVER) return short_of(GreetingKind::Truncated);

  const auto field = b.subspan(MECHANISM, MECHANISM_BYTES);
  // Searches from the back for the last byte that is not zero; its distance from rend is the
  // name's length. "NULL" and 16 zeros give 4, a field of zeros gives 0. A zero inside the name
  // stays and makes it unprintable.
  const auto end =
      std::find_if(field.rbegin(), field.rend(), [](std::uint8_t c) { return c != 0; });
  const auto name = field.first(static_cast<std::size_t>(field.rend() - end));
  read.mechanism.assign(name.begin(), name.end());
  read.mechanism_printable = std::all_of(name.begin(), name.end(), is_printable);
  read.as_server = b[AS_SERVER] != 0;
  // With 33 to 63 bytes each field is already filled, yet the kind stays Incomplete until the peer
  // closes.
  if (b.size() < GREETING_BYTES) return short_of(GreetingKind::Zmtp3);
  return is(GreetingKind::Zmtp3);
}

bool has_summary(const GreetingRead& read) noexcept {
  return read.kind == GreetingKind::ZmtpBefore3 || read.kind == GreetingKind::Zmtp3;
}

GreetingSummary summarize(const GreetingRead& read) {
  GreetingSummary summary;
  summary.version = std::to_string(read.version_major);
  // Before ZMTP 3 the reader stops at the major version, so there is no minor version or mechanism
  // to report.
  if (read.kind != GreetingKind::Zmtp3) return summary;
  summary.version.append(".").append(std::to_string(read.version_minor));
  summary.mechanism = read.mechanism_printable ? read.mechanism : hex_of(read.mechanism);
  summary.as_server = read.as_server;
  return summary;
}

}  // namespace curve_probe
