// The line that every program prints for --version.
#pragma once

#include <string>
#include <string_view>

namespace curve_probe {

// The project's version ("0.2.0"), as CMake's project(VERSION) gives it.
std::string_view project_version() noexcept;

// "<program> <project version> (libzmq <x.y.z>, libsodium <x.y.z>)", without a line break. The
// library versions are asked of the libraries at run time, so the line names the libraries
// actually loaded rather than the headers built against.
std::string version_line(std::string_view program);

}  // namespace curve_probe
