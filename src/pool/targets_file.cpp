// Reading the targets file: the bytes from a path or standard input, then one check per line.
#include "pool/targets_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "errors/quoted.hpp"
#include "pool/pool_file_checks.hpp"
#include "posix/file_descriptor.hpp"
#include "probe/address/endpoint.hpp"

namespace curve_probe {
namespace {

constexpr std::string_view FORMAT = "DEST ADDRESS PORT [NAME]";
constexpr std::string_view STANDARD_INPUT_NAME = "standard input";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::string too_large() {
  return "larger than " + std::to_string(MAX_TARGETS_FILE_BYTES >> 20U) +
         " MiB; no pool is that large";
}

std::optional<std::string> read_all(int fd, std::string& content) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::string("cannot read it: ") + std::strerror(errno);
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
    if (content.size() > MAX_TARGETS_FILE_BYTES) return too_large();
  }
}

// read_all, but each read waits for `fd` to poll readable, and the waits end at the deadline or
// when `limit.stop_fd` polls readable. `fd` may be non-blocking.
std::optional<std::string> read_all_within(int fd, const ReadLimit& limit, std::string& content) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit.time_limit;
  std::array<char, 65536> buffer{};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      const auto ms = limit.time_limit.count();
      return "cannot read it within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             "; is it a pipe that no program writes to?";
    }
    std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{limit.stop_fd, POLLIN, 0}};
    const int ready = ::poll(waits.data(), limit.stop_fd >= 0 ? 2 : 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return std::string("cannot read it: ") + std::strerror(errno);
    if (ready <= 0) continue;
    if (limit.stop_fd >= 0 && waits[1].revents != 0) return "reading it was cut short by a stop";
    if (waits[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::string("cannot read it: ") + std::strerror(errno);
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
    if (content.size() > MAX_TARGETS_FILE_BYTES) return too_large();
  }
}

class LineChecker {
 public:
  explicit LineChecker(std::string_view file_name) : file_name_(file_name) {}

  // Adds the target of `text` (line `line`, without its line break and carriage return), if it
  // holds one.
  std::optional<TargetsError> add(std::size_t line, std::string_view text) {
    if (auto problem = text_problem(text)) return error(line, std::move(*problem));
    const std::vector<std::string_view> fields = split_fields(text.substr(0, text.find('#')));
    if (fields.empty()) return std::nullopt;
    if (fields.size() < 3 || fields.size() > 4) {
      return error(line, std::string(fields.size() < 3 ? "too few" : "too many") + " fields (" +
                             std::to_string(fields.size()) + "); a target is " +
                             std::string(FORMAT));
    }
    auto server_key = verification_key("DEST", fields[0]);
    if (!server_key) return error(line, std::move(server_key).error());
    if (!is_port_number(fields[2])) {
      return error(line, "PORT " + quoted(fields[2]) + " is not a number from 0 to 65535");
    }
    std::string name = fields.size() == 4 ? std::string(fields[3])
                                          : std::string(fields[1]) + ":" + std::string(fields[2]);
    const auto [earlier, added] = lines_by_name_.emplace(name, line);
    if (!added) {
      return error(line, "the name " + quoted(name) + " is already that of line " +
                             std::to_string(earlier->second));
    }
    targets_.push_back(PoolTarget{std::move(name), std::string(fields[0]), std::string(fields[1]),
                                  std::string(fields[2]), line, server_key.value()});
    return std::nullopt;
  }

  std::vector<PoolTarget>& targets() { return targets_; }

 private:
  TargetsError error(std::size_t line, std::string message) const {
    return TargetsError{std::string(file_name_), line, std::move(message)};
  }

  std::string_view file_name_;
  std::map<std::string, std::size_t, std::less<>> lines_by_name_;
  std::vector<PoolTarget> targets_;
};

}  // namespace

std::string TargetsError::text() const {
  std::string place = file_name;
  if (line != 0) place += ":" + std::to_string(line);
  return place + ": " + message;
}

namespace {

Result<TargetsInput, TargetsError> read_input(const std::string& path, const ReadLimit* limit) {
  const bool standard_input = path == "-";
  TargetsInput input{standard_input ? std::string(STANDARD_INPUT_NAME) : path, {}};
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer, with no time limit.
  const int flags = O_RDONLY | O_CLOEXEC | (limit != nullptr ? O_NONBLOCK : 0);
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), flags);
  if (fd < 0) {
    return Err{
        TargetsError{input.file_name, 0, std::string("cannot open it: ") + std::strerror(errno)}};
  }
  // Standard input stays open; a file is closed once read.
  const FileDescriptor owned(standard_input ? -1 : fd);
  std::optional<std::string> failure =
      limit != nullptr ? read_all_within(fd, *limit, input.content) : read_all(fd, input.content);
  if (failure) return Err{TargetsError{input.file_name, 0, std::move(*failure)}};
  return input;
}

}  // namespace

Result<TargetsInput, TargetsError> read_targets_input(const std::string& path) {
  return read_input(path, nullptr);
}

Result<TargetsInput, TargetsError> read_targets_input(const std::string& path,
                                                      const ReadLimit& limit) {
  return read_input(path, &limit);
}

Result<std::vector<PoolTarget>, TargetsError> read_targets(std::string_view file_name,
                                                           std::string_view content) {
  LineChecker checker(file_name);
  LineReader lines(content);
  while (const auto line = lines.next()) {
    if (auto failure = checker.add(line->number, line->text)) return Err{std::move(*failure)};
  }
  if (checker.targets().empty()) {
    return Err{TargetsError{std::string(file_name), 0,
                            "no targets in it; each line names one as " + std::string(FORMAT)}};
  }
  return std::move(checker.targets());
}

Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path) {
  auto input = read_targets_input(path);
  if (!input) return Err{std::move(input).error()};
  return read_targets(input.value().file_name, input.value().content);
}

Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path,
                                                           const ReadLimit& limit) {
  auto input = read_targets_input(path, limit);
  if (!input) return Err{std::move(input).error()};
  return read_targets(input.value().file_name, input.value().content);
}

}  // namespace curve_probe
