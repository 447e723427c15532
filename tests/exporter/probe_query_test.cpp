// Reading /probe requests: what is probed, with which settings, and every refusal with its status
// and reason line.
#include "exporter/probe_query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/server_key.hpp"
#include "test_keys.hpp"

namespace curve_probe::exporter {
namespace {

using std::chrono::milliseconds;

// Feeds query parameters and an optional scrape time-out header to read_probe_query, then compares
// the finished ProbeRequest, or the refusal's status and exact reason text, with what is expected.
// Tests on the fixture share one small target list and go through read(), which supplies the same
// defaults each time, so an expected time limit can be worked out from the header, the timeout and
// the tries. The plain tests at the end need no targets: they call read_seconds and
// probe_time_limit directly, the two steps between the header's text and the probe's limit.
class ProbeQueryTest : public ::testing::Test {
 protected:
  // Both lines carry the same dest, so only name, address and port tell the targets apart. The
  // second has no name, which leaves it to be asked for as "::1:9703".
  ProbeQueryTest() {
    const std::string pool = dest + " 127.0.0.1 9702 alpha\n" + dest + " ::1 9703\n";
    targets = TargetList(read_targets("pool.txt", pool).value());
  }

  // Runs the reader with defaults of 5 seconds and 2 tries. A header of nullopt means that none
  // was sent, which is accepted; an empty string is a header that was sent, and is refused.
  Result<ProbeQuery, QueryError> read(const std::vector<QueryParam>& params,
                                      std::optional<std::string_view> header = std::nullopt,
                                      bool allow_ad_hoc = true) const {
    return read_probe_query(params, header, targets, ProbeDefaults{5, 2, allow_ad_hoc});
  }

