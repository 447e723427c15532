// Symbol lookup for recorded frame addresses, over GCC's libbacktrace.
#pragma once

#include <cstdint>

#include "errors/frame_listing.hpp"

namespace curve_probe {

// The function names, files and lines at `return_address` (one symbol per inline level), from
// the debug information where there is some and from the symbol table for a missing name. The
// lookup state is made at the first call, for the whole process: a run that prints no stack
// never reads its own debug information. Safe to call from several threads.
FrameSymbols look_up_frame(std::uintptr_t return_address);

}  // namespace curve_probe
