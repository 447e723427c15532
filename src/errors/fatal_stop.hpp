// The fatal stop: the one way the run ends on an error that nobody hands back. It unwinds to
// process entry (so every owner releases what it holds, socket before context), where the
// diagnostic goes to standard error and the process ends with status 101.
#pragma once

#include <string>

#include "errors/call_stack.hpp"

namespace curve_probe {

inline constexpr int FATAL_EXIT_STATUS = 101;

// Where a fatal stop was raised. Built from the compiler builtins that g++ and clang share
// (clang 14 cannot provide SourcePlace with libstdc++ 12).
struct SourcePlace {
  const char* file = "";
  unsigned line = 0;
  const char* function = "";

  static constexpr SourcePlace current(const char* file = __builtin_FILE(),
                                       unsigned line = __builtin_LINE(),
                                       const char* function = __builtin_FUNCTION()) noexcept {
    return SourcePlace{file, line, function};
  }
};

// What a fatal stop means for a run's report: the outside input it could not use, or the
// program's own failure.
enum class StopKind {
  InternalError,   // a call that should not fail did (out of memory, a failing poll, ...)
  InvalidKey,      // the node's key cannot be used
  InvalidAddress,  // the node's address cannot be connected to as given
  InvalidOption,   // the command line cannot be used
};

// Thrown by `fatal_stop` and caught only at process entry. Deliberately not derived from
// std::exception, so that no general handler can swallow it.
class FatalStop {
 public:
  FatalStop(std::string message, SourcePlace where, CallStack stack,
            StopKind kind = StopKind::InternalError, std::string context = {});

  const std::string& message() const noexcept { return message_; }
  StopKind kind() const noexcept { return kind_; }
  // The text a report quotes for the stop: `context` when one was given, else the message.
  const std::string& context() const noexcept { return context_.empty() ? message_ : context_; }
  const SourcePlace& where() const noexcept { return where_; }

  // The whole diagnostic: the message, the place of the stop, then either the call-stack listing
  // (when CURVE_PROBE_BACKTRACE asks for it) or a one-line note naming that setting.
  std::string diagnostic() const;

 private:
  std::string message_;
  SourcePlace where_;
  CallStack stack_;
  StopKind kind_;
  std::string context_;
};

// Ends the run with `message`. Captures the call stack, listed from the caller, only when
// CURVE_PROBE_BACKTRACE is set to anything but "0".
[[noreturn, gnu::noinline]] void fatal_stop(std::string message,
                                            SourcePlace where = SourcePlace::current());

// As above, for a stop that means `kind` for the report; `context` is the text the report quotes
// when it is not the message itself (the connect error of an address that was refused).
[[noreturn, gnu::noinline]] void fatal_stop(std::string message, StopKind kind,
                                            std::string context = {},
                                            SourcePlace where = SourcePlace::current());

namespace detail {

// fatal_stop for functions that raise it on their caller's behalf: the call-stack listing starts
// at the frame that `return_address` returns into.
[[noreturn]] void fatal_stop_from(std::string message, SourcePlace where,
                                  const void* return_address,
                                  StopKind kind = StopKind::InternalError);

}  // namespace detail

// The check of an invariant of our own where no caller can be handed an error (a destructor): a
// library refusing a handle that its owner keeps valid. Not for any condition a run can meet:
// those are values for the front end. Writes the diagnostic, "broken invariant: " and `message`,
// and ends the process at once with status 101.
[[noreturn, gnu::noinline]] void broken_invariant(
    std::string message, SourcePlace where = SourcePlace::current()) noexcept;

// Writes the diagnostic of `stop` to standard error (best effort: a failing standard error has
// nowhere else to report to).
void write_diagnostic(const FatalStop& stop) noexcept;

// For a stop on the user's own mistake (a file or command line it cannot use), where the place
// in the source says nothing to them: the one line "PROGRAM: MESSAGE" to standard error, as
// write_diagnostic writes.
void write_mistake_line(const FatalStop& stop) noexcept;

// True when the general call-stack setting CURVE_PROBE_BACKTRACE is present and not "0".
bool backtrace_setting_on() noexcept;

// The name that starts every diagnostic line ("curve-probe" unless changed at process entry).
void set_program_name(const char* name) noexcept;

}  // namespace curve_probe
