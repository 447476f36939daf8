/*
 * Tests for the storage helpers. checked_object_key returns an accepted key unchanged and an empty
 * optional for anything that could escape its folder or is malformed. encode_object_key
 * percent-encodes each path segment for a URL. The bucket helpers classify bucket names as known
 * or public. sign_object makes a read token for one secret, bucket, key, version and expiry time.
 * verify_signed_object accepts that token only when all of these match and the given time is
 * before the expiry.
 */
#include <gtest/gtest.h>

#include "server/storage/object_key.h"
#include "server/storage/signing.h"

namespace tovrik::server::storage {
namespace {

TEST(ObjectKey, AcceptsBucketKeysAndRefusesAnythingThatCouldLeaveTheFolder) {
  // Accepted keys include nested folders, a space and UTF-8 letters.
  for (const char* ok : {"5b0e0c7e-0000-4000-8000-000000000001.jpg",
                         "9d7c2f3a-1b2c-4d5e-8f90-123456789abc/2026-03-01/p1-left.jpg", "unknown-team/a b.jpg",
                         "x/\xc3\xa9t\xc3\xa9.jpg"}) {
    EXPECT_EQ(checked_object_key(ok), std::optional<std::string>(ok)) << ok;
  }
  const std::string long_segment(256, 'a');
  // Refused keys: empty, dot or empty segments, a leading or trailing slash, backslash traversal,
  // a segment starting with a dot, NUL, newline, invalid UTF-8, a 256-byte segment and a 1025-byte
  // key.
  for (const std::string& bad : {std::string(""), std::string("../x"), std::string("a/../b"), std::string("a/./b"),
                                std::string("./a"), std::string("a//b"), std::string("/a"), std::string("a/"),
                                std::string("a\\..\\b"), std::string(".hidden"), std::string("a/.tmp-1"),
                                std::string("a\0b", 3), std::string("a\nb"), std::string("\xff\xfe"), long_segment,
                                std::string(1025, 'a')}) {
    EXPECT_FALSE(checked_object_key(bad)) << bad;
  }
  EXPECT_EQ(first_segment("team/2026-03-01/x.jpg"), "team");
  EXPECT_TRUE(is_public_bucket("waypoint-photos"));
  EXPECT_FALSE(is_public_bucket("stop-proof-photos"));
  EXPECT_FALSE(is_known_bucket("other"));
}

TEST(ObjectKey, PercentEncodesEverySegmentForAUrl) {
  EXPECT_EQ(encode_object_key("t/2026-03-01/p-left.jpg"), "t/2026-03-01/p-left.jpg");
  // Slashes stay, while '#', '?', '%', space and '+' become uppercase hex escapes. UTF-8 bytes are
  // escaped one by one.
  EXPECT_EQ(encode_object_key("a#b/c?d/100% e+f.jpg"), "a%23b/c%3Fd/100%25%20e%2Bf.jpg");
  EXPECT_EQ(encode_object_key("caf\xc3\xa9"), "caf%C3%A9");
}

TEST(Signing, ATokenReadsOneObjectUntilItExpires) {
  const std::string secret = "s3cret";
  const std::string token = sign_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", 2000);
  // The token was signed with expiry 2000, so it verifies at 1999 and fails at 2000: the expiry is
  // exclusive.
  EXPECT_TRUE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", token, 1999));
  EXPECT_FALSE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", token, 2000));
  EXPECT_FALSE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-right.jpg", "v1", token, 1000));
  EXPECT_FALSE(verify_signed_object(secret, "waypoint-photos", "t/2026-03-01/p-left.jpg", "v1", token, 1000));
  EXPECT_FALSE(verify_signed_object("other", "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", token, 1000));
  EXPECT_FALSE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v2", token, 1000))
      << "a later version at the same key";
  // This swaps the text before the first dot for "9999" and keeps the rest. The forged token must
  // fail, so the signature must cover the expiry.
  const std::string extended = "9999" + token.substr(token.find('.'));
  EXPECT_FALSE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", extended, 1000));
  // Malformed tokens, whether empty, missing a part or non-numeric, must fail rather than throw.
  for (const char* junk : {"", ".", "abc", "2000.", "x.y"}) {
    EXPECT_FALSE(verify_signed_object(secret, "stop-proof-photos", "t/2026-03-01/p-left.jpg", "v1", junk, 1000)) << junk;
  }
}

}  // namespace
}  // namespace tovrik::server::storage
