// Starting and quiescing the daemon.
#include "mhd/mhd_daemon.hpp"

#include <utility>

namespace curve_probe::mhd {

Result<Daemon, std::string> Daemon::start(DaemonOptions options, MHD_AccessHandlerCallback handler,
                                          void* handler_cls) {
  options.add(MHD_OPTION_END, 0);
  // The port argument is ignored where the options hand over a listening socket.
  MHD_Daemon* daemon = MHD_start_daemon(options.flags, 0, nullptr, nullptr, handler, handler_cls,
                                        MHD_OPTION_ARRAY, options.items.data(), MHD_OPTION_END);
  if (daemon == nullptr) return Err{std::string("the HTTP daemon did not start")};
  return Daemon(daemon);
}

FileDescriptor Daemon::quiesce() noexcept {
  if (!daemon_) return FileDescriptor{};
  const MHD_socket listener = MHD_quiesce_daemon(daemon_.get());
  return FileDescriptor(listener == MHD_INVALID_SOCKET ? -1 : listener);
}

}  // namespace curve_probe::mhd
