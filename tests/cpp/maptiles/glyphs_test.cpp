// Glyph ranges: the distance field, the protocol buffer the map library reads, and real fonts.
#include <gtest/gtest.h>

#include <algorithm>

#include "maptiles/glyphs.h"
#include "maptiles_support.h"

namespace {

using namespace tovrik::maptiles;
using maptiles_test::parse_message;
using maptiles_test::unzigzag;

TEST(SdfTest, InsideIsHighOutsideLowAndTheEdgeAtTheCutoff) {
  // A 10 × 10 coverage bitmap holding a solid 6 × 6 square at (2, 2).
  std::vector<uint8_t> cov(100, 0);
  for (int y = 2; y < 8; ++y)
    for (int x = 2; x < 8; ++x) cov[y * 10 + x] = 255;
  const std::string sdf = coverage_to_sdf(cov.data(), 10, 10, 10, 3);
  ASSERT_EQ(sdf.size(), 16u * 16u);
  auto at = [&](int x, int y) { return static_cast<uint8_t>(sdf[y * 16 + x]); };
  EXPECT_EQ(at(0, 0), 0);                        // far outside: clamped
  EXPECT_GT(at(8, 8), 191);                      // centre of the square
  EXPECT_LT(at(4, 8), 191);                      // one pixel outside the left edge
  EXPECT_GE(at(5, 8), 191);                      // the first pixel inside
  EXPECT_LT(at(5, 8), 255);
  EXPECT_GT(at(6, 8), at(5, 8));                 // rising towards the centre
  EXPECT_EQ(at(8, 8), at(9, 8)) << "symmetric";  // centre pixels of an even square
}

TEST(GlyphRangeTest, EncodesStackRangeAndGlyphFieldsTheWayTheMapLibraryReadsThem) {
  SdfGlyph g;
  g.codepoint = 65;
  g.width = 2;
  g.height = 1;
  g.left = -1;
  g.top = -20;
  g.advance = 14;
  g.bitmap = std::string(8 * 7, 'x');
  const auto file = parse_message(encode_glyph_range("Noto Sans Bold", 0, {g}));
  ASSERT_EQ(file.bytes.count(1), 1u);
  const auto stack = parse_message(file.bytes.find(1)->second);
  EXPECT_EQ(stack.bytes.find(1)->second, "Noto Sans Bold");
  EXPECT_EQ(stack.bytes.find(2)->second, "0-255");
  ASSERT_EQ(stack.bytes.count(3), 1u);
  const auto glyph = parse_message(stack.bytes.find(3)->second);
  EXPECT_EQ(glyph.ints.find(1)->second, 65u);
  EXPECT_EQ(glyph.bytes.find(2)->second.size(), 56u);
  EXPECT_EQ(glyph.ints.find(3)->second, 2u);
  EXPECT_EQ(glyph.ints.find(4)->second, 1u);
  EXPECT_EQ(unzigzag(glyph.ints.find(5)->second), -1);
  EXPECT_EQ(unzigzag(glyph.ints.find(6)->second), -20);
  EXPECT_EQ(glyph.ints.find(7)->second, 14u);

  // An empty range is still a valid file naming its stack and range.
  const auto empty = parse_message(parse_message(encode_glyph_range("Noto Sans Regular", 65280, {})).bytes.find(1)->second);
  EXPECT_EQ(empty.bytes.find(2)->second, "65280-65535");
  EXPECT_EQ(empty.bytes.count(3), 0u);
}

TEST(GlyphFontTest, NotoSansRendersLatinWithBaselineMetricsAndBorderedBitmaps) {
  GlyphFont font(maptiles_test::kFonts / "NotoSans-Regular.ttf");
  const auto starts = font.range_starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 0u);
  EXPECT_NE(std::find(starts.begin(), starts.end(), 256u), starts.end()) << "Latin Extended-A";
  for (uint32_t s : starts) EXPECT_EQ(s % 256, 0u);

  const auto glyphs = font.render_range(0);
  std::map<uint32_t, SdfGlyph> by_cp;
  for (const auto& g : glyphs) by_cp[g.codepoint] = g;
  ASSERT_TRUE(by_cp.count('A') && by_cp.count('g') && by_cp.count(' '));
  for (const auto& [cp, g] : by_cp) {
    if (g.width == 0) continue;
    EXPECT_EQ(g.bitmap.size(), (g.width + 6) * (g.height + 6)) << cp;
  }
  EXPECT_TRUE(by_cp[' '].bitmap.empty());
  EXPECT_GT(by_cp[' '].advance, 3u);
  // A capital stands on the baseline, a descender reaches below it: "top" counts from the
  // ascender line, so g's bitmap ends lower than A's.
  const auto& a = by_cp['A'];
  const auto& g = by_cp['g'];
  EXPECT_GT(a.height, 14u);
  const int a_bottom = a.top - static_cast<int>(a.height);
  const int g_bottom = g.top - static_cast<int>(g.height);
  EXPECT_NEAR(a_bottom, -25, 1.5);
  EXPECT_LT(g_bottom, a_bottom - 3);
  EXPECT_THROW(GlyphFont("/nonexistent/font.ttf"), GlyphError);
}

}  // namespace