  // Members are initialised before the constructor's body runs, so the body can already build the
  // target list from this key.
  const std::string dest = test_dest(1);
  TargetList targets;
};

TEST_F(ProbeQueryTest, ConfiguredTargetWithTheDefaults) {
  const auto query = read({{"target", "alpha"}});
  // The assertion ends the test on a refusal, so value() below is reached only when there is a
  // query to read.
  ASSERT_TRUE(query.has_value()) << query.error().reason;
  EXPECT_EQ(query.value().target, "alpha");
  EXPECT_FALSE(query.value().ad_hoc);
  EXPECT_FALSE(query.value().debug);
  const ProbeRequest& request = query.value().request;
  EXPECT_EQ(request.target.dest, dest);
  EXPECT_EQ(request.target.zmq_ip, "127.0.0.1");
  EXPECT_EQ(request.target.zmq_port, "9702");
  EXPECT_EQ(request.target.server_key, try_derive_curve_server_key(dest).value());
  EXPECT_TRUE(request.settings.diagnose);
  EXPECT_TRUE(request.settings.fail_fast) << "a certain answer need not wait";
  EXPECT_TRUE(request.settings.resolve_names) << "a hanging name would hold up other scrapes";
  EXPECT_EQ(request.settings.timeout, 5);
  EXPECT_EQ(request.settings.tries_count, 2);
  // With no header the limit is the timeout times the tries: 5 s x 2 = 10,000 ms.
  EXPECT_EQ(request.settings.time_limit, milliseconds(10'000));
}

TEST_F(ProbeQueryTest, NameDefaultsToAddressAndPortAndTheScrapeTimeoutCapsTheProbe) {
  // The header alone sets the limit here: 4 s less half a second is 3,500 ms, though 3 s x 2 tries
  // would allow 6 s. The parameters also come with target second, so their order does not matter.
  const auto query = read({{"debug", "true"}, {"target", "::1:9703"}, {"timeout", "3"}}, "4");
  ASSERT_TRUE(query.has_value()) << query.error().reason;
  EXPECT_TRUE(query.value().debug);
  EXPECT_EQ(query.value().request.target.zmq_ip, "::1");
  EXPECT_EQ(query.value().request.settings.timeout, 3);
  EXPECT_EQ(query.value().request.settings.time_limit, milliseconds(3'500));
}

// A trace shares the scrape's time-out with the probe: the probe leaves it 2.5 s, or half of a
// short one; without the header, the trace's own waits bound it after the probe's.
TEST_F(ProbeQueryTest, ATraceTakesItsTimeFromTheScrapesTimeOut) {
  // probe is the limit of the probe alone, both that of probe and trace together; nullopt in both
  // means no common limit is set.
  struct Case {
    std::optional<std::string_view> header;
    milliseconds probe;
    std::optional<milliseconds> both;
  };
  // At 10 s, half a second is held back, leaving 9,500 ms for both, and the trace's 2,500 ms
  // leaves the probe 7,000. At 3 s both get 2,500 ms; taking 2,500 from that would leave the probe
  // nothing, so it gets half, 1,250.
  const Case cases[] = {
      {"10", milliseconds(7'000), milliseconds(9'500)},
      {"3", milliseconds(1'250), milliseconds(2'500)},
      {std::nullopt, milliseconds(10'000), std::nullopt},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.header.value_or("no header")));
    const auto query = read({{"target", "alpha"}, {"trace", "true"}}, each.header);
    ASSERT_TRUE(query.has_value()) << query.error().reason;
    const ProbeSettings& settings = query.value().request.settings;
    EXPECT_EQ(settings.trace_hops, 30);
    EXPECT_EQ(settings.time_limit, each.probe);
    EXPECT_EQ(settings.trace_limit, each.both);
  }
  // An explicit false acts as no trace: zero hops, and the probe keeps the whole 9,500 ms.
  const auto untraced = read({{"target", "alpha"}, {"trace", "false"}}, "10");
  ASSERT_TRUE(untraced.has_value());
  EXPECT_EQ(untraced.value().request.settings.trace_hops, 0);
  EXPECT_EQ(untraced.value().request.settings.time_limit, milliseconds(9'500));
}

// The dest parameter is what makes a target ad hoc. The query keeps the target text as it was
// asked for, brackets included, while the address to connect to loses them.
TEST_F(ProbeQueryTest, AdHocTargetWithItsOwnKey) {
  const std::string other = test_dest(2);
  const auto query = read({{"target", "[::1]:9702"}, {"dest", other}});
  ASSERT_TRUE(query.has_value()) << query.error().reason;
  EXPECT_TRUE(query.value().ad_hoc);
  EXPECT_EQ(query.value().target, "[::1]:9702");
  const ProbeTarget& target = query.value().request.target;
  EXPECT_EQ(target.dest, other);
  EXPECT_EQ(target.zmq_ip, "::1");
  EXPECT_EQ(target.zmq_port, "9702");
  EXPECT_EQ(target.server_key, try_derive_curve_server_key(other).value());
}

// One request and the refusal it must get: 400 for input that cannot be used, 403 for an ad-hoc
// target where those are switched off.
struct RefusalCase {
  std::vector<QueryParam> params;
  std::optional<std::string_view> header;
  bool allow_ad_hoc;
  int status;
  std::string reason;
};

TEST_F(ProbeQueryTest, RefusesBadInputBeforeAnyProbe) {
  const std::string key = dest;
  // Reasons are compared word for word, so rewording a message means changing its row. The row
  // with a line break in the target expects it back as a backslash and an n, which keeps the
  // reason on one line. "0OIl" consists of the four characters that base58 leaves out.
  const std::vector<RefusalCase> cases = {
      {{}, {}, true, 400, "missing parameter target"},
      {{{"dest", key}}, {}, true, 400, "missing parameter target"},
      {{{"target", "alpha"}, {"target", "alpha"}},
       {},
       true,
       400,
       "parameter target given more than once"},
      {{{"target", "alpha"}, {"module", "curve"}}, {}, true, 400, "unknown parameter \"module\""},
      {{{"target", "beta"}}, {}, true, 400, "unknown target \"beta\""},
      {{{"target", "al\npha"}}, {}, true, 400, "unknown target \"al\\npha\""},
      {{{"target", "alpha"}, {"debug", "1"}}, {}, true, 400, "debug \"1\" is not true or false"},
      {{{"target", "alpha"}, {"trace", "yes"}},
       {},
       true,
       400,
       "trace \"yes\" is not true or false"},
      {{{"target", "alpha"}, {"timeout", "0"}},
       {},
       true,
       400,
       "timeout \"0\" is not a whole number of seconds from 1 to 3600"},
      {{{"target", "alpha"}, {"timeout", "1.5"}},
       {},
       true,
       400,
       "timeout \"1.5\" is not a whole number of seconds from 1 to 3600"},
      {{{"target", "alpha"}, {"timeout", "-1"}},
       {},
       true,
       400,
       "timeout \"-1\" is not a whole number of seconds from 1 to 3600"},
      {{{"target", "alpha"}, {"timeout", "3601"}},
       {},
       true,
       400,
       "timeout \"3601\" is not a whole number of seconds from 1 to 3600"},
      {{{"target", "alpha"}, {"timeout", ""}},
       {},
       true,
       400,
       "timeout \"\" is not a whole number of seconds from 1 to 3600"},
      {{{"target", "alpha"}},
       "ten",
       true,
       400,
       "X-Prometheus-Scrape-Timeout-Seconds \"ten\" is not a number of seconds"},
      {{{"target", "alpha"}},
       "0",
       true,
       400,
       "X-Prometheus-Scrape-Timeout-Seconds \"0\" is not a number of seconds"},
      {{{"target", "alpha"}},
       "",
       true,
       400,
       "X-Prometheus-Scrape-Timeout-Seconds \"\" is not a number of seconds"},
      // Ad hoc without --allow-ad-hoc is forbidden, whatever else is wrong with it.
      {{{"target", "127.0.0.1:9702"}, {"dest", key}},
       {},
       false,
       403,
       "ad-hoc targets are not allowed (see --allow-ad-hoc)"},
      {{{"target", "alpha"}, {"dest", "0OIl"}},
       {},
       false,
       403,
       "ad-hoc targets are not allowed (see --allow-ad-hoc)"},
      {{{"target", "127.0.0.1"}, {"dest", key}},
       {},
       true,
       400,
       "target \"127.0.0.1\" is not HOST:PORT"},
      {{{"target", "a;b:1"}, {"dest", key}}, {}, true, 400, "target \"a;b:1\" is not HOST:PORT"},
      {{{"target", "127.0.0.1:9702"}, {"dest", "0OIl"}},
       {},
       true,
       400,
       "dest \"0OIl\" is not a verification key"},
      {{{"target", "127.0.0.1:9702"}, {"dest", ""}},
       {},
       true,
       400,
       "dest \"\" is not a verification key"},
      // 32 zero bytes: base58 of the right length, and a point that has no CURVE key.
      {{{"target", "127.0.0.1:9702"}, {"dest", std::string(32, '1')}},
       {},
       true,
       400,
       "dest \"" + std::string(32, '1') + "\" is not a verification key"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto query = read(c.params, c.header, c.allow_ad_hoc);
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().status, c.status);
    EXPECT_EQ(query.error().reason, c.reason);
  }
}

// An empty ms means that the text must be refused.
struct SecondsCase {
  std::string_view text;
  std::optional<long> ms;
};

// Digits are needed on both sides of a point, and signs, exponents and spaces are refused. Parts
// of a millisecond are dropped: 0.0019 gives 1 ms, but 0.0001 would give 0 and is refused. The top
// is 86400 s, exceeded by a single millisecond in 86400.001; the twenty nines would not fit in 64
// bits.
TEST(ScrapeTimeout, ReadsSecondsAsPrometheusWritesThem) {
  constexpr SecondsCase CASES[] = {
      {"10", 10'000}, {"2.5", 2'500},     {"0.001", 1},
      {"0.0019", 1},  {"000010", 10'000}, {"86400", 86'400'000},
      {"0.0001", {}}, {"86400.001", {}},  {"0", {}},
      {"", {}},       {".", {}},          {"1.", {}},
      {".5", {}},     {"1e3", {}},        {"+1", {}},
      {" 1", {}},     {"1 ", {}},         {"99999999999999999999", {}},
  };
  for (const SecondsCase& c : CASES) {
    SCOPED_TRACE(c.text);
    const auto ms = read_seconds(c.text);
    // Stops at a mismatch, so the expected value is dereferenced below only when it is there.
    ASSERT_EQ(ms.has_value(), c.ms.has_value());
    if (ms) {
      EXPECT_EQ(ms->count(), *c.ms);
    }
  }
}

TEST(ScrapeTimeout, LeavesHalfASecondOrHalfOfAShortOne) {
  EXPECT_EQ(probe_time_limit(milliseconds(10'000), 5, 1), milliseconds(9'500));
  EXPECT_EQ(probe_time_limit(milliseconds(1'001), 5, 1), milliseconds(501));
  EXPECT_EQ(probe_time_limit(milliseconds(1'000), 5, 1), milliseconds(500));
  EXPECT_EQ(probe_time_limit(milliseconds(300), 5, 1), milliseconds(150));
  // Half of 1 ms rounds down to 0 in whole milliseconds; the limit stays at 1 ms at the least.
  EXPECT_EQ(probe_time_limit(milliseconds(1), 5, 1), milliseconds(1));
  EXPECT_EQ(probe_time_limit(std::nullopt, 5, 3), milliseconds(15'000));
  // A scrape time-out over 120 s is taken as 120 s.
  EXPECT_EQ(probe_time_limit(milliseconds(120'000), 5, 1), milliseconds(119'500));
  EXPECT_EQ(probe_time_limit(milliseconds(3'600'000), 5, 1), milliseconds(119'500));
}

}  // namespace
}  // namespace curve_probe::exporter
