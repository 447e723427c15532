// A node's greeting as the explanation tells it.
#pragma once

#include <string>

#include "probe/wire/greeting.hpp"

namespace curve_probe {

// The line of the explanation, without a line break: "greeting from the node: ZMTP 3.1,
// mechanism NULL", "greeting from the node: ZMTP before 3.0 (major version 1)", "greeting from
// the node: not ZeroMQ (41 bytes: "HTTP/1.0 400 Bad")" (the start in its quoted form). An
// Incomplete read is one whose wait ended: "greeting from the node: none within the wait".
std::string explain_greeting(const GreetingRead& read);

}  // namespace curve_probe
