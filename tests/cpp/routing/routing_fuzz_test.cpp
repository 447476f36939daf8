// Short fixed-budget runs of the routing fuzz targets (fuzz/*_fuzz.cpp) as part of the test
// command, one test per target so ctest can run them side by side. scripts/fuzz-routing builds
// them with clang and libFuzzer; a crash, hang or runaway allocation fails the test and leaves
// the input in <build>/fuzz/<target>-*.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class RoutingFuzz : public ::testing::TestWithParam<const char*> {};

TEST_P(RoutingFuzz, AFifteenSecondRunFindsNothing) {
  const std::string command = std::string("'") + TOVRIK_SOURCE_DIR + "/scripts/fuzz-routing' --target " +
                              GetParam() + " --seconds 15 --out '" + TOVRIK_BINARY_DIR +
                              "/fuzz' 2>&1 | tail -n 25";
  // pipefail: the fuzzer's own status, not tail's.
  const int status = std::system(("bash -o pipefail -c \"" + command + "\"").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see " << TOVRIK_BINARY_DIR << "/fuzz/ for the input";
}

INSTANTIATE_TEST_SUITE_P(Targets, RoutingFuzz, ::testing::Values("graph_file", "overpass", "osm_xml"));

}  // namespace
