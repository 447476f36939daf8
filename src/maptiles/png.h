#pragma once
// A PNG file of an 8-bit RGBA image (straight alpha), compressed with zlib.

#include <cstdint>
#include <string>
#include <vector>

namespace tovrik::maptiles {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4, row by row

  RgbaImage() = default;
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0) {}
  uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4; }
  const uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  }
};

std::string encode_png(const RgbaImage& image);

}  // namespace tovrik::maptiles
