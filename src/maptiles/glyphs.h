#pragma once
// Glyph ranges for map labels: each range of 256 code points of one font as signed distance
// fields in the protocol buffer the map library reads (`/fonts/{stack}/{start}-{end}.pbf`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::maptiles {

class GlyphError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rendering parameters the map library assumes: glyphs at 24 px, 3 px of border around each
// bitmap, distances up to 8 px, the outline at 0.75 of the value range.
inline constexpr int kGlyphSize = 24;
inline constexpr int kGlyphBuffer = 3;
inline constexpr double kSdfRadius = 8.0;
inline constexpr double kSdfCutoff = 0.25;
inline constexpr uint32_t kRangeSize = 256;
inline constexpr uint32_t kLastRangeStart = 65280;  // ranges cover the basic multilingual plane

// The name of a range as the address spells it: "0-255".
std::string range_name(uint32_t start);

// One glyph as a signed distance field: (width + 6) × (height + 6) bytes, row by row.
struct SdfGlyph {
  uint32_t codepoint = 0;
  uint32_t width = 0, height = 0;
  int32_t left = 0, top = 0;
  uint32_t advance = 0;
  std::string bitmap;
};

// A font file opened at the label size. Not thread-safe.
class GlyphFont {
 public:
  explicit GlyphFont(const std::filesystem::path& file);  // throws GlyphError
  ~GlyphFont();
  GlyphFont(const GlyphFont&) = delete;
  GlyphFont& operator=(const GlyphFont&) = delete;

  // Starts of the ranges holding at least one glyph of the font, ascending.
  std::vector<uint32_t> range_starts() const;
  // The glyphs of a range the font has, ascending by code point.
  std::vector<SdfGlyph> render_range(uint32_t start) const;

 private:
  struct Face;
  std::unique_ptr<Face> face_;
};

// The encoded range: one font stack named `stack`, its range name and glyphs.
std::string encode_glyph_range(std::string_view stack, uint32_t start, const std::vector<SdfGlyph>& glyphs);

// Signed distance field of an 8-bit coverage bitmap (`width` × `height`, row by row), with
// `buffer` pixels added on every side; values as the map library expects them.
std::string coverage_to_sdf(const uint8_t* coverage, int width, int height, int pitch, int buffer);

}  // namespace tovrik::maptiles
