// The look-up over glibc's getaddrinfo_a, its notification on a thread of glibc's writing to an
// eventfd, and the memory the two threads share until both are done with it.
#include "probe/async_resolver.hpp"

#include <netdb.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "probe/file_descriptor.hpp"

namespace curve_probe {

// Everything glibc reads or writes while the look-up runs, so it lives on the heap and goes only
// when the resolver and the notification have both let go of it.
struct AsyncResolver::Lookup {
  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb request{};
  sigevent notification{};
  FileDescriptor wake;
  // Set by the notification before it signals `wake`; the request's fields are glibc's until then.
  std::atomic<bool> ended{false};
  // The resolver and the notification, once getaddrinfo_a has queued the look-up.
  std::atomic<int> owners{2};

  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }
};

namespace {

constexpr const char* TIMED_OUT_TEXT = "no answer within the wait";

void let_go(AsyncResolver::Lookup* lookup) noexcept {
  if (lookup->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete lookup;
}

// Runs on a thread of glibc's once getaddrinfo has returned.
void look_up_ended(sigval value) {
  auto* lookup = static_cast<AsyncResolver::Lookup*>(value.sival_ptr);
  lookup->ended.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Nothing to do if this fails: the eventfd's counter cannot overflow from one write.
  [[maybe_unused]] const ssize_t written = ::write(lookup->wake.get(), &one, sizeof one);
  let_go(lookup);
}

ResolveError error_of(int code, int error_number) {
  if (code == EAI_SYSTEM) return ResolveError{code, std::strerror(error_number)};
  return ResolveError{code, gai_strerror(code)};
}

}  // namespace

AsyncResolver::AsyncResolver(Clock::time_point deadline) noexcept
    : started_(Clock::now()), deadline_(deadline) {}

AsyncResolver AsyncResolver::start(std::string_view host, std::string_view port,
                                   Clock::time_point deadline, int family) {
  AsyncResolver resolver(deadline);
  auto lookup = std::make_unique<Lookup>();
  lookup->host.assign(host);
  lookup->port.assign(port);
  lookup->wake = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!lookup->wake) {
    resolver.finish_with(error_of(EAI_SYSTEM, errno));
    return resolver;
  }
  lookup->hints.ai_family = family;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->port.c_str();
  lookup->request.ar_request = &lookup->hints;
  lookup->notification.sigev_notify = SIGEV_THREAD;
  lookup->notification.sigev_value.sival_ptr = lookup.get();
  lookup->notification.sigev_notify_function = look_up_ended;

  gaicb* list[] = {&lookup->request};
  if (const int code = getaddrinfo_a(GAI_NOWAIT, list, 1, &lookup->notification); code != 0) {
    // Nothing was queued, so no notification comes.
    resolver.finish_with(error_of(code, errno));
    return resolver;
  }
  resolver.lookup_ = lookup.release();
  return resolver;
}

AsyncResolver::~AsyncResolver() { release(); }

AsyncResolver::AsyncResolver(AsyncResolver&& other) noexcept
    : lookup_(std::exchange(other.lookup_, nullptr)),
      started_(other.started_),
      deadline_(other.deadline_),
      result_(std::move(other.result_)) {}

AsyncResolver& AsyncResolver::operator=(AsyncResolver&& other) noexcept {
  if (this != &other) {
    release();
    lookup_ = std::exchange(other.lookup_, nullptr);
    started_ = other.started_;
    deadline_ = other.deadline_;
    result_ = std::move(other.result_);
  }
  return *this;
}

int AsyncResolver::fd() const noexcept { return lookup_ == nullptr ? -1 : lookup_->wake.get(); }

zmq_pollitem_t AsyncResolver::poll_item() const noexcept {
  return zmq_pollitem_t{nullptr, fd(), events(), 0};
}

void AsyncResolver::advance(short revents) {
  if (done() || revents == 0 || !lookup_->ended.load(std::memory_order_acquire)) return;
  const gaicb& request = lookup_->request;
  if (const int code = gai_error(const_cast<gaicb*>(&request)); code != 0) {
    // EAI_SYSTEM's errno was glibc's helper thread's; only the code came back.
    finish_with(ResolveError{code, gai_strerror(code)});
    return;
  }
  for (const addrinfo* info = request.ar_result; info != nullptr; info = info->ai_next) {
    if (auto address = SocketAddress::from_sockaddr(info->ai_addr, info->ai_addrlen)) {
      result_.addresses.push_back(*address);
    }
  }
  if (result_.addresses.empty()) {
    finish_with(ResolveError{EAI_NODATA, gai_strerror(EAI_NODATA)});
    return;
  }
  release();
  result_.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
}

void AsyncResolver::expire() {
  if (done()) return;
  finish_with(ResolveError{0, TIMED_OUT_TEXT});
}

void AsyncResolver::finish_with(ResolveError error) {
  release();
  result_.addresses.clear();
  result_.error = std::move(error);
  result_.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
}

void AsyncResolver::release() noexcept {
  Lookup* lookup = std::exchange(lookup_, nullptr);
  if (lookup == nullptr) return;
  // A look-up given up on is left to run to its end rather than cancelled with gai_cancel: glibc
  // keeps the notification's bookkeeping of a cancelled look-up for good (104 bytes each), while
  // one that runs to its end frees everything, ours last, in the notification.
  let_go(lookup);
}

}  // namespace curve_probe
