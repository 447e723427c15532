// Starting and quiescing the daemon.
#include "mhd/mhd_daemon.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace curve_probe::mhd {

std::string DaemonStartError::text() const {
  if (number != 0) return std::strerror(number);
  return "the HTTP daemon did not start";
}

Result<Daemon, DaemonStartError> Daemon::start(DaemonOptions options,
                                               MHD_AccessHandlerCallback handler,
                                               void* handler_cls) {
  options.add(MHD_OPTION_END, 0);
  // libmicrohttpd says no more than that it failed; a socket call that failed leaves its errno.
  errno = 0;
  // The port argument is ignored where the options give an address (MHD_OPTION_SOCK_ADDR).
  MHD_Daemon* daemon = MHD_start_daemon(options.flags, 0, nullptr, nullptr, handler, handler_cls,
                                        MHD_OPTION_ARRAY, options.items.data(), MHD_OPTION_END);
  if (daemon == nullptr) return Err{DaemonStartError{errno}};
  return Daemon(daemon);
}

std::uint16_t Daemon::bound_port() const noexcept {
  if (!daemon_) return 0;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_.get(), MHD_DAEMON_INFO_BIND_PORT);
  return info != nullptr ? info->port : std::uint16_t{0};
}

FileDescriptor Daemon::quiesce() noexcept {
  if (!daemon_) return FileDescriptor{};
  const MHD_socket listener = MHD_quiesce_daemon(daemon_.get());
  return FileDescriptor(listener == MHD_INVALID_SOCKET ? -1 : listener);
}

}  // namespace curve_probe::mhd
