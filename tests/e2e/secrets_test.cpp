// The client's secret key: never printed in any form, not in a fatal-stop diagnostic with a call
// stack either, and wiped from every buffer of ours once the socket is set up.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>
#include <zmq.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_socket.hpp"
#include "errors/console.hpp"
#include "errors/error_capture.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/text_sink.hpp"
#include "node/local_node.hpp"
#include "probe/connection/base64.hpp"
#include "probe/connection/client_key_pair.hpp"
#include "probe/connection/socket_setup.hpp"
#include "probe/ledger/ledger_status.hpp"
#include "report/byte_list.hpp"
#include "required.hpp"
#include "started_node.hpp"

namespace curve_probe {
namespace {

using Key = std::array<std::uint8_t, 32>;
constexpr Key ZERO{};

// The secret key libzmq holds for the socket: the one the set-up gave it.
Key secret_key_of(const ZmqSocket& socket) {
  Key key{};
  std::size_t size = key.size();
  EXPECT_EQ(zmq_getsockopt(socket.handle(), ZMQ_CURVE_SECRETKEY, key.data(), &size), 0);
  EXPECT_EQ(size, key.size());
  EXPECT_NE(key, ZERO);
  return key;
}

std::string hex(const Key& key, bool upper) {
  std::string text;
  for (const std::uint8_t byte : key) {
    constexpr std::string_view LOWER = "0123456789abcdef";
    constexpr std::string_view UPPER = "0123456789ABCDEF";
    const std::string_view digits = upper ? UPPER : LOWER;
    text.push_back(digits[byte >> 4U]);
    text.push_back(digits[byte & 0xFU]);
  }
  return text;
}

// Every text form in which a program might show the key.
std::vector<std::pair<std::string, std::string>> forms_of(const Key& key) {
  std::array<char, 41> z85{};
  EXPECT_NE(zmq_z85_encode(z85.data(), key.data(), key.size()), nullptr);
  const std::string base64 = base64_encode(key);
  return {
      {"raw", std::string(key.begin(), key.end())},
      {"Z85", std::string(z85.data(), 40)},
      {"base64 (padding aside)", base64.substr(0, 43)},
      {"hex", hex(key, false)},
      {"HEX", hex(key, true)},
      {"byte list", byte_list(key)},
  };
}

void expect_nowhere_in(const std::string& text, const Key& key, const char* where) {
  for (const auto& [form, shown] : forms_of(key)) {
    EXPECT_EQ(text.find(shown), std::string::npos)
        << "the secret key, " << form << ", in " << where;
  }
}

// Sets an environment variable for the life of the object and then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Secrets, ClientSecretKeyIsInNoFatalStopDiagnostic) {
  const node::LocalNode node = testing::started_node();
  const ZmqContext context = testing::required(ZmqContext::create());
  auto connected = testing::connect_to_node(
      context, ProbeTarget{node.dest(), "127.0.0.1", std::to_string(node.port()), {}});
  ASSERT_TRUE(connected) << connected.error();
  ZmqSocket& socket = connected.value();
  const Key secret = secret_key_of(socket);

  // A fatal stop raised while the socket holds the key, with the call stack asked for.
  const ScopedEnvironment backtrace(GENERAL_BACKTRACE_SETTING, "1");
  std::string diagnostic;
  try {
    fatal_stop("a stop while the socket holds the key", StopKind::InvalidOption);
    ADD_FAILURE() << "no fatal stop";
  } catch (const FatalStop& stop) {
    diagnostic = stop.diagnostic();
  }
  EXPECT_NE(diagnostic.find("stack backtrace:"), std::string::npos) << diagnostic;
  expect_nowhere_in(diagnostic, secret, "the fatal-stop diagnostic");
}

TEST(Secrets, KeyPairWipesTheSecretKeyWhenItGoes) {
  alignas(ClientKeyPair) std::array<unsigned char, sizeof(ClientKeyPair)> storage{};
  auto* pair = new (storage.data()) ClientKeyPair(ClientKeyPair::generate().value());
  const Key public_key = pair->public_key;
  ASSERT_NE(pair->secret_key, ZERO);
  pair->~ClientKeyPair();
  // What the destroyed pair left behind: the public half as it was, the secret half zero bytes.
  Key left_public{};
  Key left_secret{};
  std::copy_n(storage.data() + offsetof(ClientKeyPair, public_key), 32, left_public.begin());
  std::copy_n(storage.data() + offsetof(ClientKeyPair, secret_key), 32, left_secret.begin());
  EXPECT_EQ(left_public, public_key);
  EXPECT_EQ(left_secret, ZERO);
}

// Runs `Job::call` on a thread whose stack is memory of our own, and copies what the call left on
// that stack the moment it returns, before any later call can overwrite it.
template <typename Job>
class StackSnapshot {
 public:
  static constexpr std::size_t STACK_SIZE = std::size_t{4} << 20U;

