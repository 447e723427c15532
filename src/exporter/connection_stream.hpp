// One request's view of a client connection for cpp-httplib: the bytes already received first,
// then the socket, every wait bounded by a deadline and every read by a byte budget.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

class ConnectionStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  // `fd` is a non-blocking socket, borrowed. `received` holds what came off it and is not read
  // yet. Reads from the socket end at `read_deadline` and after `read_budget` bytes; writing the
  // answer may take `write_timeout` from its first byte.
  ConnectionStream(int fd, std::string received, Clock::time_point read_deadline,
                   std::size_t read_budget, std::chrono::milliseconds write_timeout);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // What was received and not read: the start of a pipelined next request.
  std::string take_unread();

  // The answer written says "Connection: close": the connection ends after it.
  bool answer_says_close() const;

  // Nothing more is written: every write fails from now on.
  void drop() { dropped_ = true; }

 private:
  // Waits for `events` on the socket until `deadline`; true when they came.
  bool wait(short events, Clock::time_point deadline) const;
  Clock::time_point write_deadline();
  void keep_answer_head(std::string_view written);

  int fd_;
  std::string received_;
  std::size_t offset_ = 0;
  Clock::time_point read_deadline_;
  std::size_t read_budget_;
  std::chrono::milliseconds write_timeout_;
  std::optional<Clock::time_point> write_deadline_;
  std::string answer_head_;  // the written answer's head, as far as it has been written
  bool dropped_ = false;
};

}  // namespace curve_probe::exporter
