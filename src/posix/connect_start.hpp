// How a non-blocking connect began, for the sockets that start one.
#pragma once

namespace curve_probe {

enum class ConnectStart {
  InProgress,  // the SYN is out; the answer comes as the socket's readiness
  Connected,   // at once (a local address)
};

}  // namespace curve_probe
