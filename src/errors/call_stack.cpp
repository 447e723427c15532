// Call-stack capture with glibc's backtrace(); listing without symbols for now.
#include "errors/call_stack.hpp"

#include <execinfo.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "errors/text_sink.hpp"

namespace curve_probe {

struct CallStack::Frames {
  std::vector<void*> addresses;
};

CallStack CallStack::capture(std::size_t skip) {
  std::array<void*, 128> buffer{};
  const int count = ::backtrace(buffer.data(), static_cast<int>(buffer.size()));
  CallStack stack;
  stack.frames_ = std::make_shared<Frames>();
  const std::size_t first = skip + 1;
  for (std::size_t i = first; i < static_cast<std::size_t>(count); ++i) {
    stack.frames_->addresses.push_back(buffer[i]);
  }
  return stack;
}

bool CallStack::write_listing(TextSink& sink) const {
  if (empty()) return true;
  if (!sink.write("stack backtrace:")) return false;
  std::size_t index = 0;
  for (void* address : frames_->addresses) {
    std::array<char, 64> line{};
    std::snprintf(line.data(), line.size(), "\n%4zu: <unresolved> (%p)", index++, address);
    if (!sink.write(line.data())) return false;
  }
  return true;
}

}  // namespace curve_probe
