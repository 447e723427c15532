// The threads that run password checks (bcrypt) away from the HTTP server's polling thread: a
// queue per client, served in turn, so that one client's stream of wrong passwords cannot keep
// another client's first try waiting behind it; and the CPU time all checks may spend bounded,
// whatever each one costs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace curve_probe::exporter {

struct PasswordCheckLimits {
  std::size_t threads = 2;
  // CPU seconds the checks may spend a second, all threads together, and the most they may spend
  // at once before the rate applies.
  double cpu_share = 1.0;
  std::chrono::milliseconds cpu_burst{2000};
  std::size_t per_client = 4;  // checks waiting from one client; beyond them a try is turned away
  std::size_t clients = 1024;  // clients with checks waiting
  std::chrono::milliseconds max_wait{10'000};  // a check not begun by then is turned away
};

class PasswordChecks {
 public:
  // Runs on one of the pool's threads: whether the password is right.
  using Work = std::function<bool()>;
  // Called once, on a pool thread or at once on the caller's: the check's answer, or nothing
  // when it was not run (its client has too many waiting, it waited too long, the pool stopped).
  using Done = std::function<void(std::optional<bool>)>;

  explicit PasswordChecks(PasswordCheckLimits limits = {});
  // Answers every check not yet answered with nothing; the threads end once their check does
  // (a bcrypt cannot be cut short), without being waited for.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Answers every check not yet answered with nothing, and every later one at once. Idempotent.
  void stop();

  // Queues `work` for `client` (what tells clients apart: client_group() of its address).
  void submit(std::string client, Work work, Done done);

  // Checks waiting, and checks begun, so far.
  std::size_t waiting() const;
  std::size_t begun() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What counts as one client for fairness: an IPv4 address, or the /64 network of an IPv6 one
// (which one host is commonly given whole); any other text as it is.
std::string client_group(std::string_view address);

}  // namespace curve_probe::exporter
