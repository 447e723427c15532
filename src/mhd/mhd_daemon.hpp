// A libmicrohttpd daemon as a move-only handle: started with its options, stopped when its owner
// goes.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"

namespace curve_probe::mhd {

// What MHD_start_daemon takes besides the access handler: flags (MHD_USE_*) and an option list,
// ended by start() itself.
struct DaemonOptions {
  unsigned int flags = 0;
  std::vector<MHD_OptionItem> items;

  void add(MHD_OPTION option, std::intptr_t value, void* pointer = nullptr) {
    items.push_back(MHD_OptionItem{option, value, pointer});
  }
};

// Why a daemon did not start: the errno of the socket call that failed (a socket that would not
// bind), 0 where libmicrohttpd left none.
struct DaemonStartError {
  int number = 0;
  std::string text() const;  // strerror's, or "the HTTP daemon did not start"
};

class Daemon {
 public:
  Daemon() = default;

  // Starts a daemon with `options` whose requests go to `handler` with `handler_cls`; why not,
  // where it did not start.
  static Result<Daemon, DaemonStartError> start(DaemonOptions options,
                                                MHD_AccessHandlerCallback handler,
                                                void* handler_cls);

  MHD_Daemon* handle() const noexcept { return daemon_.get(); }
  // The port its listening socket is bound to (MHD_DAEMON_INFO_BIND_PORT); 0 where it has none.
  std::uint16_t bound_port() const noexcept;
  explicit operator bool() const noexcept { return daemon_ != nullptr; }

  // Stops accepting connections and hands back the listening socket (MHD_quiesce_daemon); an
  // empty descriptor when there is none or it was handed back already. The daemon keeps serving
  // the connections it has.
  FileDescriptor quiesce() noexcept;

  // Stops the daemon: its threads joined, every connection closed. Idempotent.
  void stop() noexcept { daemon_.reset(); }

 private:
  struct Stop {
    void operator()(MHD_Daemon* daemon) const noexcept { MHD_stop_daemon(daemon); }
  };
  explicit Daemon(MHD_Daemon* daemon) noexcept : daemon_(daemon) {}

  std::unique_ptr<MHD_Daemon, Stop> daemon_;
};

static_assert(!std::is_copy_constructible_v<Daemon> && !std::is_copy_assignable_v<Daemon> &&
              std::is_nothrow_move_constructible_v<Daemon> &&
              std::is_nothrow_move_assignable_v<Daemon>);

}  // namespace curve_probe::mhd
