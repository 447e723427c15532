// Basic authentication: the Authorization header's forms, bcrypt checks of right and wrong
// passwords, and the bcrypt that every miss costs and a remembered success does not.
#include "exporter/web/basic_auth.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "test_pki.hpp"

namespace curve_probe::exporter {
namespace {

using curve_probe::testing::basic_authorization;
using curve_probe::testing::bcrypt_hash_of;

// The bcrypt hash of `password` at the lowest cost, as htpasswd -B would make it ("$2y$" given
// as `prefix` makes the same hash under that name).
TEST(BasicAuthorization, ReadsTheUserAndPasswordOfTheBasicSchemeAlone) {
  const struct {
    std::string value;
    bool read;
    std::string_view user;
    std::string_view password;
  } CASES[] = {
      {basic_authorization("prometheus:s3cret"), true, "prometheus", "s3cret"},
      {"basic " + basic_authorization("a:b").substr(6), true, "a", "b"},  // the scheme in any case
      {"BASIC   " + basic_authorization("a:b").substr(6) + " ", true, "a", "b"},
      {basic_authorization("a:b:c"), true, "a", "b:c"},  // the first colon ends the user
      {basic_authorization(":"), true, "", ""},
      {basic_authorization("no colon"), false, "", ""},
      {"Bearer " + basic_authorization("a:b").substr(6), false, "", ""},
      {"Basic", false, "", ""},
      {"Basic ", false, "", ""},
      {"Basicx" + basic_authorization("a:b").substr(6), false, "", ""},
      {"Basic YTpi*", false, "", ""},   // not base64
      {"Basic YTpiYw", false, "", ""},  // padding left out
      {"", false, "", ""},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.value);
    const auto credentials = parse_basic_authorization(c.value);
    ASSERT_EQ(credentials.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(credentials->user, c.user);
      EXPECT_EQ(credentials->password, c.password);
    }
  }
}

class BasicAuthCheck : public ::testing::Test {
 protected:
  // A budget of bcrypts no test here reaches.
  BasicAuth auth{{{"alice", bcrypt_hash_of("wonder land")},
                  {"bob", bcrypt_hash_of("builder", "$2y$")},
                  {"bobby", bcrypt_hash_of(std::string(72, 'x'))}},
                 1e6,
                 1e6};
};

TEST_F(BasicAuthCheck, LetsInTheRightPasswordOfAUserAndNothingElse) {
  constexpr struct {
    std::string_view user;
    std::string_view password;
    bool admitted;
  } CASES[] = {
      {"alice", "wonder land", true},
      {"bob", "builder", true},  // a $2y$ hash
      {"alice", "wonder lan", false},
      {"alice", "wonder land ", false},
      {"alice", "", false},
      {"Alice", "wonder land", false},
      {"bob", "wonder land", false},  // another user's password
      {"bo", "builder", false},
      {"carol", "builder", false},
      {"", "", false},
      {"bobby", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", true},
      // bcrypt reads 72 bytes: a longer password would pass for any with the same start.
      {"bobby", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", false},
      {"alice", std::string_view("wonder land\0x", 13), false},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(std::string(c.user) + ":" + std::string(c.password));
    EXPECT_EQ(auth.check(c.user, c.password), c.admitted);
  }
  EXPECT_TRUE(auth.required());
  EXPECT_FALSE(BasicAuth({}).required());
}

TEST_F(BasicAuthCheck, EveryMissCostsABcryptAndARememberedSuccessDoesNot) {
  ASSERT_TRUE(auth.admits(basic_authorization("alice:wonder land")));
  EXPECT_EQ(auth.hashes_computed(), 1U);
  ASSERT_TRUE(auth.admits(basic_authorization("alice:wonder land")));
  EXPECT_EQ(auth.hashes_computed(), 1U);
  // A wrong password, a user who does not exist: each try costs a bcrypt, however often made.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(auth.admits(basic_authorization("alice:wonder")));
    EXPECT_FALSE(auth.admits(basic_authorization("mallory:wonder land")));
  }
  EXPECT_EQ(auth.hashes_computed(), 5U);
  // Remembered under the pair: the same password is not taken for another user's.
  EXPECT_FALSE(auth.check("bob", "wonder land"));
  EXPECT_FALSE(auth.admits(std::nullopt));
  EXPECT_FALSE(auth.admits("Basic"));
}

TEST(BasicAuthBudget, BeyondItsBcryptsAPairNotRememberedIsRefusedWithoutOne) {
  // Two bcrypts, the budget refilled by one a day: nothing comes back during the test.
  BasicAuth auth({{"alice", bcrypt_hash_of("wonder land")}, {"bob", bcrypt_hash_of("builder")}},
                 1.0 / 86'400, 2);
  EXPECT_TRUE(auth.check("alice", "wonder land"));
  EXPECT_FALSE(auth.check("mallory", "x"));
  EXPECT_EQ(auth.hashes_computed(), 2U);
  // The budget is spent: a wrong password, even the right one of a pair not yet remembered, is
  // refused without a bcrypt; the remembered pair still comes in.
  EXPECT_FALSE(auth.check("alice", "wonder"));
  EXPECT_FALSE(auth.check("bob", "builder"));
  EXPECT_TRUE(auth.check("alice", "wonder land"));
  EXPECT_EQ(auth.hashes_computed(), 2U);
}

}  // namespace
}  // namespace curve_probe::exporter
