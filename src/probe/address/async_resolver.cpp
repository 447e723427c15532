// The look-up on a thread of the resolver's own, its end signalled on an eventfd, and the memory
// the two threads share until both are done with it.
#include "probe/address/async_resolver.hpp"

#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "posix/event_fd.hpp"
#include "posix/signals_blocked.hpp"

namespace curve_probe {

// Everything the look-up's thread reads or writes, so it lives on the heap and goes only when the
// resolver and that thread have both let go of it.
struct AsyncResolver::Lookup {
  explicit Lookup(EventFd wake_fd) noexcept : wake(std::move(wake_fd)) {}

  std::string host;
  std::string port;
  addrinfo hints{};
  EventFd wake;
  // Written by the look-up's thread before it sets `ended`; the resolver's to read after.
  int code = 0;
  int error_number = 0;  // errno, for EAI_SYSTEM
  addrinfo* answer = nullptr;
  std::atomic<bool> ended{false};
  // Set by the look-up's thread when it takes the look-up: until then it waits for a thread.
  std::atomic<bool> begun{false};
  // Written by the look-up's thread as it takes the look-up, before `ended`.
  std::chrono::steady_clock::time_point begun_at;
  // The resolver and the look-up's thread.
  std::atomic<int> owners{2};

  ~Lookup() {
    if (answer != nullptr) freeaddrinfo(answer);
  }
};

namespace {

constexpr const char* TIMED_OUT_TEXT = "no answer within the wait";

// Look-ups at once in a process. Each thread waits as long as its name servers take, so one that
// never answers holds one thread for the resolver's time-out; the rest go on.
constexpr std::size_t MOST_THREADS = 32;

void let_go(AsyncResolver::Lookup* lookup) noexcept {
  if (lookup->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete lookup;
}

ResolveError error_of(int code, int error_number) {
  if (code == EAI_SYSTEM) return ResolveError{code, std::strerror(error_number), error_number};
  return ResolveError{code, gai_strerror(code)};
}

// Runs on a look-up thread.
void look_up(AsyncResolver::Lookup* lookup) {
  // Given up on before its turn came: nobody waits for the answer.
  if (lookup->owners.load(std::memory_order_acquire) == 1) {
    let_go(lookup);
    return;
  }
  lookup->begun_at = std::chrono::steady_clock::now();
  lookup->begun.store(true, std::memory_order_release);
  lookup->code =
      getaddrinfo(lookup->host.c_str(), lookup->port.c_str(), &lookup->hints, &lookup->answer);
  lookup->error_number = errno;
  lookup->ended.store(true, std::memory_order_release);
  // Nothing to do if this fails: a write of one to an eventfd of our own fails only with EBADF
  // or EINVAL, which would be a fault of ours, and the resolver's deadline ends the wait anyway.
  (void)lookup->wake.signal();
  let_go(lookup);
}

// The look-up threads: one started whenever more look-ups wait than threads are free, up to
// MOST_THREADS, each kept for the process's life. (glibc's getaddrinfo_a makes a thread for each
// look-up's notification, under a lock that every new look-up waits for: about 100 us a look-up
// on the caller's thread, against about 20 us here.)
class LookupThreads {
 public:
  // Never destroyed: at exit a thread may still wait for a name server, or for work.
  static LookupThreads& get() {
    static LookupThreads* const threads = new LookupThreads;
    return *threads;
  }

  // Queues `lookup` for a thread; false where no thread runs and none could be started.
  bool queue(AsyncResolver::Lookup* lookup) {
    std::unique_lock lock(mutex_);
    queued_.push_back(lookup);
    if (idle_ > 0) wake_.notify_one();
    // A look-up must never wait for one that may hang: with no thread free, one more.
    if (queued_.size() <= idle_ || threads_ == MOST_THREADS) return true;
    ++threads_;
    lock.unlock();
    if (start_thread()) return true;
    lock.lock();
    --threads_;
    if (threads_ > 0) return true;  // it waits for a running thread
    std::erase(queued_, lookup);
    return false;
  }

 private:
  LookupThreads() = default;

  // With every signal blocked, which the thread keeps: the process's handlers run on its own
  // threads, not in a look-up.
  bool start_thread() {
    const AllSignalsBlocked blocked;
    try {
      std::thread([this] { work(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !queued_.empty(); });
      --idle_;
      AsyncResolver::Lookup* next = queued_.front();
      queued_.pop_front();
      lock.unlock();
      look_up(next);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<AsyncResolver::Lookup*> queued_;
  std::size_t threads_ = 0;  // started, or being started
  std::size_t idle_ = 0;     // waiting for a look-up, or woken for one
};

}  // namespace

AsyncResolver::AsyncResolver(Clock::time_point deadline) noexcept
    : started_(Clock::now()), deadline_(deadline) {}

AsyncResolver AsyncResolver::start(std::string_view host, std::string_view port,
                                   Clock::time_point deadline, int family) {
  AsyncResolver resolver(deadline);
  auto wake = EventFd::create();
  if (!wake) {
    resolver.finish_with(error_of(EAI_SYSTEM, wake.error().number));
    return resolver;
  }
  auto lookup = std::make_unique<Lookup>(std::move(wake).value());
  lookup->host.assign(host);
  lookup->port.assign(port);
  lookup->hints.ai_family = family;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_protocol = IPPROTO_TCP;
  lookup->hints.ai_flags = AI_NUMERICSERV;
  if (!LookupThreads::get().queue(lookup.get())) {
    // Not queued: no thread will let go of it.
    resolver.finish_with(error_of(EAI_SYSTEM, EAGAIN));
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

int AsyncResolver::fd() const noexcept { return lookup_ == nullptr ? -1 : lookup_->wake.fd(); }

std::optional<DescriptorWatch> AsyncResolver::watch() const noexcept {
  if (done()) return std::nullopt;
  return DescriptorWatch{fd(), Interest::Read};
}

bool AsyncResolver::waiting_for_thread() const noexcept {
  return !done() && !lookup_->begun.load(std::memory_order_acquire);
}

void AsyncResolver::advance(Readiness ready) {
  if (done() || !ready.any() || !lookup_->ended.load(std::memory_order_acquire)) return;
  result_.began = lookup_->begun_at;
  if (lookup_->code != 0) {
    finish_with(error_of(lookup_->code, lookup_->error_number));
    return;
  }
  for (const addrinfo* info = lookup_->answer; info != nullptr; info = info->ai_next) {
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
  // getaddrinfo cannot be stopped: a look-up given up on ends on its thread, which frees it then;
  // one whose turn has not come is skipped.
  let_go(lookup);
}

}  // namespace curve_probe
