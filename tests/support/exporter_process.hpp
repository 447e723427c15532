// The built curve-probe-exporter as a child process on a free loopback port, a targets file for
// it, and HTTP requests to it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace curve_probe::exporter {

// A file in a folder of its own under the system's temporary folder, removed with its folder.
class TempFile {
 public:
  explicit TempFile(const std::string& content);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(const std::string& content) const;
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

struct HttpAnswer {
  int status = 0;  // 0: no answer at all
  std::string content_type;
  std::string body;
  std::string connection;  // the Connection header
};

// GET `path` from 127.0.0.1:`port` with `headers`; waits up to `limit` for the answer.
HttpAnswer http_get(std::uint16_t port, const std::string& path,
                    const httplib::Headers& headers = {},
                    std::chrono::seconds limit = std::chrono::seconds(60));

class ExporterProcess {
 public:
  // Starts the exporter with "--listen 127.0.0.1:0" and `args` (its standard error on the same
  // pipe as its output) and reads the port from its listening line. Throws std::runtime_error
  // when it does not start listening.
  explicit ExporterProcess(const std::vector<std::string>& args);

  std::uint16_t port() const { return port_; }
  HttpAnswer get(const std::string& path, const httplib::Headers& headers = {}) const {
    return http_get(port_, path, headers);
  }
  testing::ChildProcess& process() { return process_; }

 private:
  testing::ChildProcess process_;
  std::uint16_t port_ = 0;
};

}  // namespace curve_probe::exporter
