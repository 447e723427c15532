// Starting the exporter and talking to it.
#include "exporter_process.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace curve_probe::exporter {

using namespace std::chrono_literals;

// Gives a test a targets file, a running exporter and HTTP answers from it. The ExporterProcess
// constructor blocks until the child prints its listening line, so a constructed object has the
// port that its requests go to. Each request uses a client of its own, so none depends on an
// earlier connection.
TempFile::TempFile(const std::string& content) {
  std::string pattern = "/tmp/curve-probe-exporter-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  path_ = folder_ + "/targets.txt";
  write(content);
}

// The file goes first, since rmdir removes only an empty folder.
TempFile::~TempFile() {
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

void TempFile::write(const std::string& content) const {
  // Written aside and renamed, so that a reader never sees half a file.
  const std::string aside = path_ + ".new";
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // rename.
  std::ofstream(aside, std::ios::binary | std::ios::trunc) << content;
  if (::rename(aside.c_str(), path_.c_str()) != 0) throw std::runtime_error("rename failed");
}

HttpAnswer http_get(std::uint16_t port, const std::string& path, const httplib::Headers& headers,
                    std::chrono::seconds limit) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(10s);
  client.set_read_timeout(limit);
  const auto result = client.Get(path, headers);
  // Without a response the status stays 0.
  if (!result) return {};
  return {result->status, result->get_header_value("Content-Type"), result->body,
          result->get_header_value("Connection")};
}

ExporterProcess::ExporterProcess(const std::vector<std::string>& args)
    : process_(
          CURVE_PROBE_EXPORTER_BINARY,
          [&args] {
            std::vector<std::string> all = {"--listen", "127.0.0.1:0"};
            all.insert(all.end(), args.begin(), args.end());
            return all;
          }(),
          true) {
  const auto line =
      process_.line_starting("curve-probe-exporter: listening on http://127.0.0.1:", 30s);
  if (!line) throw std::runtime_error("the exporter did not start listening");
  // The prefix ends just before the port, so a rest of "43817" gives 43817.
  port_ = static_cast<std::uint16_t>(std::stoul(*line));
}

}  // namespace curve_probe::exporter
