/*
 * Turns a font into the signed-distance glyph ranges that map labels use. GlyphFont opens a font
 * with FreeType at kGlyphSize pixels. range_starts lists the 256-code-point ranges the font
 * covers, and render_range rasterizes each glyph of one range as 8-bit coverage and passes it
 * through coverage_to_sdf. encode_glyph_range then nests the results as protocol buffer messages.
 * The distance field comes from two exact Euclidean distance transforms, one to the covered area
 * and one to the uncovered area, whose difference is scaled into one byte per pixel.
 */
#include "maptiles/glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "maptiles/protobuf_writer.h"

namespace tovrik::maptiles {

namespace {

// Large but finite, so where edt_1d subtracts two unreached values the result is 0, not the NaN
// that infinity minus infinity would give.
constexpr double kInf = 1e20;

// Squared distance transform of one row or column (lower envelope of parabolas).
void edt_1d(double* grid, size_t offset, size_t stride, size_t length, std::vector<double>& f,
            std::vector<size_t>& v, std::vector<double>& z) {
  // v lists the positions whose parabolas form the lower envelope so far, and z the boundaries
  // between them. f copies the line because grid is overwritten in the second pass. length must be
  // at least 1, and z must hold length + 1 entries.
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  f[0] = grid[offset];
  long k = 0;
  for (size_t q = 1; q < length; ++q) {
    f[q] = grid[offset + q * stride];
    const double qd = static_cast<double>(q);
    double s = 0;
    do {
      const size_t r = v[static_cast<size_t>(k)];
      const double rd = static_cast<double>(r);
      // s is where the parabola rooted at q crosses the one at v[k]. When that lies at or before
      // z[k], the one at v[k] is nowhere lowest and is dropped. When k reaches -1 the loop ends,
      // and the ++k below restarts the envelope at 0.
      s = (f[q] - f[r] + qd * qd - rd * rd) / (qd - rd) / 2;
    } while (s <= z[static_cast<size_t>(k)] && --k > -1);
    ++k;
    v[static_cast<size_t>(k)] = q;
    z[static_cast<size_t>(k)] = s;
    z[static_cast<size_t>(k) + 1] = kInf;
  }
  size_t j = 0;
  // Second pass: j advances to the envelope segment that covers q, and the squared distance is
  // that parabola's base value plus the squared offset.
  for (size_t q = 0; q < length; ++q) {
    while (z[j + 1] < static_cast<double>(q)) ++j;
    const double d = static_cast<double>(q) - static_cast<double>(v[j]);
    grid[offset + q * stride] = f[v[j]] + d * d;
  }
}

void edt_2d(std::vector<double>& grid, size_t width, size_t height) {
  // Columns first, then rows: the two 1-D passes give the exact 2-D squared distance. The scratch
  // vectors are sized for the longer side and shared by every line.
  const size_t n = std::max(width, height);
  std::vector<double> f(n), z(n + 1);
  std::vector<size_t> v(n);
  for (size_t x = 0; x < width; ++x) edt_1d(grid.data(), x, width, height, f, v, z);
  for (size_t y = 0; y < height; ++y) edt_1d(grid.data(), y * width, 1, width, f, v, z);
}

const char* ft_message(FT_Error e) {
  const char* text = FT_Error_String(e);
  return text ? text : "FreeType error";
}

}  // namespace

// Example: start 256 gives "256-511".
std::string range_name(uint32_t start) { return std::to_string(start) + "-" + std::to_string(start + kRangeSize - 1); }

std::string coverage_to_sdf(const uint8_t* coverage, int width, int height, int pitch, int buffer) {
  const size_t w = static_cast<size_t>(width + 2 * buffer);
  const size_t h = static_cast<size_t>(height + 2 * buffer);
  // Outside pixels start at distance 0 from the outside and "infinitely" far from the inside;
  // partly covered pixels place the edge inside the pixel by their coverage.
  std::vector<double> outer(w * h, kInf), inner(w * h, 0.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t a = coverage[static_cast<size_t>(y) * static_cast<size_t>(pitch) + static_cast<size_t>(x)];
      if (a == 0) continue;
      const size_t j = static_cast<size_t>(y + buffer) * w + static_cast<size_t>(x + buffer);
      if (a == 255) {
        outer[j] = 0;
        inner[j] = kInf;
      } else {
        // Example: coverage 64 gives d ≈ 0.249, which puts the edge a quarter pixel from the
        // centre, so outer starts at about 0.062. Coverage 191 gives d ≈ -0.249, and that value
        // goes to inner instead.
        const double d = 0.5 - a / 255.0;
        outer[j] = d > 0 ? d * d : 0;
        inner[j] = d < 0 ? d * d : 0;
      }
    }
  }
  edt_2d(outer, w, h);
  edt_2d(inner, w, h);
  std::string out(w * h, '\0');
  const double scale = 255.0 / kSdfRadius;
  const double base = 255.0 * (1.0 - kSdfCutoff);
  for (size_t i = 0; i < w * h; ++i) {
    // d is the signed distance in pixels, positive outside. With base 191.25 and scale 31.875, the
    // outline maps to 191, 2 px inside saturates at 255, and 6 px or more outside clamps to 0.
    const double d = std::sqrt(outer[i]) - std::sqrt(inner[i]);
    out[i] = static_cast<char>(static_cast<uint8_t>(std::clamp(std::lround(base - scale * d), 0L, 255L)));
  }
  return out;
}

