// Fuzzes the error type: chains built at random through the public constructors (messages,
// base58 and Z85 causes, errors wrapped in errors, shared or moved) print both forms without a
// crash, exactly as a model of the chain predicts; a sink that refuses a write stops them at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/chained_error.hpp"
#include "errors/error_capture.hpp"
#include "errors/text_sink.hpp"
#include "errors/vantor_error.hpp"
#include "keys/base58.hpp"
#include "keys/z85.hpp"

namespace {

using curve_probe::Base58Error;
using curve_probe::ChainedError;
using curve_probe::VantorError;
using curve_probe::VantorErrorKind;
using curve_probe::Z85EncodeError;

// Each nesting at least doubles the display text (a nested error lists its links twice), so
// nesting and the number of steps are kept small.
constexpr int MAX_NESTING = 6;
constexpr std::size_t MAX_STEPS = 24;
constexpr std::size_t MAX_MESSAGE = 48;

// Takes values off the front of the input; past its end every value is zero.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8U) | byte();
    return value;
  }
  std::string text() {
    const std::size_t length = byte() % (MAX_MESSAGE + 1);
    std::string result;
    for (std::size_t i = 0; i < length && !empty(); ++i)
      result.push_back(static_cast<char>(byte()));
    return result;
  }
  VantorErrorKind kind() {
    const auto code = static_cast<VantorErrorKind::Code>(byte() % VantorErrorKind::COUNT);
    return VantorErrorKind{code, u32()};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// What a chain must print: the display text of each error of the walk (kind first) and the
// debug form, worked out from how the chain was built.
struct Model {
  std::vector<std::string> walk;
  std::string debug;
  int nesting = 0;

  std::string display() const {
    std::string text;
    for (std::size_t i = 0; i < walk.size(); ++i) {
      text += i == 0 ? "Error: " : "  Caused by: ";
      text += walk[i];
      text += '\n';
    }
    return text;
  }
};

// Capture is off, so no call stack shows: below the message stands the cause's own debug text.
Model wrapped_model(const VantorErrorKind& kind, const std::string& message,
                    std::vector<std::string> cause_walk, const std::string& cause_debug,
                    int nesting) {
  Model model;
  model.walk = {kind.display_text(), message};
  model.walk.insert(model.walk.end(), cause_walk.begin(), cause_walk.end());
  model.debug = "VantorError { inner: " + cause_debug + "\n\n" + message + "\n\n" +
                kind.display_text() + " }";
  model.nesting = nesting;
  return model;
}

struct Entry {
  VantorError error;
  Model model;
};

// Counts its writes and refuses every one from the `allowed`-th on.
class RefusingSink final : public curve_probe::TextSink {
 public:
  explicit RefusingSink(std::size_t allowed) : allowed_(allowed) {}
  [[nodiscard]] bool write(std::string_view text) override {
    ++writes_;
    if (writes_ > allowed_) return false;
    text_.append(text);
    return true;
  }
  const std::string& text() const { return text_; }
  std::size_t writes() const { return writes_; }
  std::size_t allowed() const { return allowed_; }

 private:
  std::size_t allowed_;
  std::size_t writes_ = 0;
  std::string text_;
};

std::size_t count(std::string_view text, char c) {
  std::size_t n = 0;
  for (const char x : text) n += x == c ? 1 : 0;
  return n;
}

void check_refused(bool complete, const RefusingSink& sink, const std::string& full) {
  if (complete) {
    if (sink.writes() > sink.allowed() || sink.text() != full) std::abort();
  } else {
    // The refused write was the last one made, and what came before it stays written.
    if (sink.writes() != sink.allowed() + 1) std::abort();
    if (full.compare(0, sink.text().size(), sink.text()) != 0) std::abort();
  }
}

void check(const Entry& entry, std::size_t allowed_writes) {
  const std::string display = entry.model.display();
  if (entry.error.display_string() != display) std::abort();
  if (entry.error.debug_string() != entry.model.debug) std::abort();

  // One line per error of the walk (a message may hold line breaks of its own).
  std::size_t lines = entry.model.walk.size();
  for (const std::string& text : entry.model.walk) lines += count(text, '\n');
  if (count(display, '\n') != lines) std::abort();

  std::size_t errors = 1;
  for (const ChainedError* link = entry.error.cause(); link != nullptr; link = link->cause()) {
    if (errors >= entry.model.walk.size()) std::abort();
    curve_probe::StringSink sink;
    if (!link->display(sink) || sink.text() != entry.model.walk[errors]) std::abort();
    ++errors;
  }
  if (errors != entry.model.walk.size()) std::abort();
  const curve_probe::CallStack* stack = entry.error.call_stack();
  if (stack == nullptr || !stack->empty()) std::abort();

  RefusingSink display_sink(allowed_writes);
  check_refused(entry.error.display(display_sink), display_sink, display);
  RefusingSink debug_sink(allowed_writes);
  check_refused(entry.error.debug(debug_sink), debug_sink, entry.model.debug);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The model has no call stacks in it; the listings have tests of their own.
  setenv(curve_probe::ERROR_BACKTRACE_SETTING, "0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  std::vector<Entry> built;
  for (std::size_t step = 0; step < MAX_STEPS && !input.empty(); ++step) {
    const std::uint8_t op = input.byte();
    switch (op % 5) {
      case 0: {
        const VantorErrorKind kind = input.kind();
        std::string message = input.text();
        Model model = wrapped_model(kind, message, {}, "", 0);
        built.push_back({VantorError::with_message(kind, std::move(message)), std::move(model)});
        break;
      }
      case 1: {
        const Base58Error cause{input.byte(), std::size_t{input.u32()} << 8U | input.byte()};
        const VantorErrorKind kind = input.kind();
        std::string message = input.text();
        Model model =
            wrapped_model(kind, message, {cause.display_text()}, "\n\n" + cause.display_text(), 0);
        built.push_back({VantorError::wrap(cause, kind, std::move(message)), std::move(model)});
        break;
      }
      case 2: {
        const std::uint32_t field = input.u32();
        const Z85EncodeError cause = (op & 0x80U) != 0
                                         ? Z85EncodeError(Z85EncodeError::BadLength{field})
                                         : Z85EncodeError(Z85EncodeError::Utf8Conversion{field});
        const VantorErrorKind kind = input.kind();
        std::string message = input.text();
        Model model = wrapped_model(kind, message, {cause.display_text()}, cause.debug_text(), 0);
        built.push_back({VantorError::wrap(cause, kind, std::move(message)), std::move(model)});
        break;
      }
      case 3: {
        if (built.empty()) break;
        const std::size_t index = input.byte() % built.size();
        if (built[index].model.nesting >= MAX_NESTING) break;
        const VantorErrorKind kind = input.kind();
        std::string message = input.text();
        const Model& inner = built[index].model;
        // A nested error shows its whole listing, then the walk goes on below its kind.
        std::vector<std::string> cause_walk{inner.display()};
        cause_walk.insert(cause_walk.end(), inner.walk.begin() + 1, inner.walk.end());
        Model model =
            wrapped_model(kind, message, std::move(cause_walk), inner.debug, inner.nesting + 1);
        // Either a second handle on the same chain, or the only one, moved in.
        if ((op & 0x80U) != 0) {
          VantorError source = std::move(built[index].error);
          built.erase(built.begin() + static_cast<std::ptrdiff_t>(index));
          built.push_back(
              {VantorError::wrap(std::move(source), kind, std::move(message)), std::move(model)});
        } else {
          VantorError source = built[index].error;
          built.push_back(
              {VantorError::wrap(std::move(source), kind, std::move(message)), std::move(model)});
        }
        break;
      }
      default: {
        if (built.empty()) break;
        const Entry& entry = built[input.byte() % built.size()];
        check(entry, input.byte());
        break;
      }
    }
  }
  for (const Entry& entry : built) check(entry, 1 + count(entry.model.display(), '\n'));
  return 0;
}
