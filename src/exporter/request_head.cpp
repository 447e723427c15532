// Reading a request head line by line as it comes.
#include "exporter/request_head.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace curve_probe::exporter {
namespace {

constexpr std::string_view LINE_END = "\r\n";
// The methods a request may name; any other is refused here, as the router would.
constexpr std::array<std::string_view, 10> METHODS = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
// Digits enough for any body we could take, few enough that they cannot overflow.
constexpr std::size_t LONGEST_LENGTH_DIGITS = 18;

HeadCheck refusal(std::string status_line, std::string text) {
  HeadCheck check;
  check.kind = HeadCheck::Kind::Refuse;
  check.status_line = std::move(status_line);
  check.text = std::move(text);
  return check;
}

HeadCheck bad_request(std::string text) { return refusal("400 Bad Request", std::move(text)); }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::size_t> read_length(std::string_view text) {
  if (text.empty() || text.size() > LONGEST_LENGTH_DIGITS ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t length = 0;
  for (const char digit : text) length = length * 10 + static_cast<std::size_t>(digit - '0');
  return length;
}

}  // namespace

HeadCheck HeadReader::next(std::string_view received) {
  if (head_size_ == 0) {
    while (true) {
      // A line break split between two reads is found from the byte before.
      const std::size_t from = std::max(line_start_, scanned_ == 0 ? 0 : scanned_ - 1);
      const std::size_t end = received.find(LINE_END, from);
      const std::size_t line_size = end == std::string_view::npos
                                        ? received.size() - line_start_
                                        : end + LINE_END.size() - line_start_;
      if (lines_ == 0 && line_size > limits_.max_request_line_bytes) {
        return refusal("414 URI Too Long", "request target too long\n");
      }
      if (lines_ > 0 && line_size > limits_.max_line_bytes) {
        return refusal("431 Request Header Fields Too Large", "header line too long\n");
      }
      const std::size_t through = end == std::string_view::npos ? received.size() : end + 2;
      if (through > limits_.max_head_bytes ||
          (end == std::string_view::npos && received.size() >= limits_.max_head_bytes)) {
        return refusal("431 Request Header Fields Too Large", "request head too large\n");
      }
      if (end == std::string_view::npos) {
        scanned_ = received.size();
        return {};
      }
      ++lines_;
      line_start_ = end + LINE_END.size();
      scanned_ = line_start_;
      if (line_size != LINE_END.size()) continue;
      if (lines_ == 1) return bad_request("bad request\n");
      // The blank line: the head is whole.
      if (lines_ - 2 > limits_.max_header_count) {
        return refusal("431 Request Header Fields Too Large", "too many header fields\n");
      }
      head_size_ = line_start_;
      HeadCheck checked = check_whole_head(received.substr(0, head_size_));
      if (checked.kind == HeadCheck::Kind::Refuse) return checked;
      break;
    }
  }
  if (received.size() < head_size_ + body_size_) return {};
  HeadCheck whole;
  whole.kind = HeadCheck::Kind::Whole;
  whole.request = std::move(head_);
  whole.request.append(received.substr(head_size_));
  return whole;
}

HeadCheck HeadReader::check_whole_head(std::string_view head) {
  const std::size_t request_line_end = head.find(LINE_END);
  const std::string_view request_line = head.substr(0, request_line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == 0 || first_space == std::string_view::npos ||
      second_space == std::string_view::npos || second_space == first_space + 1 ||
      request_line.find(' ', second_space + 1) != std::string_view::npos) {
    return bad_request("bad request\n");
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view version = request_line.substr(second_space + 1);
  if ((version != "HTTP/1.1" && version != "HTTP/1.0") ||
      std::find(METHODS.begin(), METHODS.end(), method) == METHODS.end()) {
    return bad_request("bad request\n");
  }

  head_.assign(head.substr(0, request_line_end + LINE_END.size()));
  std::optional<std::size_t> content_length;
  bool chunked = false;
  for (std::size_t at = request_line_end + LINE_END.size(); at + LINE_END.size() < head.size();) {
    const std::size_t end = head.find(LINE_END, at);
    const std::string_view line = head.substr(at, end - at);
    at = end + LINE_END.size();
    const std::size_t colon = line.find(':');
    // A line folded onto the one before, or a name with spaces, is read differently by
    // different readers: refused rather than guessed at.
    if (colon == 0 || colon == std::string_view::npos ||
        line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
      return bad_request("bad request\n");
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      const std::optional<std::size_t> length = read_length(value);
      if (!length || (content_length && *content_length != *length)) {
        return bad_request("bad Content-Length\n");
      }
      content_length = length;
    } else if (same_name(name, "Transfer-Encoding")) {
      chunked = true;
    }
    // Ranges are not served: every answer is whole, never parts of it (a page asked for in a
    // hundred overlapping parts would be sent a hundred times).
    if (same_name(name, "Range") || same_name(name, "If-Range")) continue;
    head_.append(line);
    head_.append(LINE_END);
  }
  head_.append(LINE_END);
  const bool without_body = method == "GET" || method == "HEAD";
  // A body where none belongs would otherwise be read as the next request, which a proxy in
  // front of us does not see as one.
  if (without_body && (chunked || content_length.value_or(0) > 0)) {
    return bad_request("a " + std::string(method) + " request has no body\n");
  }
  if (chunked) return bad_request("request bodies are taken with a Content-Length only\n");
  if (content_length.value_or(0) > limits_.max_body_bytes) {
    return refusal("413 Payload Too Large", "request body too large\n");
  }
  body_size_ = content_length.value_or(0);
  return {};
}

}  // namespace curve_probe::exporter
