// Network namespaces through unshare(2) and the loopback's flags; Landlock through its system
// calls, whose network rules Debian 12's kernel headers do not have yet.
#include "isolation.hpp"

#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace curve_probe::testing {
namespace {

// From linux/landlock.h of Linux 6.7 (Landlock ABI 4).
struct LandlockRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
};
constexpr std::uint32_t LANDLOCK_CREATE_RULESET_VERSION = 1U << 0U;
constexpr std::uint64_t LANDLOCK_ACCESS_NET_CONNECT_TCP = 1U << 1U;
constexpr long FIRST_LANDLOCK_ABI_WITH_NETWORK = 4;

// Takes the number as an argument because it may be errno or the exit status of a trial child:
// "fork" with 1 (EPERM) gives "fork: Operation not permitted".
std::string error_text(const char* what, int error_number) {
  return std::string(what) + ": " + std::strerror(error_number);
}

}  // namespace

std::optional<std::string> network_namespace_unavailable() {
  if (::geteuid() != 0) return "not root: a network namespace of its own needs root";
  const pid_t child = ::fork();
  if (child < 0) return error_text("fork", errno);
  // The child hands its errno back as its exit status, whose 8 bits are enough for Linux error
  // numbers; 0 means success. With EPERM it exits with 1, which the parent turns back into text.
  // _exit leaves the stdio buffers copied from the parent unflushed, so no output appears twice.
  if (child == 0) _exit(::unshare(CLONE_NEWNET) == 0 ? 0 : errno);
  int status = 0;
  // A signal can interrupt the wait before the child ends; giving up on EINTR would leave the
  // child unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return error_text("waitpid", errno);
  }
  if (!WIFEXITED(status)) return "the trial of unshare(CLONE_NEWNET) did not exit";
  if (WEXITSTATUS(status) != 0) return error_text("unshare(CLONE_NEWNET)", WEXITSTATUS(status));
  return std::nullopt;
}

std::optional<std::string> enter_network_namespace(bool loopback_up) {
  if (::unshare(CLONE_NEWNET) != 0) return error_text("unshare(CLONE_NEWNET)", errno);
  if (!loopback_up) return std::nullopt;
  // Opened after unshare because a socket belongs to the network namespace it was created in: an
  // earlier one would act on the loopback the process has left.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error_text("socket", errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> error;
  // The flags are read first because SIOCSIFFLAGS takes the whole set: IFF_UP has to be added to
  // those already there.
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = error_text("SIOCGIFFLAGS lo", errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = error_text("SIOCSIFFLAGS lo", errno);
  }
  ::close(fd);
  return error;
}

std::optional<std::string> mount_namespace_unavailable() {
  if (::geteuid() != 0) return "not root: a mount namespace of its own needs root";
  const pid_t child = ::fork();
  if (child < 0) return error_text("fork", errno);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) _exit(errno);
    // use_resolv_conf needs this step too, so the trial exits with 0 only when both the unshare
    // and this mount call work.
    _exit(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return error_text("waitpid", errno);
  }
  if (!WIFEXITED(status)) return "the trial of unshare(CLONE_NEWNS) did not exit";
  if (WEXITSTATUS(status) != 0) return error_text("unshare(CLONE_NEWNS)", WEXITSTATUS(status));
  return std::nullopt;
}

// A failure after the unshare leaves the process in its new mount namespace; nothing here moves it
// back.
std::optional<std::string> use_resolv_conf(const std::string& content) {
  if (::unshare(CLONE_NEWNS) != 0) return error_text("unshare(CLONE_NEWNS)", errno);
  // Private: the bind mount must not reach the mount namespace the test was started in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return error_text("making / private", errno);
  }
  // mkstemp overwrites the six X in place, so path names the real file afterwards.
  std::string path = "/tmp/resolv_conf_XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return error_text("mkstemp", errno);
  // A short write counts as a failure too, so a truncated file is not mounted.
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  std::optional<std::string> error;
  if (!written) {
    error = "writing " + path + " failed";
  } else if (::mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    error = error_text("bind-mounting /etc/resolv.conf", errno);
  }
  ::unlink(path.c_str());  // the mount holds the file for as long as it is needed
  return error;
}

std::optional<std::string> tcp_connect_refusal_unavailable() {
  // With the version flag, a null attribute and size 0, the call returns the ABI number instead of
  // a descriptor, so there is nothing to close.
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) return error_text("Landlock", errno);
  if (abi < FIRST_LANDLOCK_ABI_WITH_NETWORK) {
    return "Landlock ABI " + std::to_string(abi) + " has no network rules (needs 4)";
  }
  return std::nullopt;
}

std::optional<std::string> refuse_tcp_connects() {
  if (auto unavailable = tcp_connect_refusal_unavailable()) return unavailable;
  // No rule is added to this ruleset: Landlock denies a handled access that no rule allows, so
  // handling TCP connects is enough to refuse them on every port. The 0 leaves file access as it
  // was.
  const LandlockRulesetAttr attr{0, LANDLOCK_ACCESS_NET_CONNECT_TCP};
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0U);
  if (ruleset < 0) return error_text("landlock_create_ruleset", errno);
  std::optional<std::string> error;
  // Must come before landlock_restrict_self, which the kernel refuses with EPERM to a caller that
  // has neither this flag nor CAP_SYS_ADMIN.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = error_text("PR_SET_NO_NEW_PRIVS", errno);
  } else if (::syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) {
    error = error_text("landlock_restrict_self", errno);
  }
  ::close(static_cast<int>(ruleset));
  return error;
}

}  // namespace curve_probe::testing
