// The version line.
#include "version/version.hpp"

#include <sodium.h>
#include <zmq.h>

#include "version/project_version.hpp"

namespace curve_probe {

// Builds the one-line version text from the program name the caller passes, the project version
// compiled in, and what the two libraries report when asked.
std::string_view project_version() noexcept { return PROJECT_VERSION; }

std::string version_line(std::string_view program) {
  int major = 0;
  int minor = 0;
  int patch = 0;
  zmq_version(&major, &minor, &patch);
  const std::string zmq =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The views are copied into strings because operator+ does not join a std::string with a
  // std::string_view before C++26.
  return std::string(program) + " " + std::string(project_version()) + " (libzmq " + zmq +
         ", libsodium " + sodium_version_string() + ")";
}

}  // namespace curve_probe
