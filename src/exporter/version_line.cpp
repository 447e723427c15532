// The libraries' versions as they report them at run time.
#include "exporter/version_line.hpp"

#include <sodium.h>
#include <zmq.h>

namespace curve_probe::exporter {

std::string exporter_version_line() {
  int major = 0;
  int minor = 0;
  int patch = 0;
  zmq_version(&major, &minor, &patch);
  return "curve-probe-exporter " + std::string(EXPORTER_VERSION) + " (libzmq " +
         std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
         ", libsodium " + sodium_version_string() + ")";
}

}  // namespace curve_probe::exporter
