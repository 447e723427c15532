// An epoll set: many descriptors waited on at once, each reported with a key of its owner's.
#pragma once

#include <sys/epoll.h>

#include <cstdint>
#include <span>
#include <type_traits>

#include "errors/result.hpp"
#include "posix/file_descriptor.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Owns the epoll descriptor, not the descriptors it watches. Move-only.
class Epoll {
 public:
  // A new, empty set, closed on exec; epoll_create1's error where the kernel gives none.
  static Result<Epoll, PosixError> create() noexcept;

  int fd() const noexcept { return fd_.get(); }

  // Watches `fd` for `events` (EPOLLIN, EPOLLOUT, EPOLLET, ...), reported with `key`. EEXIST when
  // it is watched already.
  Status<PosixError> add(int fd, std::uint32_t events, std::uint64_t key) noexcept;
  // Changes what a watched `fd` is watched for and its key. ENOENT when it is not watched.
  Status<PosixError> modify(int fd, std::uint32_t events, std::uint64_t key) noexcept;
  // Stops watching `fd`. ENOENT when it is not watched, EBADF when it is closed already (a closed
  // descriptor has left every set by itself).
  Status<PosixError> remove(int fd) noexcept;

  // Waits up to `timeout_ms` (negative: no limit; 0: no wait) for any watched descriptor and
  // gives the events that came, at most room.size(), in `room`. A signal ends the wait early
  // with none.
  Result<std::span<const epoll_event>, PosixError> wait(std::span<epoll_event> room,
                                                        int timeout_ms) noexcept;

 private:
  explicit Epoll(FileDescriptor fd) noexcept : fd_(std::move(fd)) {}

  FileDescriptor fd_;
};

static_assert(!std::is_copy_constructible_v<Epoll> && !std::is_copy_assignable_v<Epoll> &&
              std::is_nothrow_move_constructible_v<Epoll> &&
              std::is_nothrow_move_assignable_v<Epoll>);

}  // namespace curve_probe
