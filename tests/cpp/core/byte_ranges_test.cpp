/*
 * Checks how a Range header becomes a plan for a body of a given size: the whole body, a 416
 * refusal, or sorted, merged first+length pieces, which describe writes out for comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/byte_ranges.h"

using tovrik::plan_byte_ranges;
using Kind = tovrik::RangePlan::Kind;

namespace {

std::string describe(const tovrik::RangePlan& p) {
  if (p.kind == Kind::kWhole) return "whole";
  if (p.kind == Kind::kUnsatisfiable) return "416";
  std::string out;
  for (const auto& r : p.ranges) out += std::to_string(r.first) + "+" + std::to_string(r.length) + " ";
  return out;
}

}  // namespace

TEST(ByteRanges, PlansSingleSuffixMergedAndRefusedRanges) {
  // On a 100-byte body, 90-500 is clipped to 90+10, -30 means the last 30 bytes (70+30), and 100-
  // starts past the end, so it gets 416.
  const std::pair<const char*, const char*> cases[] = {
      {"", "whole"},
      {"items=0-9", "whole"},
      {"bytes=", "whole"},
      {"bytes=5-2", "whole"},
      {"bytes=x-3", "whole"},
      {"bytes=0-", "0+100 "},
      {"bytes=10-19", "10+10 "},
      {"bytes=90-500", "90+10 "},
      {"bytes=-30", "70+30 "},
      {"bytes=-500", "0+100 "},
      {"bytes=100-", "416"},
      {"bytes=200-300, 150-", "416"},
      {"bytes=0-9, 5-14, 15-19", "0+20 "},   // overlapping and touching pieces merge
      {"bytes=50-59,0-9", "0+10 50+10 "},    // sorted
      {"bytes=0-0, 2-2, 4-4", "0+1 2+1 4+1 "},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(describe(plan_byte_ranges(header, 100)), want) << header;
}

// A thousand 0- pieces merge into one range; twenty scattered pieces over a limit of 8, or a
// header padded with 20000 spaces, fall back to the whole body.
TEST(ByteRanges, AThousandCopiesCostOneRangeAndTooManyPiecesGetTheWholeBody) {
  std::string copies = "bytes=0-";
  for (int i = 0; i < 999; ++i) copies += ",0-";
  EXPECT_EQ(describe(plan_byte_ranges(copies, 2700)), "0+2700 ");
  std::string scattered = "bytes=";
  for (int i = 0; i < 20; ++i) scattered += std::to_string(i * 10) + "-" + std::to_string(i * 10) + ",";
  EXPECT_EQ(describe(plan_byte_ranges(scattered, 1000, 8)), "whole");
  EXPECT_EQ(describe(plan_byte_ranges(std::string(20000, ' ') + "bytes=0-1", 10)), "whole");
}
