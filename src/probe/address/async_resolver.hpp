// Resolving a host name without blocking the caller's thread, so that one loop can wait on
// any number of look-ups, connections and sockets at once, and a name that hangs holds up no
// other. getaddrinfo runs on a thread of the resolver's own and, when it is done, signals an
// eventfd that the caller waits on.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "probe/address/socket_address.hpp"
#include "probe/engine/descriptor_watch.hpp"

namespace curve_probe {

struct ResolveError {
  // The getaddrinfo code (EAI_NONAME: no such name; EAI_AGAIN: no answer from the name servers
  // for now; ...); 0 when the wait ended first.
  int code = 0;
  // gai_strerror(code) ("Name or service not known"), or "no answer within the wait".
  std::string text;
  int system_error = 0;  // errno, with EAI_SYSTEM (EMFILE: no descriptor for the look-up)
  bool timed_out() const noexcept { return code == 0; }
};

struct ResolveResult {
  // Every address found for TCP, in the order getaddrinfo gave them (the first is the one to
  // connect to); empty when `error` is set.
  std::vector<SocketAddress> addresses;
  std::optional<ResolveError> error;
  std::int64_t elapsed_us = 0;  // from the start to the result
  // When a resolver thread took the look-up: later than its start where every thread was busy.
  std::chrono::steady_clock::time_point began{};
};

// One look-up of one host name. Move-only. Single-threaded as TcpCheck: the caller waits on what
// watch() names, calls advance() with what the wait reported and expire() once deadline() has
// passed, until done(). The look-up
// itself runs on the resolver's threads, at most 32 at once in a process (later ones queue); one
// whose caller has given up on it (expire(), or the resolver destroyed) is left to end on its
// own, and its memory is released then, or skipped if its turn has not come.
class AsyncResolver {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts resolving `host` for TCP port `port` (a port number as text); `family` AF_UNSPEC
  // (IPv4 and IPv6) or AF_INET / AF_INET6 alone. An IP literal resolves to itself, but
  // SocketAddress::from_literal needs no resolver for it. Where the look-up cannot even be
  // started (no memory, no thread), the resolver is done already with that error.
  static AsyncResolver start(std::string_view host, std::string_view port,
                             Clock::time_point deadline, int family = AF_UNSPEC);

  ~AsyncResolver();
  AsyncResolver(AsyncResolver&& other) noexcept;
  AsyncResolver& operator=(AsyncResolver&& other) noexcept;
  AsyncResolver(const AsyncResolver&) = delete;
  AsyncResolver& operator=(const AsyncResolver&) = delete;

  // The eventfd that becomes readable when the look-up has ended; -1 once done.
  int fd() const noexcept;
  // fd() for reading until done, then nothing.
  std::optional<DescriptorWatch> watch() const noexcept;
  Clock::time_point deadline() const noexcept { return deadline_; }

  // Takes what the wait reported for fd(); collects the answer where the look-up has ended.
  void advance(Readiness ready);
  // Gives up at the deadline: the result is a timed-out ResolveError.
  void expire();

  bool done() const noexcept { return lookup_ == nullptr; }
  // Not done, and no resolver thread has taken the look-up yet: every one is busy with others.
  bool waiting_for_thread() const noexcept;
  const ResolveResult& result() const noexcept { return result_; }

  // What the resolver shares with its look-up thread; opaque, defined where it is used.
  struct Lookup;

 private:
  AsyncResolver(Clock::time_point deadline) noexcept;
  void finish_with(ResolveError error);
  void release() noexcept;

  Lookup* lookup_ = nullptr;  // shared with the look-up thread until both have let go
  Clock::time_point started_;
  Clock::time_point deadline_;
  ResolveResult result_;
};

static_assert(!std::is_copy_constructible_v<AsyncResolver> &&
              std::is_nothrow_move_constructible_v<AsyncResolver>);

}  // namespace curve_probe
