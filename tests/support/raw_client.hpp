// A bare TCP client to 127.0.0.1 for tests that send HTTP byte by byte, hold connections idle or
// read what the server does with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

class RawClient {
 public:
  // Connects to 127.0.0.1:`port`, from `source` (another loopback address, such as
  // "127.0.0.2") when given; throws std::runtime_error when that fails.
  explicit RawClient(std::uint16_t port, const char* source = nullptr);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends all of `bytes`; false when the connection took them not.
  bool send(std::string_view bytes) const;
  // Everything the server sends until it closes the connection or `limit` passes; `closed`
  // tells which.
  std::string read_until_closed(std::chrono::milliseconds limit, bool& closed) const;
  // Reads until `count` answers (each a head and a Content-Length body) have come or `limit`
  // passes.
  std::string read_answers(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  int fd_ = -1;
};

// The status code of the first answer in `bytes` ("HTTP/1.1 431 ..."), or 0.
int status_of(std::string_view bytes);

}  // namespace curve_probe::exporter
