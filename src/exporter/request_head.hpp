// The checks a request head passes on the connection thread before a worker takes it: the
// request line, the header lines and their count, the head's size and the body it announces.
// What would hold a worker (a body still to come) or make a request read another's bytes (a GET
// with a body, a chunked or doubly sized body) is settled here, where waiting costs no thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

struct HeadLimits {
  std::size_t max_head_bytes = 16 * std::size_t{1024};  // the request line and the headers
  std::size_t max_header_count = 64;
  std::size_t max_line_bytes = 8 * std::size_t{1024};  // a header line, its line break included
  std::size_t max_request_line_bytes = 8 * std::size_t{1024};
  std::size_t max_body_bytes = 4096;
};

// What the connection thread does with a connection's bytes so far.
struct HeadCheck {
  enum class Kind {
    More,    // not a whole request yet: wait for more bytes
    Whole,   // a whole request: `request` is what a worker reads
    Refuse,  // answer `status` with `text` and close
  };
  Kind kind = Kind::More;
  // Whole: the head as handed on (Range and If-Range dropped: ranges are not served), the body
  // and whatever came after them, in the order they came.
  std::string request;
  // Refuse: the answer's status line less "HTTP/1.1 ", and its text.
  std::string status_line;
  std::string text;
};

// Reads a request's head as its bytes come, each byte looked at about once.
class HeadReader {
 public:
  explicit HeadReader(HeadLimits limits) : limits_(limits) {}

  // `received` is every byte of the connection not handed on yet: what the last call saw and
  // more. Once Whole or Refuse is returned, the reader is done with this request; reset() makes
  // it ready for the next.
  HeadCheck next(std::string_view received);
  void reset() { *this = HeadReader(limits_); }

 private:
  HeadCheck check_whole_head(std::string_view received);

  HeadLimits limits_;
  std::size_t line_start_ = 0;  // where the line being received starts
  std::size_t scanned_ = 0;     // bytes looked at for a line break
  std::size_t lines_ = 0;       // lines complete so far, the request line included
  std::size_t head_size_ = 0;   // once the head is whole: its bytes, the blank line included
  std::size_t body_size_ = 0;
  std::string head_;  // once the head is whole: as it is handed on
};

}  // namespace curve_probe::exporter
