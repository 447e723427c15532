// The run flow. The probe itself is not wired in yet.
#include "main/run_flow.hpp"

namespace curve_probe {

int run_flow(const ProbeOptions& /*options*/, ArgumentSequence& /*args*/) { return 0; }

}  // namespace curve_probe
