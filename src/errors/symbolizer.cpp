// Symbol lookup with libbacktrace (linked statically, so the program gains no shared library).
#include "errors/symbolizer.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace curve_probe {
namespace {

struct FreeCloser {
  void operator()(char* text) const noexcept { std::free(text); }
};

std::string demangled(const char* name) {
  if (std::string_view(name).substr(0, 2) != "_Z") return name;
  int status = 0;
  const std::unique_ptr<char, FreeCloser> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status));
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

void ignore_error(void* /*data*/, const char* /*message*/, int /*errnum*/) {}

backtrace_state* shared_state() {
  // libbacktrace states cannot be freed and cache what they read, so there is one for the
  // process, made thread-safe, and only once a stack is actually printed.
  static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return state;
}

struct LineLookup {
  std::vector<FrameSymbol> symbols;
  bool failed = false;
};

int on_line_info(void* data, std::uintptr_t /*pc*/, const char* file, int line,
                 const char* function) {
  auto& lookup = *static_cast<LineLookup*>(data);
  if (file == nullptr && function == nullptr) return 0;  // nothing known at this level
  FrameSymbol symbol;
  if (function != nullptr) symbol.function = demangled(function);
  if (file != nullptr && line > 0) {
    symbol.file = file;
    symbol.line = static_cast<std::uint32_t>(line);
  }
  lookup.symbols.push_back(std::move(symbol));
  return 0;
}

void on_line_error(void* data, const char* /*message*/, int /*errnum*/) {
  static_cast<LineLookup*>(data)->failed = true;
}

struct NameLookup {
  std::optional<std::string> name;
  bool failed = false;
};

void on_symbol(void* data, std::uintptr_t /*pc*/, const char* name, std::uintptr_t /*value*/,
               std::uintptr_t /*size*/) {
  if (name != nullptr) static_cast<NameLookup*>(data)->name = demangled(name);
}

void on_symbol_error(void* data, const char* /*message*/, int /*errnum*/) {
  static_cast<NameLookup*>(data)->failed = true;
}

}  // namespace

FrameSymbols look_up_frame(std::uintptr_t return_address) {
  backtrace_state* const state = shared_state();
  if (state == nullptr) return std::nullopt;
  // A return address points after the call; one byte back lies inside the call instruction, whose
  // line and inline levels are the ones that belong to this frame.
  const std::uintptr_t pc = return_address == 0 ? 0 : return_address - 1;

  LineLookup lines;
  backtrace_pcinfo(state, pc, on_line_info, on_line_error, &lines);
  if (!lines.symbols.empty() && lines.symbols.back().function) return std::move(lines.symbols);

  // No debug information for the outermost level: the symbol table may still name the function.
  NameLookup name;
  backtrace_syminfo(state, pc, on_symbol, on_symbol_error, &name);
  if (name.name) {
    if (lines.symbols.empty()) lines.symbols.emplace_back();
    lines.symbols.back().function = std::move(name.name);
  } else if (lines.symbols.empty() && lines.failed && name.failed) {
    return std::nullopt;
  }
  return std::move(lines.symbols);
}

}  // namespace curve_probe
