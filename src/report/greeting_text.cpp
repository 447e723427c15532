// The greeting's line.
#include "report/greeting_text.hpp"

#include "errors/quoted.hpp"

namespace curve_probe {

// Words a greeting read as one line: a common opening, then an ending chosen by the read's kind
// and, within a kind, by how many bytes came or whether a mechanism was named.
std::string explain_greeting(const GreetingRead& read) {
  std::string line = "greeting from the node: ";
  switch (read.kind) {
    case GreetingKind::Incomplete:
      if (read.bytes == 0) return line + "none within the wait";
      return line + "incomplete within the wait (" + std::to_string(read.bytes) + " of " +
             std::to_string(GREETING_BYTES) + " bytes)";
    case GreetingKind::NotZmtp:
      if (read.bytes == 0) return line + "none, the peer closed the connection";
      // The count covers the bytes read, while the quoted start may be shorter: 41 bytes can show
      // just 16 characters.
      return line + "not ZeroMQ (" + std::to_string(read.bytes) +
             (read.bytes == 1 ? " byte: " : " bytes: ") + quoted(read.start) + ")";
    case GreetingKind::Truncated:
      return line + "ZeroMQ, cut short after " + std::to_string(read.bytes) + " bytes";
    case GreetingKind::ZmtpBefore3:
      return line + "ZMTP before 3.0 (major version " + std::to_string(read.version_major) + ")";
    case GreetingKind::Zmtp3: {
      const GreetingSummary summary = summarize(read);
      // An empty mechanism gets its own wording, or the line would end in a bare "mechanism ".
      if (summary.mechanism.empty()) return line + "ZMTP " + summary.version + ", no mechanism";
      return line + "ZMTP " + summary.version + ", mechanism " + summary.mechanism;
    }
  }
  return line + "unknown";
}

}  // namespace curve_probe
