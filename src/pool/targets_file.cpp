// Reading the targets file: the bytes from a path or standard input, then one check per line.
#include "pool/targets_file.hpp"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "errors/quoted.hpp"
#include "pool/pool_file_checks.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/read_to_end.hpp"
#include "probe/address/endpoint.hpp"

namespace curve_probe {
namespace {

// Quoted by both the field-count error and the "no targets" error, so it has to stay in step with
// the order in which LineChecker::add reads the fields.
constexpr std::string_view FORMAT = "DEST ADDRESS PORT [NAME]";
constexpr std::string_view STANDARD_INPUT_NAME = "standard input";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The fields are views into `text`, so they are usable only while its bytes live.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    // After trailing blanks `start` equals the text's size, and this test keeps an empty field
    // from being added.
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

// The shift turns bytes back into MiB: 16 << 20 bytes reads as "larger than 16 MiB".
std::string too_large() {
  return "larger than " + std::to_string(MAX_TARGETS_FILE_BYTES >> 20U) +
         " MiB; no pool is that large";
}

// Holds what one file's lines have in common: the names taken so far and the targets accepted. The
// file name is only a view, so the caller's text must outlive the checker.
class LineChecker {
 public:
  explicit LineChecker(std::string_view file_name) : file_name_(file_name) {}

  // Adds the target of `text` (line `line`, without its line break and carriage return), if it
  // holds one.
  std::optional<TargetsError> add(std::size_t line, std::string_view text) {
    // Runs on the whole line before the comment is cut off, so a forbidden character after "#"
    // refuses the file too.
    if (auto problem = text_problem(text)) return error(line, std::move(*problem));
    // Without a "#", find gives npos and substr keeps the whole line. A "#" inside a word cuts it
    // as well: "node#1" leaves the field "node".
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
    // `name` is copied into the map because it is moved into the target below. On a duplicate,
    // emplace changes nothing and `earlier` points at the first use, whose line the error quotes.
    const auto [earlier, added] = lines_by_name_.emplace(name, line);
    if (!added) {
      return error(line, "the name " + quoted(name) + " is already that of line " +
                             std::to_string(earlier->second));
    }
    // The fields are copied into strings here, so a target does not depend on the file's content
    // staying in memory.
    targets_.push_back(PoolTarget{std::move(name), std::string(fields[0]), std::string(fields[1]),
                                  std::string(fields[2]), line, server_key.value()});
    return std::nullopt;
  }

  // Not const, so that read_targets can move the list out once the last line has passed.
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

// What a read that failed says, after the file's name.
std::string read_failure_text(const ReadFailure& failure, const ReadLimit* limit) {
  // Only System leaves the switch, for the strerror text at the end; the other kinds return
  // messages of their own and do not use failure.number.
  switch (failure.kind) {
    case ReadFailure::Kind::System:
      break;
    // Whole seconds are shown as such: 2000 ms gives "2 s", while 1500 ms stays "1500 ms".
    case ReadFailure::Kind::TooSlow: {
      const auto ms = limit != nullptr ? limit->time_limit.count() : 0;
      return "cannot read it within " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
             "; is it a pipe that no program writes to?";
    }
    case ReadFailure::Kind::Stopped:
      return "reading it was cut short by a stop";
  }
  return std::string("cannot read it: ") + std::strerror(failure.number);
}

// Both public overloads end here; a null `limit` means a read without a deadline or stop
// descriptor.
Result<TargetsInput, TargetsError> read_input(const std::string& path, const ReadLimit* limit) {
  const bool standard_input = path == "-";
  TargetsInput input{standard_input ? std::string(STANDARD_INPUT_NAME) : path, {}};
  // Standard input stays open; a file is closed once read.
  FileDescriptor owned;
  // Standard input never goes into `owned`, whose destructor would close it.
  if (!standard_input) {
    auto opened = open_for_reading(path, limit != nullptr);
    if (!opened) {
      return Err{
          TargetsError{input.file_name, 0,
                       std::string("cannot open it: ") + std::strerror(opened.error().number)}};
    }
    // `owned` has to live until the read below is over, since `fd` is just its number.
    owned = std::move(opened).value();
  }
  const int fd = standard_input ? STDIN_FILENO : owned.get();
  ReadWithin within;
  if (limit != nullptr)
    within = {std::chrono::steady_clock::now() + limit->time_limit, limit->stop_fd};
  // The deadline in `within` is counted from after the open, not from the start of the call.
  auto read = read_to_end(fd, MAX_TARGETS_FILE_BYTES, limit != nullptr ? &within : nullptr);
  if (!read) return Err{TargetsError{input.file_name, 0, read_failure_text(read.error(), limit)}};
  // Content of exactly MAX_TARGETS_FILE_BYTES is accepted; one byte more is refused.
  if (read.value().size() > MAX_TARGETS_FILE_BYTES) {
    return Err{TargetsError{input.file_name, 0, too_large()}};
  }
  input.content = std::move(read).value();
  return input;
}

}  // namespace

Result<TargetsInput, TargetsError> read_targets_input(const std::string& path) {
  return read_input(path, nullptr);
}

Result<TargetsInput, TargetsError> read_targets_input(const std::string& path,
                                                      const ReadLimit& limit) {
  // The pointer is used only during this call, so a temporary `limit` is fine.
  return read_input(path, &limit);
}

Result<std::vector<PoolTarget>, TargetsError> read_targets(std::string_view file_name,
                                                           std::string_view content) {
  LineChecker checker(file_name);
  LineReader lines(content);
  while (const auto line = lines.next()) {
    // Returning at the first fault drops the targets already collected, so a caller never gets
    // part of a file.
    if (auto failure = checker.add(line->number, line->text)) return Err{std::move(*failure)};
  }
  // Reached by an empty file and also by one with nothing but blank lines and comments.
  if (checker.targets().empty()) {
    return Err{TargetsError{std::string(file_name), 0,
                            "no targets in it; each line names one as " + std::string(FORMAT)}};
  }
  return std::move(checker.targets());
}

Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path) {
  auto input = read_targets_input(path);
  if (!input) return Err{std::move(input).error()};
  // `input` ends with this function; the targets and errors hold strings of their own, so nothing
  // returned refers to it.
  return read_targets(input.value().file_name, input.value().content);
}

Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path,
                                                           const ReadLimit& limit) {
  auto input = read_targets_input(path, limit);
  if (!input) return Err{std::move(input).error()};
  return read_targets(input.value().file_name, input.value().content);
}

}  // namespace curve_probe
