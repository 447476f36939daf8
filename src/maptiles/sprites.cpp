/*
 * Draws the map's point-of-interest icons from a fixed table and packs them left to right on one
 * row of an RGBA sheet, scaled by the pixel ratio, with a JSON index of each icon's square; the
 * sheet is then encoded as PNG. Each icon is a white-rimmed disc or rounded square in its colour,
 * with an optional white mark: a FreeType letter, or a cross or pump built from inside tests.
 * Shapes are antialiased by 4×4 supersampling and composited over earlier strokes, so the rim,
 * plate and mark are drawn in that order.
 */
#include "maptiles/sprites.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <functional>

#include "maptiles/glyphs.h"
#include "maptiles/png.h"

namespace tovrik::maptiles {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

enum class Plate { kDisc, kRoundedSquare };
enum class Mark { kNone, kLetter, kCross, kPump };

struct IconSpec {
  const char* name;
  int size;  // at pixel ratio 1
  Plate plate;
  Rgb colour;
  Mark mark;
  char letter;
};

// Small, flat and high in contrast: read at a glance from the cab.
constexpr IconSpec kIcons[] = {
    {"poi-dot", 9, Plate::kDisc, {0x6b, 0x72, 0x80}, Mark::kNone, 0},
    {"parking", 17, Plate::kRoundedSquare, {0x25, 0x63, 0xeb}, Mark::kLetter, 'P'},
    {"bus", 17, Plate::kRoundedSquare, {0x0e, 0x74, 0x90}, Mark::kLetter, 'B'},
    {"hospital", 17, Plate::kDisc, {0xdc, 0x26, 0x26}, Mark::kCross, 0},
    {"fuel", 17, Plate::kDisc, {0x37, 0x41, 0x51}, Mark::kPump, 0},
    {"school", 17, Plate::kDisc, {0xa1, 0x62, 0x07}, Mark::kLetter, 'S'},
};

// Coverage (0..1) of a shape given as an inside test, 4 × 4 samples per pixel.
using Inside = std::function<bool(double x, double y)>;

// Samples 16 points per pixel of the w×h box at (ox, oy), in box coordinates, and composites c
// with alpha scaled by the hit fraction: 8 hits at alpha 1 give a = 0.5. The box must lie inside
// the image, as at() does not check bounds.
void fill(RgbaImage& img, int ox, int oy, int w, int h, const Inside& inside, Rgb c, double alpha = 1.0) {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
      if (hits == 0) continue;
      const double a = alpha * hits / 16.0;
      uint8_t* p = img.at(ox + x, oy + y);
      // "over" compositing with straight alpha
      const double da = p[3] / 255.0;
      // Output alpha is a + da(1 − a), and each channel is the alpha-weighted mix divided by it.
      // Over a transparent pixel the result is c at alpha a.
      const double oa = a + da * (1 - a);
      auto mix = [&](uint8_t src, uint8_t dst) {
        return static_cast<uint8_t>(std::lround((src * a + dst * da * (1 - a)) / std::max(oa, 1e-9)));
      };
      p[0] = mix(c.r, p[0]);
      p[1] = mix(c.g, p[1]);
      p[2] = mix(c.b, p[2]);
      p[3] = static_cast<uint8_t>(std::lround(oa * 255));
    }
  }
}

class LetterFont {
 public:
  explicit LetterFont(const std::filesystem::path& file) {
    if (FT_Init_FreeType(&lib_) != 0 || FT_New_Face(lib_, file.c_str(), 0, &face_) != 0) {
      throw GlyphError("cannot open font " + file.string());
    }
  }
  ~LetterFont() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  LetterFont(const LetterFont&) = delete;
  LetterFont& operator=(const LetterFont&) = delete;

