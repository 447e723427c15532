// Which engine a probe goes to: a trickle keeps to one engine's thread, and a probe past the few
// that one engine takes at once goes to another.
#include "exporter/engine_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/local_node.hpp"
#include "started_node.hpp"

namespace curve_probe::exporter {
namespace {

using namespace std::chrono_literals;

ProbeRequest request_to(const node::LocalNode& node) {
  ProbeRequest request;
  request.target = {node.dest(), "127.0.0.1", std::to_string(node.port()), std::nullopt};
  request.settings.timeout = 5;
  request.settings.tries_count = 1;
  request.settings.diagnose = true;
  return request;
}

// The threads the probes' outcomes came on, in the order they came.
class Outcomes {
 public:
  ProbeRunner::Done done() {
    return [this](std::optional<ProbeResult> result) {
      const std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      replied_.push_back(result && result->outcome.possible());
      changed_.notify_all();
    };
  }
  // Waits (bounded) for `count` outcomes and gives their threads.
  std::vector<std::thread::id> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return threads_.size() >= count; });
    for (const bool replied : replied_) EXPECT_TRUE(replied);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  std::vector<bool> replied_;
};

TEST(EngineRunner, ATrickleKeepsToOneEngineAndABurstSpillsOverToAnother) {
  const node::LocalNode node = testing::started_node();
  EngineRunner runner(EngineOptions{64, 1}, 3);
  Outcomes one_at_a_time;
  for (std::size_t i = 0; i < 5; ++i) {
    runner.start(request_to(node), std::nullopt, -1, one_at_a_time.done());
    ASSERT_EQ(one_at_a_time.wait_for(i + 1).size(), i + 1);
  }
  const std::vector<std::thread::id> trickle = one_at_a_time.wait_for(5);
  for (const std::thread::id thread : trickle) EXPECT_EQ(thread, trickle.front());

  // Held by the node until all are under way: the first few share an engine, the next goes on.
  node::NodeConfig slow;
  slow.mode = node::ReplyMode::Delayed;
  slow.delay = 300ms;
  const node::LocalNode delayed = testing::started_node(slow);
  Outcomes at_once;
  constexpr std::size_t BURST = 8;
  for (std::size_t i = 0; i < BURST; ++i) {
    runner.start(request_to(delayed), std::nullopt, -1, at_once.done());
  }
  const std::vector<std::thread::id> burst = at_once.wait_for(BURST);
  ASSERT_EQ(burst.size(), BURST);
  std::vector<std::thread::id> engines;
  for (const std::thread::id thread : burst) {
    if (std::find(engines.begin(), engines.end(), thread) == engines.end())
      engines.push_back(thread);
  }
  EXPECT_EQ(engines.size(), 2U) << "eight probes at once fill two engines and leave the third idle";
  runner.shutdown("the test ended");
}

}  // namespace
}  // namespace curve_probe::exporter
