/*
 * Tests the password verifier and the login throttle. A verifier string holds a PBKDF2-SHA256
 * scheme name, an iteration count, a salt and a digest; parse_verifier splits it and
 * matches_verifier checks a secret against it. LoginThrottle is used in two steps: try_admit
 * before a credential is checked and settle with the outcome afterwards. Every call takes its time
 * as an argument, so the tests step a fixed clock instead of sleeping.
 */
#include <gtest/gtest.h>

#include "server/auth/throttle.h"
#include "server/auth/verifier.h"

namespace tovrik::server::auth {
namespace {

constexpr int kFast = 1000;  // the lowest count a verifier may carry; keeps the test quick

TEST(Verifier, MatchesOnlyTheSecretItWasMadeFrom) {
  // Built at the lowest count allowed, since a lower one is refused below.
  const std::string v = make_verifier("correct horse", kFast);
  EXPECT_TRUE(matches_verifier("correct horse", v));
  for (const char* wrong : {"correct horse ", "Correct horse", "", "correct"}) {
    EXPECT_FALSE(matches_verifier(wrong, v)) << wrong;
  }
  EXPECT_NE(make_verifier("correct horse", kFast), v) << "each verifier has a fresh salt";
  // An empty secret gives an empty verifier rather than a hash.
  EXPECT_EQ(make_verifier("", kFast), "");
  const auto parsed = parse_verifier(v);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->iterations, kFast);
  // A 16-byte salt and a 32-byte digest, the output size of SHA-256.
  EXPECT_EQ(parsed->salt.size(), 16u);
  EXPECT_EQ(parsed->digest.size(), 32u);
}

TEST(Verifier, ReadsPinsAndTheUrlSafeFormAndRefusesEverythingElse) {
  const std::string v = make_verifier("1234", kFast);
  // A "pin4$" prefix marks a four-digit PIN; the same verifier still follows it.
  const auto pin = parse_verifier("pin4$" + v);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->pin_digits, 4);
  EXPECT_TRUE(matches_verifier("1234", "pin4$" + v));
  std::string url_safe = v;
  // Converts to the URL-safe base64 alphabet and strips the padding; this form must match too.
  for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (url_safe.back() == '=') url_safe.pop_back();
  EXPECT_TRUE(matches_verifier("1234", url_safe));

  // Rebuilds the verifier with another iteration field, keeping the salt and digest that follow
  // the second '$'.
  const auto fields = [&](const std::string& iterations) {
    const auto salt_at = v.find('$', v.find('$') + 1);
    return "pbkdf2-sha256$" + iterations + v.substr(salt_at);
  };
  // Refused counts: below 1000, above 10000000, with a leading zero and negative; also PIN lengths
  // 3 and 7, another scheme name in place of the 14-character one, and an extra field.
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
  using A = LoginThrottle::Admission;
  // Three free failures, then a block that starts at 1 s and doubles per failure up to 10 s.
  LoginThrottle throttle(3, 1s, 10s);
  // An arbitrary fixed instant one hour past the clock's epoch.
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  auto fail_once = [&](auto at) {
    ASSERT_EQ(throttle.try_admit("north", at), A::kAdmitted);
    throttle.settle("north", false, at);
  };
  fail_once(t0);
  fail_once(t0);
  fail_once(t0);  // third: blocked for 1 s
  EXPECT_EQ(throttle.try_admit("north", t0 + 500ms), A::kRefused);
  EXPECT_EQ(throttle.try_admit("south", t0), A::kAdmitted) << "other names are not held up";
  // At t0+1s the first block has lapsed; this fourth failure blocks until t0+3s, so t0+2.5s is
  // refused.
  fail_once(t0 + 1s);  // fourth: 2 s
  EXPECT_EQ(throttle.try_admit("north", t0 + 2500ms), A::kRefused);
  // Ten more failures 11 s apart, each after the previous block (at most 10 s) has lapsed; the
  // last is at t0+102s and blocks for the cap of 10 s, not a doubled delay.
  for (int i = 0; i < 10; ++i) fail_once(t0 + 3s + i * 11s);
  EXPECT_EQ(throttle.try_admit("north", t0 + 3s + 9 * 11s + 5s), A::kRefused);
  ASSERT_EQ(throttle.try_admit("north", t0 + 3s + 9 * 11s + 10s), A::kAdmitted) << "the delay is capped";
  throttle.settle("north", true, t0 + 200s);
  EXPECT_EQ(throttle.try_admit("north", t0 + 200s), A::kAdmitted) << "a success clears the name";
}

TEST(LoginThrottle, ParallelGuessesAreCountedBeforeTheyAreChecked) {
  using namespace std::chrono_literals;
  using A = LoginThrottle::Admission;
  LoginThrottle throttle(5, 1s, 10s);
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  int admitted = 0;
  // Admissions reserve an attempt before settling, so 40 unsettled tries get only the 5 free ones.
  for (int i = 0; i < 40; ++i) admitted += throttle.try_admit("north", t0) == A::kAdmitted;
  EXPECT_EQ(admitted, 5) << "no more checks at once than free attempts";
  for (int i = 0; i < 5; ++i) throttle.settle("north", false, t0);
  EXPECT_EQ(throttle.try_admit("north", t0), A::kRefused);
  // After the block lapses, parallel guesses get one check between them.
  admitted = 0;
  // At t0+2s the 1 s block has lapsed, but the name has no free attempts left, so one guess gets
  // through.
  for (int i = 0; i < 40; ++i) admitted += throttle.try_admit("north", t0 + 2s) == A::kAdmitted;
  EXPECT_EQ(admitted, 1);
}

TEST(LoginThrottle, AFloodOfNamesForgetsIdleNamesButNotBlockedOnes) {
  using namespace std::chrono_literals;
  using A = LoginThrottle::Admission;
  // The fourth argument caps how many names are kept on record.
  LoginThrottle throttle(2, 1min, 5min, 1000);
  const auto t0 = LoginThrottle::Clock::time_point{} + 1h;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(throttle.try_admit("victim", t0), A::kAdmitted);
    throttle.settle("victim", false, t0);
  }
  // 100000 new names, each failing once, push the record far past its limit of 1000.
  for (int i = 0; i < 100000; ++i) {
    const std::string name = "n" + std::to_string(i);
    if (throttle.try_admit(name, t0 + 1s) == A::kAdmitted) throttle.settle(name, false, t0 + 1s);
  }
  EXPECT_LE(throttle.names_on_record(), 1000u);
  // Eviction dropped idle names; the blocked name survived with its block intact.
  EXPECT_EQ(throttle.try_admit("victim", t0 + 2s), A::kRefused) << "the blocked name is still blocked";
}

}  // namespace
}  // namespace tovrik::server::auth