struct GlyphFont::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // The face is freed before the library that made it. If the constructor throws, face_ is already
  // built, so whatever was opened is still released.
  ~Face() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

GlyphFont::GlyphFont(const std::filesystem::path& file) : face_(std::make_unique<Face>()) {
  if (FT_Error e = FT_Init_FreeType(&face_->library)) throw GlyphError(std::string("FreeType: ") + ft_message(e));
  if (FT_Error e = FT_New_Face(face_->library, file.c_str(), 0, &face_->face)) {
    throw GlyphError("cannot open font " + file.string() + ": " + ft_message(e));
  }
  if (FT_Error e = FT_Set_Pixel_Sizes(face_->face, 0, kGlyphSize)) {
    throw GlyphError("cannot size font " + file.string() + ": " + ft_message(e));
  }
}

GlyphFont::~GlyphFont() = default;

std::vector<uint32_t> GlyphFont::range_starts() const {
  std::vector<uint32_t> starts;
  FT_UInt index = 0;
  for (FT_ULong cp = FT_Get_First_Char(face_->face, &index); index != 0; cp = FT_Get_Next_Char(face_->face, cp, &index)) {
    // FreeType walks code points in ascending order. So the first code point past the last range
    // ends the walk, and only consecutive duplicates need skipping: 65 and 200 both give start 0,
    // and 1025 gives 1024.
    if (cp > kLastRangeStart + kRangeSize - 1) break;
    const uint32_t start = static_cast<uint32_t>(cp) / kRangeSize * kRangeSize;
    if (starts.empty() || starts.back() != start) starts.push_back(start);
  }
  return starts;
}

std::vector<SdfGlyph> GlyphFont::render_range(uint32_t start) const {
  std::vector<SdfGlyph> glyphs;
  FT_Face face = face_->face;
  // Size metrics are in 1/64 px; the shift keeps whole pixels.
  const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
  for (uint32_t cp = start; cp < start + kRangeSize; ++cp) {
    if (FT_Get_Char_Index(face, cp) == 0) continue;
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // Only grayscale bitmaps become coverage. A glyph with no rows, such as a space, is kept for
    // its advance.
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.rows != 0) continue;
    SdfGlyph g;
    g.codepoint = cp;
    // Adding 32 before the shift rounds the 1/64 px advance to the nearest pixel; a negative
    // advance becomes 0.
    g.advance = static_cast<uint32_t>(std::max<FT_Pos>(0, (slot->advance.x + 32) >> 6));
    g.width = bm.width;
    g.height = bm.rows;
    g.left = slot->bitmap_left;
    // The map library places `top` from an origin at the ascender line.
    g.top = slot->bitmap_top - ascender;
    if (g.width > 0 && g.height > 0) {
      g.bitmap = coverage_to_sdf(bm.buffer, static_cast<int>(bm.width), static_cast<int>(bm.rows), bm.pitch, kGlyphBuffer);
    }
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}

std::string encode_glyph_range(std::string_view stack, uint32_t start, const std::vector<SdfGlyph>& glyphs) {
  ProtobufWriter fontstack;
  fontstack.bytes_field(1, stack);
  fontstack.bytes_field(2, range_name(start));
  for (const auto& g : glyphs) {
    ProtobufWriter glyph;
    glyph.uint_field(1, g.codepoint);
    if (!g.bitmap.empty()) glyph.bytes_field(2, g.bitmap);
    glyph.uint_field(3, g.width);
    glyph.uint_field(4, g.height);
    glyph.sint_field(5, g.left);
    glyph.sint_field(6, g.top);
    glyph.uint_field(7, g.advance);
    fontstack.bytes_field(3, glyph.bytes());
  }
  ProtobufWriter file;
  // The font stack and each glyph are nested messages, written as length-delimited byte fields of
  // the message that encloses them.
  file.bytes_field(1, fontstack.bytes());
  return file.take();
}

}  // namespace tovrik::maptiles
