// Basic authentication: the Authorization header's forms, bcrypt checks of right and wrong
// passwords, and the bcrypt that every miss costs and a remembered success does not.
#include "exporter/web/basic_auth.hpp"

#include <crypt.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_pki.hpp"

namespace curve_probe::exporter {
namespace {

using curve_probe::testing::basic_authorization;
using curve_probe::testing::bcrypt_hash_of;

// A BasicAuth of `users`; one that cannot be made fails the test where it is asked for.
std::shared_ptr<BasicAuth> made(std::vector<BasicAuthUser> users,
                                const BasicAuth* previous = nullptr) {
  auto auth = BasicAuth::make(std::move(users), previous);
  if (!auth) ADD_FAILURE() << auth.error().text();
  return auth ? std::move(auth).value() : nullptr;
}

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
  std::shared_ptr<BasicAuth> held = made({{"alice", bcrypt_hash_of("wonder land")},
                                          {"bob", bcrypt_hash_of("builder", "$2y$")},
                                          {"bobby", bcrypt_hash_of(std::string(72, 'x'))}});
  BasicAuth& auth = *held;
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
  EXPECT_FALSE(made({})->required());
}

TEST_F(BasicAuthCheck, EveryMissCostsABcryptAndARememberedSuccessDoesNot) {
  ASSERT_EQ(auth.look_up("alice", "wonder land"), BasicAuth::Quick::NeedsBcrypt);
  ASSERT_TRUE(auth.check("alice", "wonder land"));
  EXPECT_EQ(auth.hashes_computed(), 1U);
  EXPECT_EQ(auth.look_up("alice", "wonder land"), BasicAuth::Quick::Admitted);
  ASSERT_TRUE(auth.check("alice", "wonder land"));
  EXPECT_EQ(auth.hashes_computed(), 1U);
  // A wrong password, a user who does not exist: each try costs a bcrypt, however often made.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(auth.check("alice", "wonder"));
    EXPECT_FALSE(auth.check("mallory", "wonder land"));
  }
  EXPECT_EQ(auth.hashes_computed(), 5U);
  // Remembered under the pair: the same password is not taken for another user's.
  EXPECT_FALSE(auth.check("bob", "wonder land"));
  // Never right, and known so without a bcrypt.
  EXPECT_EQ(auth.look_up("alice", std::string(73, 'x')), BasicAuth::Quick::Refused);
  EXPECT_EQ(auth.hashes_computed(), 6U);
}

TEST(BasicAuthTiming, ANameThatIsNoUsersCostsWhatAUsersHashCostsTheSameEachTime) {
  // A cheap hash beside a costly one: were every unknown name checked at the costliest, the
  // cheap user would stand out by answering sooner.
  const std::vector<BasicAuthUser> users = {{"cheap", bcrypt_hash_of("a", "$2b$", 4)},
                                            {"costly", bcrypt_hash_of("b", "$2b$", 6)}};
  const auto held = made(users);
  BasicAuth& auth = *held;
  const auto again = made(users);  // a restart, or a re-read of the same users
  EXPECT_EQ(auth.cost_for("cheap"), 4);
  EXPECT_EQ(auth.cost_for("costly"), 6);
  std::set<int> costs;
  for (int i = 0; i < 64; ++i) {
    const std::string name = "user" + std::to_string(i);
    costs.insert(auth.cost_for(name));
    EXPECT_EQ(again->cost_for(name), auth.cost_for(name)) << name;
  }
  EXPECT_EQ(costs, (std::set<int>{4, 6}));
  EXPECT_FALSE(auth.check("mallory", "b"));
  EXPECT_EQ(auth.hashes_computed(), 1U);
}

TEST(BasicAuthReRead, KeepsThePairsFoundRightOfEveryUserWhoseHashIsUnchanged) {
  const std::string alice = bcrypt_hash_of("wonder land");
  const auto before = made({{"alice", alice}, {"bob", bcrypt_hash_of("builder")}});
  ASSERT_TRUE(before->check("alice", "wonder land"));
  ASSERT_TRUE(before->check("bob", "builder"));
  // bob's password changed (to the same one, under a new salt: a new hash all the same).
  const auto after = made({{"alice", alice}, {"bob", bcrypt_hash_of("builder")}}, before.get());
  EXPECT_EQ(after->look_up("alice", "wonder land"), BasicAuth::Quick::Admitted);
  EXPECT_EQ(after->look_up("bob", "builder"), BasicAuth::Quick::NeedsBcrypt);
  // A user gone takes what was remembered for them away.
  const auto without = made({{"bob", bcrypt_hash_of("builder")}}, before.get());
  EXPECT_EQ(without->look_up("alice", "wonder land"), BasicAuth::Quick::NeedsBcrypt);
}

}  // namespace
}  // namespace curve_probe::exporter
