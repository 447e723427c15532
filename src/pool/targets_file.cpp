// Reading the targets file: the bytes from a path or standard input, then one check per line.
#include "pool/targets_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "errors/quoted.hpp"
#include "errors/text_sink.hpp"
#include "errors/utf8.hpp"
#include "keys/server_key.hpp"
#include "posix/file_descriptor.hpp"
#include "probe/endpoint.hpp"

namespace curve_probe {
namespace {

constexpr std::string_view FORMAT = "DEST ADDRESS PORT [NAME]";
constexpr std::string_view STANDARD_INPUT_NAME = "standard input";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// C0 controls other than the tab, and DEL: nothing that could steer a terminal when a name or
// an address is printed back.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The code points of Unicode's category Cf (format characters, Unicode 15): invisible, yet they
// hide text, reorder it (the BiDi embeddings, overrides and isolates) or join it when a name is
// shown in a terminal or a page.
constexpr struct {
  char32_t first;
  char32_t last;
} FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t code_point) {
  for (const auto& range : FORMAT_CHARACTERS) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

// The code point that starts at `text[i]` of well-formed UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code_point = lead & LEAD_BITS[length];
  for (std::size_t k = 1; k < length; ++k) {
    code_point = (code_point << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
  }
  return {code_point, length};
}

// "U+202E", at least four hexadecimal digits.
std::string code_point_text(char32_t code_point) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "U+%04X", static_cast<unsigned>(code_point));
  return text.data();
}

// What is wrong with the first character of `text` that must not be in a targets file, if any.
std::optional<std::string> unsafe_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (const auto byte = static_cast<unsigned char>(text[i]); byte >= 0x20 && byte < 0x7F) {
      ++i;  // printable ASCII, most of any file
      continue;
    }
    const auto at_column = [i](std::string what, std::string character) {
      return "the line holds " + std::move(what) + " (" + std::move(character) + " at column " +
             std::to_string(i + 1) + ")";
    };
    if (is_control(text[i])) {
      return at_column("a control character",
                       "byte " + std::to_string(static_cast<unsigned char>(text[i])));
    }
    const auto [code_point, length] = code_point_at(text, i);
    if (code_point >= 0x80 && code_point <= 0x9F) {
      return at_column("a control character", code_point_text(code_point));
    }
    if (is_format_character(code_point)) {
      return at_column("an invisible format character", code_point_text(code_point));
    }
    i += length;
  }
  return std::nullopt;
}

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

std::string display_of(const ChainedError& error) {
  StringSink sink;
  (void)error.display(sink);  // a StringSink never refuses
  return sink.text();
}

// "Error while transform to base58: Invalid character '108' at position 3": the step that
// failed and, from the end of its chain, what was wrong, in the words of the single run.
std::string key_problem(const VantorError& error) {
  const ChainedError* step = error.cause();
  if (step == nullptr) return error.display_string();
  const ChainedError* deepest = step;
  while (deepest->cause() != nullptr) deepest = deepest->cause();
  std::string text = display_of(*step);
  if (deepest != step) text += ": " + display_of(*deepest);
  return text;
}

// The longest base58 text of 32 bytes. Any longer one decodes to more bytes than a key has, however
// many of its digits are leading "1"s.
constexpr std::size_t LONGEST_KEY_TEXT = 44;

// The server key of `dest`, as try_derive_curve_server_key gives it, but a DEST too long for a key
// is refused without decoding it, which takes time quadratic in its length: with its rightmost
// invalid byte if it has one (the decoder finds that in one pass), else as any text that does not
// decode to 32 bytes is refused, of which the empty one is the quickest.
Result<curve25519::PublicKey, VantorError> server_key_of(std::string_view dest) {
  constexpr std::string_view ALPHABET =
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  static constexpr std::array<bool, 256> IS_DIGIT = [ALPHABET] {
    std::array<bool, 256> table{};
    for (const char c : ALPHABET) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  const auto is_digit = [](char c) { return IS_DIGIT[static_cast<unsigned char>(c)]; };
  if (dest.size() <= LONGEST_KEY_TEXT || !std::all_of(dest.begin(), dest.end(), is_digit)) {
    return try_derive_curve_server_key(dest);
  }
  return try_derive_curve_server_key({});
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

  // Adds the target of `text` (line `line`, without its line break), if it holds one.
  std::optional<TargetsError> add(std::size_t line, std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (!is_valid_utf8(text)) return error(line, "the line is not UTF-8 text");
    if (auto unsafe = unsafe_character(text)) return error(line, std::move(*unsafe));
    const std::vector<std::string_view> fields = split_fields(text.substr(0, text.find('#')));
    if (fields.empty()) return std::nullopt;
    if (fields.size() < 3 || fields.size() > 4) {
      return error(line, std::string(fields.size() < 3 ? "too few" : "too many") + " fields (" +
                             std::to_string(fields.size()) + "); a target is " +
                             std::string(FORMAT));
    }
    auto server_key = server_key_of(fields[0]);
    if (!server_key) {
      return error(line, "DEST " + quoted(fields[0]) + " is not a verification key (" +
                             key_problem(server_key.error()) + ")");
    }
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
  std::size_t line = 0;
  // A byte-order mark that an editor put first is no part of line 1.
  std::size_t start = content.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    if (auto failure = checker.add(++line, content.substr(start, end - start))) {
      return Err{std::move(*failure)};
    }
    start = end + 1;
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
