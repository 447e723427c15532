// The probe's paths that a real node cannot provoke: a failing send and an overflowing time-out.
#include "probe/ledger_status.hpp"

#include <gtest/gtest.h>
#include <zmq.h>

#include <cstdint>
#include <limits>

#include "errors/console.hpp"
#include "errors/fatal_stop.hpp"
#include "errors/text_sink.hpp"

namespace curve_probe {
namespace {

class LedgerStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made here rather than in a constructor because ASSERT_TRUE returns from the function, which
    // a constructor does not allow.
    auto created = ZmqSocket::create(context_, ZMQ_DEALER);
    ASSERT_TRUE(created);
    socket_.emplace(std::move(created).value());
    // Without lingering, a request still queued for a peer that never appears cannot hold up the
    // end of the context.
    ASSERT_TRUE(socket_->set_int_option(ZMQ_LINGER, 0));
  }

  // Declared before the socket, so it is destroyed after it; likewise `out_` outlives the capture
  // made on it.
  ZmqContext context_ = ZmqContext::create();
  std::optional<ZmqSocket> socket_;
  StringSink out_;
  ScopedOutputCapture capture_{out_};
};

TEST_F(LedgerStatus, FailedSendIsReportedOnceAndEndsTheProbe) {
  // Never connected, and told not to block: the send fails at once.
  ASSERT_TRUE(socket_->set_int_option(ZMQ_SNDTIMEO, 0));
  const auto result = check_ledger_status(*socket_, 15, 3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Resource temporarily unavailable");
  EXPECT_EQ(out_.text(), "Error Resource temporarily unavailable was occurred\n");
}

TEST_F(LedgerStatus, TimeoutThatOverflowsInMillisecondsStopsAfterTheWaitingLine) {
  // The largest number of seconds that fits in int64 as milliseconds: 9223372036854775. One more
  // gives 9223372036854776000 ms, past the maximum of 9223372036854775807.
  constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 1000;
  struct Case {
    std::int64_t timeout;
    const char* line;
  };
  const Case cases[] = {
      {LIMIT + 1, "Waiting for 9223372036854776 seconds for getting reply from server\n"},
      {-LIMIT - 1, "Waiting for -9223372036854776 seconds for getting reply from server\n"},
      {std::numeric_limits<std::int64_t>::min(),
       "Waiting for -9223372036854775808 seconds for getting reply from server\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    StringSink out;
    ScopedOutputCapture capture(out);
    // The waiting line must already be out when the stop is thrown, hence the check of the text
    // after it.
    EXPECT_THROW((void)wait_for_reply(*socket_, c.timeout), FatalStop);
    EXPECT_EQ(out.text(), c.line);
  }
}

TEST_F(LedgerStatus, NoTriesMeansNoWait) {
  // Connected to a peer that never appears, so the request is queued rather than blocking.
  ASSERT_TRUE(socket_->connect("inproc://nobody"));
  // With no try to wait for, the request still goes out and the result is the error of an
  // unanswered probe. The lowest int32 is included because subtracting one from it would overflow.
  for (const std::int32_t tries : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(tries);
    StringSink out;
    ScopedOutputCapture capture(out);
    const auto result = check_ledger_status(*socket_, 15, tries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Cannot connect to remote server");
    EXPECT_EQ(out.text(),
              "Successfully sent message: " + std::string(LEDGER_STATUS_REQUEST) + "\n");
  }
}

}  // namespace
}  // namespace curve_probe
