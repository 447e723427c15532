// The rules a request's head must keep before it is routed, over the head as libmicrohttpd has
// read it. libmicrohttpd itself refuses a malformed request line or header, a Content-Length that
// is not a number, and a head too large for the connection's memory (414, 431), and reads an
// announced body whatever the method: only what it leaves to us is checked here.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "exporter/http_reply.hpp"

namespace curve_probe::exporter {

struct HttpLimits;

// A request's head as received.
struct RequestHead {
  std::string_view method;
  std::string_view version;  // "HTTP/1.1"
  std::size_t target_bytes = 0;
  std::size_t head_bytes = 0;  // the request line, the headers and the blank line
  std::vector<std::pair<std::string_view, std::string_view>> headers;  // in their order
};

// What the head's check says: refused or not.
struct HeadVerdict {
  std::optional<HttpReply> refusal;  // answered at once, and the connection closed
  bool oversized = false;            // the refusal is for size (431)
};

HeadVerdict check_head(const RequestHead& head, const HttpLimits& limits);

}  // namespace curve_probe::exporter
