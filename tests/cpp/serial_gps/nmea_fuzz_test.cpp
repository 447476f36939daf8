// A short fixed-budget run of the NMEA fuzz target (fuzz/nmea_fuzz.cpp) as part of the test
// command. scripts/fuzz-nmea builds it with clang and libFuzzer; any crash fails this test and
// leaves the input in <build>/fuzz/crash-*.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(NmeaFuzz, ATwentySecondRunFindsNoCrash) {
  const std::string command = std::string("'") + TOVRIK_SOURCE_DIR + "/scripts/fuzz-nmea' --seconds 20 --out '" +
                              TOVRIK_BINARY_DIR + "/fuzz' 2>&1 | tail -n 25";
  // pipefail: the fuzzer's own status, not tail's.
  const int status = std::system(("bash -o pipefail -c \"" + command + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see " << TOVRIK_BINARY_DIR << "/fuzz/ for crash inputs";
}
