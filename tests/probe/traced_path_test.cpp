// What an error-queue message says of its hop.
#include "probe/path/traced_path.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace curve_probe {
namespace {

TEST(TracedPath, ReadsAnIcmpErrorAsItsHopsAnswer) {
  struct Case {
    int family;
    int type;
    int code;
    std::optional<HopAnswer> answer;
  };
  constexpr Case cases[] = {
      {AF_INET, 11, 0, HopAnswer::TimeExceeded},  // TTL exceeded in transit
      {AF_INET, 11, 1, HopAnswer::TimeExceeded},  // reassembly: still this hop's answer
      {AF_INET, 3, 0, HopAnswer::Unreachable},    // network unreachable
      {AF_INET, 3, 13, HopAnswer::Unreachable},   // administratively prohibited
      {AF_INET, 12, 0, std::nullopt},             // parameter problem: says nothing of the path
      {AF_INET, 4, 0, std::nullopt},              // source quench
      {AF_INET6, 3, 0, HopAnswer::TimeExceeded},  // hop limit exceeded
      {AF_INET6, 1, 4, HopAnswer::Unreachable},   // port unreachable
      {AF_INET6, 1, 1, HopAnswer::Unreachable},   // administratively prohibited
      {AF_INET6, 2, 0, std::nullopt},             // packet too big
      {AF_INET6, 11, 0, std::nullopt},            // IPv4's time exceeded means nothing in v6
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::to_string(each.family) + " " + std::to_string(each.type) + "/" +
                 std::to_string(each.code));
    const IcmpReport report{each.family, static_cast<std::uint8_t>(each.type),
                            static_cast<std::uint8_t>(each.code), EHOSTUNREACH, "192.0.2.1"};
    const std::optional<TraceHop> hop = hop_of(report);
    ASSERT_EQ(hop.has_value(), each.answer.has_value());
    if (!hop) continue;
    EXPECT_EQ(hop->answer, each.answer);
    EXPECT_EQ(hop->address, "192.0.2.1");
    EXPECT_EQ(hop->icmp, (IcmpKind{each.type, each.code}));
  }
  EXPECT_EQ(hop_of(IcmpReport{AF_INET, 11, 0, EHOSTUNREACH, ""})->address, std::nullopt);
}

TEST(TracedPath, ItsLastAnswerIsTheHighestHopThatAnswered) {
  TracedPath path;
  EXPECT_EQ(path.last_answering_hop(), std::nullopt);
  for (int ttl = 1; ttl <= 4; ++ttl) path.hops.push_back(TraceHop{ttl, {}, {}, {}, {}});
  path.hops[0].answer = HopAnswer::TimeExceeded;
  path.hops[2].answer = HopAnswer::TimeExceeded;
  EXPECT_EQ(path.last_answering_hop(), 3);
  EXPECT_EQ(path.last_answer(), &path.hops[2]);
}

}  // namespace
}  // namespace curve_probe