  explicit StackSnapshot(Job& job) : job_(job), copy_(STACK_SIZE) {
    stack_ =
        ::mmap(nullptr, STACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack_ == MAP_FAILED) throw std::bad_alloc();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack_, STACK_SIZE);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &StackSnapshot::run, this) != 0) {
      throw std::runtime_error("pthread_create failed");
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
  }
  ~StackSnapshot() { ::munmap(stack_, STACK_SIZE); }
  StackSnapshot(const StackSnapshot&) = delete;
  StackSnapshot& operator=(const StackSnapshot&) = delete;

  // Whether `bytes` occur anywhere in what the call left below its caller's frame.
  bool holds(std::string_view bytes) const {
    const auto same = [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); };
    return std::search(copy_.begin(), copy_.end(), bytes.begin(), bytes.end(), same) != copy_.end();
  }

 private:
  // Copies with plain loads and stores rather than a call, which would have a frame of its own
  // down in the region being copied. Reads the sanitizer's redzones between dead frames too.
  __attribute__((no_sanitize("address"))) static void* run(void* self_pointer) {
    auto& self = *static_cast<StackSnapshot*>(self_pointer);
    auto result = self.job_.call();
    volatile unsigned char marker = 0;
    const auto* low = static_cast<const volatile unsigned char*>(self.stack_);
    const auto* high = &marker;
    volatile unsigned char* out = self.copy_.data();
    for (const volatile unsigned char* p = low; p < high; ++p) *out++ = *p;
    self.job_.keep(std::move(result));
    return nullptr;
  }

  Job& job_;
  void* stack_ = nullptr;
  std::vector<unsigned char> copy_;
};

void expect_not_left_behind(const auto& snapshot, const Key& key, const char* after) {
  for (const auto& [form, shown] : forms_of(key)) {
    EXPECT_FALSE(snapshot.holds(shown))
        << "the secret key, " << form << ", on the stack after " << after;
  }
}

TEST(Secrets, KeyPairGenerationLeavesNoCopyOnTheStack) {
  struct Job {
    std::optional<ClientKeyPair> pair;
    static Result<ClientKeyPair, ZmqError> call() { return ClientKeyPair::generate(); }
    void keep(Result<ClientKeyPair, ZmqError> generated) {
      if (generated) pair.emplace(std::move(generated).value());
    }
  } job;
  const StackSnapshot snapshot(job);
  ASSERT_TRUE(job.pair);
  expect_not_left_behind(snapshot, job.pair->secret_key, "generating the key pair");
}

TEST(Secrets, SetUpLeavesNoCopyOnTheStack) {
  const node::LocalNode node = testing::started_node();
  const ZmqContext context = testing::required(ZmqContext::create());
  struct Job {
    const ZmqContext& context;
    std::string dest;
    std::string port;
    std::optional<ZmqSocket> socket;
    Result<ZmqSocket, std::string> call() const {
      return testing::connect_to_node(context, ProbeTarget{dest, "127.0.0.1", port, {}});
    }
    void keep(Result<ZmqSocket, std::string> connected) {
      if (connected) socket.emplace(std::move(connected).value());
    }
  } job{context, node.dest(), std::to_string(node.port()), std::nullopt};
  const StackSnapshot snapshot(job);
  ASSERT_TRUE(job.socket);
  expect_not_left_behind(snapshot, secret_key_of(*job.socket), "the set-up");
}

}  // namespace
}  // namespace curve_probe
