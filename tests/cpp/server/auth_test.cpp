#include <gtest/gtest.h>

#include "server/auth/throttle.h"
#include "server/auth/verifier.h"

namespace tovrik::server::auth {
namespace {

constexpr int kFast = 1000;  // the lowest count a verifier may carry; keeps the test quick

TEST(Verifier, MatchesOnlyTheSecretItWasMadeFrom) {
  const std::string v = make_verifier("correct horse", kFast);
  EXPECT_TRUE(matches_verifier("correct horse", v));
  for (const char* wrong : {"correct horse ", "Correct horse", "", "correct"}) {
    EXPECT_FALSE(matches_verifier(wrong, v)) << wrong;
  }
  EXPECT_NE(make_verifier("correct horse", kFast), v) << "each verifier has a fresh salt";
  EXPECT_EQ(make_verifier("", kFast), "");
  const auto parsed = parse_verifier(v);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->iterations, kFast);
  EXPECT_EQ(parsed->salt.size(), 16u);
  EXPECT_EQ(parsed->digest.size(), 32u);
}

TEST(Verifier, ReadsPinsAndTheUrlSafeFormAndRefusesEverythingElse) {
  const std::string v = make_verifier("1234", kFast);
  const auto pin = parse_verifier("pin4$" + v);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->pin_digits, 4);
  EXPECT_TRUE(matches_verifier("1234", "pin4$" + v));
  std::string url_safe = v;
  for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (url_safe.back() == '=') url_safe.pop_back();
  EXPECT_TRUE(matches_verifier("1234", url_safe));

  const auto fields = [&](const std::string& iterations) {
    const auto salt_at = v.find('$', v.find('$') + 1);
    return "pbkdf2-sha256$" + iterations + v.substr(salt_at);
  };
  const std::string bad[] = {"1234", "plain text", "pbkdf2-sha256$1000$abc$def", fields("999"), fields("10000001"),
                             fields("01000"), fields("-1000"), "pin3$" + v, "pin7$" + v, "sha1$" + v.substr(14),
                             v + "$extra"};
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_verifier(b)) << b;
    EXPECT_FALSE(matches_verifier("1234", b)) << b;
  }
}

TEST(LoginThrottle, BlocksANameAfterRepeatedFailuresWithGrowingDelay) {
  using namespace std::chrono_literals;
  LoginThrottle throttle(3, 1s, 10s);
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(throttle.allow("north", t0));
    throttle.record_failure("north", t0);
  }
  EXPECT_TRUE(throttle.allow("north", t0));
  throttle.record_failure("north", t0);  // third: blocked for 1 s
  EXPECT_FALSE(throttle.allow("north", t0 + 500ms));
  EXPECT_TRUE(throttle.allow("south", t0)) << "other names are not held up";
  EXPECT_TRUE(throttle.allow("north", t0 + 1s));
  throttle.record_failure("north", t0 + 1s);  // fourth: 2 s
  EXPECT_FALSE(throttle.allow("north", t0 + 2500ms));
  EXPECT_TRUE(throttle.allow("north", t0 + 3s));
  for (int i = 0; i < 10; ++i) throttle.record_failure("north", t0 + 3s);
  EXPECT_TRUE(throttle.allow("north", t0 + 13s)) << "the delay is capped";
  throttle.record_success("north");
  EXPECT_TRUE(throttle.allow("north", t0 + 3s));
}

}  // namespace
}  // namespace tovrik::server::auth
