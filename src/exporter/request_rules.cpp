// The head's rules, each with the reason libmicrohttpd leaves it to us.
#include "exporter/request_rules.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "exporter/http_server.hpp"
#include "exporter/web/ascii_case.hpp"

namespace curve_probe::exporter {
namespace {

// The methods a request may name; any other is refused as a bad request.
constexpr std::array<std::string_view, 10> METHODS = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

HttpReply plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text)};
}

}  // namespace

HeadVerdict check_head(const RequestHead& head, const HttpLimits& limits) {
  HeadVerdict verdict;
  auto refuse = [&verdict](int status, std::string text) {
    verdict.refusal = plain(status, std::move(text));
    verdict.oversized = status == 431;
    return verdict;
  };
  // Ours are tighter than libmicrohttpd's, whose only bound on a head is the connection's memory.
  if (head.target_bytes > limits.max_target_bytes) return refuse(414, "request target too long\n");
  bool line_too_long = false;
  std::optional<std::string_view> content_length;
  bool two_lengths = false;
  bool chunked = false;
  for (const auto& [name, value] : head.headers) {
    // "Name: value\r\n"
    if (name.size() + value.size() + 4 > limits.max_line_bytes) line_too_long = true;
    if (equal_ignoring_case(name, "Content-Length")) {
      if (content_length && *content_length != value) two_lengths = true;
      content_length = value;
    } else if (equal_ignoring_case(name, "Transfer-Encoding")) {
      chunked = true;
    }
  }
  if (line_too_long) return refuse(431, "header line too long\n");
  if (head.head_bytes > limits.max_head_bytes) return refuse(431, "request head too large\n");
  if (head.headers.size() > limits.max_header_count) {
    return refuse(431, "too many header fields\n");
  }
  // libmicrohttpd takes any HTTP/1.x version and any token as a method: a request that names
  // neither one we know is not taken for one we could answer.
  if ((head.version != "HTTP/1.1" && head.version != "HTTP/1.0") ||
      std::find(METHODS.begin(), METHODS.end(), head.method) == METHODS.end()) {
    return refuse(400, "bad request\n");
  }
  // libmicrohttpd reads the first Content-Length; a proxy in front of us may read another.
  if (two_lengths) return refuse(400, "bad Content-Length\n");
  // No length announced: max_body_bytes could only be told once that much had been read.
  if (chunked) return refuse(400, "request bodies are taken with a Content-Length only\n");
  // libmicrohttpd reads a body of any length.
  std::size_t length = 0;
  if (content_length) {
    const auto [end, error] = std::from_chars(
        content_length->data(), content_length->data() + content_length->size(), length);
    // Not a number: refused by libmicrohttpd before the head reached us. Past size_t: too large.
    if (error == std::errc::result_out_of_range) length = SIZE_MAX;
  }
  if (length > limits.max_body_bytes) return refuse(413, "request body too large\n");
  return verdict;
}

}  // namespace curve_probe::exporter
