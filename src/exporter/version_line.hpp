// The --version line. A stand-in: the shared version_line of the project replaces it.
#pragma once

#include <string>
#include <string_view>

namespace curve_probe::exporter {

inline constexpr std::string_view EXPORTER_VERSION = "0.2.0";

// "curve-probe-exporter 0.2.0 (libzmq 4.3.4, libsodium 1.0.18)": the versions of the libraries
// this process runs with, asked at run time.
std::string exporter_version_line();

}  // namespace curve_probe::exporter