  // Draws `letter` white and centred in the square at (ox, oy) of side `size`.
  void draw(RgbaImage& img, int ox, int oy, int size, char letter) {
    // Glyph height is 78% of the square, e.g. 13 pixels for 17 (17 × 0.78 ≈ 13.3). A character
    // that fails to load leaves the icon without its letter.
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(std::lround(size * 0.78)));
    if (FT_Load_Char(face_, static_cast<FT_ULong>(letter), FT_LOAD_RENDER) != 0) return;
    const FT_Bitmap& bm = face_->glyph->bitmap;
    const int x0 = ox + (size - static_cast<int>(bm.width)) / 2;
    const int y0 = oy + (size - static_cast<int>(bm.rows)) / 2;
    for (int y = 0; y < static_cast<int>(bm.rows); ++y) {
      for (int x = 0; x < static_cast<int>(bm.width); ++x) {
        const uint8_t a = bm.buffer[y * bm.pitch + x];
        const int px = x0 + x, py = y0 + y;
        // Glyph pixels outside the square are clipped. Coverage blends white into the plate colour
        // while the pixel's alpha stays as it is.
        if (a == 0 || px < ox || py < oy || px >= ox + size || py >= oy + size) continue;
        uint8_t* p = img.at(px, py);
        const double f = a / 255.0;
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(std::lround(255 * f + p[k] * (1 - f)));
      }
    }
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

void draw_icon(RgbaImage& img, int ox, int oy, const IconSpec& spec, int ratio, LetterFont& font) {
  const int s = spec.size * ratio;
  // At ratio 2, a 17-pixel icon has s = 34, a centre and radius of 17, and a 2-pixel rim.
  const double c = s / 2.0, r = s / 2.0;
  const Rgb white{255, 255, 255};
  const double border = 1.0 * ratio;
  // A white rim keeps the icon readable over any ground.
  if (spec.plate == Plate::kDisc) {
    fill(img, ox, oy, s, s, [&](double x, double y) { return std::hypot(x - c, y - c) <= r; }, white);
    fill(img, ox, oy, s, s, [&](double x, double y) { return std::hypot(x - c, y - c) <= r - border; }, spec.colour);
  } else {
    // Builds an inside test for a square inset by `inset` with corners of `radius`: points past
    // the inner rectangle [lo, hi] must lie within radius of it, which rounds only the corners.
    auto rounded = [&](double inset, double radius) {
      return [=](double x, double y) {
        const double lo = inset + radius, hi = s - inset - radius;
        const double dx = std::max({lo - x, 0.0, x - hi}), dy = std::max({lo - y, 0.0, y - hi});
        return x >= inset && y >= inset && x <= s - inset && y <= s - inset && std::hypot(dx, dy) <= radius;
      };
    };
    fill(img, ox, oy, s, s, rounded(0, 3.0 * ratio), white);
    fill(img, ox, oy, s, s, rounded(border, 2.2 * ratio), spec.colour);
  }
  // Marks use a 17-unit design grid scaled to the icon, so their proportions hold at any size.
  const double u = s / 17.0;  // design unit
  switch (spec.mark) {
    case Mark::kNone:
      break;
    case Mark::kLetter:
      font.draw(img, ox, oy, s, spec.letter);
      break;
    case Mark::kCross:
      fill(img, ox, oy, s, s, [&](double x, double y) {
        return (std::abs(x - c) <= 1.5 * u && std::abs(y - c) <= 5 * u) || (std::abs(y - c) <= 1.5 * u && std::abs(x - c) <= 5 * u);
      }, white);
      break;
    case Mark::kPump:
      fill(img, ox, oy, s, s, [&](double x, double y) {
        const bool body = x >= 4.5 * u && x <= 10 * u && y >= 4 * u && y <= 13.5 * u;
        const bool window = x >= 5.7 * u && x <= 8.8 * u && y >= 5.2 * u && y <= 7.6 * u;
        const bool hose = x >= 10 * u && x <= 12.8 * u && y >= 6 * u && y <= 7.2 * u;
        const bool nozzle = x >= 11.8 * u && x <= 12.8 * u && y >= 6 * u && y <= 11.5 * u;
        return (body && !window) || hose || nozzle;
      }, white);
      break;
  }
}

}  // namespace

const std::vector<std::string>& sprite_icon_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& icon : kIcons) v.emplace_back(icon.name);
    return v;
  }();
  return names;
}

SpriteSheet make_sprite_sheet(int pixel_ratio, const std::filesystem::path& bold_font) {
  LetterFont font(bold_font);
  // Every icon adds a gap, including the last, so at ratio 1 the sheet is 9 + 5×17 + 6×2 = 106 by
  // 17 pixels.
  const int gap = 2 * pixel_ratio;
  int width = 0, height = 0;
  for (const auto& icon : kIcons) {
    width += icon.size * pixel_ratio + gap;
    height = std::max(height, icon.size * pixel_ratio);
  }
  RgbaImage img(width, height);
  SpriteSheet sheet;
  sheet.index = nlohmann::json::object();
  int x = 0;
  for (const auto& icon : kIcons) {
    const int s = icon.size * pixel_ratio;
    draw_icon(img, x, 0, icon, pixel_ratio, font);
    sheet.index[icon.name] = {{"x", x}, {"y", 0}, {"width", s}, {"height", s}, {"pixelRatio", pixel_ratio}};
    x += s + gap;
  }
  sheet.png = encode_png(img);
  return sheet;
}

}  // namespace tovrik::maptiles
