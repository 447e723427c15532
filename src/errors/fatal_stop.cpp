// The fatal stop and its diagnostic.
#include "errors/fatal_stop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "errors/console.hpp"
#include "errors/error_capture.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

// Errors leave here in two ways. The fatal_stop functions throw a FatalStop holding message,
// place, kind and an optional stack, while broken_invariant builds the same object, prints it and
// ends the process without unwinding. The stack is recorded before the throw, while the raising
// frames still exist, but its symbols are looked up only when diagnostic() lists it. Both writers
// send their text through write_whole to descriptor 2. The name below is a plain unsynchronised
// pointer, so it must be set before another thread can print.
const char* program_name = "curve-probe";

// Source paths are absolute in CMake builds; operators need only the part inside the tree.
std::string_view short_path(std::string_view path) {
  // The last "/src/" wins, and the +1 drops its leading slash: "/home/src/x/src/errors/a.cpp"
  // becomes "src/errors/a.cpp". The result is a view into `path`.
  const auto at = path.rfind("/src/");
  if (at != std::string_view::npos) return path.substr(at + 1);
  const auto tests = path.rfind("/tests/");
  if (tests != std::string_view::npos) return path.substr(tests + 1);
  return path;
}

CallStack capture_if_asked(const void* return_address) {
  return backtrace_setting_on() ? CallStack::capture_from(return_address) : CallStack{};
}

}  // namespace

FatalStop::FatalStop(std::string message, SourcePlace where, CallStack stack, StopKind kind,
                     std::string context)
    : message_(std::move(message)),
      where_(where),
      stack_(std::move(stack)),
      kind_(kind),
      context_(std::move(context)) {}

std::string FatalStop::diagnostic() const {
  std::string text;
  text += program_name;
  text += ": fatal error: ";
  text += message_;
  text += "\n  raised at ";
  text += short_path(where_.file);
  text += ':';
  text += std::to_string(where_.line);
  text += " in ";
  text += where_.function;
  text += '\n';
  if (!stack_.empty()) {
    // StringSink accepts every write, so the listing's result can be ignored.
    StringSink sink;
    (void)stack_.write_listing(sink);
    text += sink.text();
    text += '\n';
  } else {
    text += "note: run with CURVE_PROBE_BACKTRACE=1 to show a call stack\n";
  }
  return text;
}

void fatal_stop(std::string message, SourcePlace where) {
  // The address must be taken in this function itself: read inside fatal_stop_from, it would point
  // back here and the listing would start one frame too deep.
  detail::fatal_stop_from(std::move(message), where, __builtin_return_address(0));
}

void fatal_stop(std::string message, StopKind kind, std::string context, SourcePlace where) {
  throw FatalStop(std::move(message), where, capture_if_asked(__builtin_return_address(0)), kind,
                  std::move(context));
}

void detail::fatal_stop_from(std::string message, SourcePlace where, const void* return_address,
                             StopKind kind) {
  throw FatalStop(std::move(message), where, capture_if_asked(return_address), kind);
}

void broken_invariant(std::string message, SourcePlace where) noexcept {
  try {
    write_diagnostic(FatalStop("broken invariant: " + std::move(message), where,
                               capture_if_asked(__builtin_return_address(0))));
  } catch (...) {  // NOLINT(bugprone-empty-catch): already on the way out
  }
  // Reached even when building the diagnostic threw. _Exit runs no destructors and no atexit
  // handlers.
  std::_Exit(FATAL_EXIT_STATUS);
}

namespace {

void write_whole(std::string_view rest) noexcept {
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    // An interrupted write is retried; any other failure, or a write of zero bytes, gives up
    // rather than loop forever. A partial write continues with what is left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write_diagnostic(const FatalStop& stop) noexcept {
  try {
    write_whole(stop.diagnostic());
  } catch (...) {  // NOLINT(bugprone-empty-catch): no memory left for the diagnostic
  }
}

void write_mistake_line(const FatalStop& stop) noexcept {
  try {
    write_whole(std::string(program_name) + ": " + stop.message() + "\n");
  } catch (...) {  // NOLINT(bugprone-empty-catch): no memory left for the diagnostic
  }
}

bool backtrace_setting_on() noexcept {
  const char* value = std::getenv(GENERAL_BACKTRACE_SETTING);
  return value != nullptr && std::string_view(value) != "0";
}

// Only the pointer is kept, so the text must outlive every later diagnostic.
void set_program_name(const char* name) noexcept { program_name = name; }

}  // namespace curve_probe
