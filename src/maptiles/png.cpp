/*
 * Encodes an RgbaImage as a minimal PNG: the signature, an IHDR, one IDAT with the zlib-compressed
 * scanlines, and an empty IEND. Each chunk is a big-endian length, the type, the data and a
 * CRC-32.
 */
#include "maptiles/png.h"

#include <zlib.h>

#include <stdexcept>

namespace tovrik::maptiles {

namespace {

void put_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void chunk(std::string& out, const char type[5], const std::string& data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const std::string typed = std::string(type, 4) + data;
  out += typed;
  // The CRC covers the type and the data but not the length.
  put_u32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string encode_png(const RgbaImage& image) {
  // Each row starts with filter type 0 (none).
  const size_t row = static_cast<size_t>(image.width) * 4;
  std::string raw;
  raw.reserve((row + 1) * static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // A filter byte of 0 goes before each row, so a 2×1 image gives 1 + 8 = 9 raw bytes.
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(image.at(0, y)), row);
  }
  // compressBound is the worst-case size, so level 9 cannot overflow the buffer, which is trimmed
  // to the real size afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("PNG compression failed");
  }
  packed.resize(packed_size);

  std::string header;
  put_u32(header, static_cast<uint32_t>(image.width));
  put_u32(header, static_cast<uint32_t>(image.height));
  // Width, height and these five bytes make up the 13-byte IHDR.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace

  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace tovrik::maptiles
