#pragma once
// Helpers of the map tests: a temporary folder, a reader of the glyph protocol buffer and the
// system's label fonts.

#include "temp_dir.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace maptiles_test {

inline const std::filesystem::path kFonts = "/usr/share/fonts/truetype/noto";

class TempDir : public tovrik_test::TempDir {
 public:
  TempDir() : tovrik_test::TempDir("tovrik-maptiles") {}
};

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A protocol buffer message read independently of the writer: field number -> values (varints
// as numbers, length-delimited as bytes).
struct Message {
  std::multimap<uint32_t, uint64_t> ints;
  std::multimap<uint32_t, std::string> bytes;
};

inline Message parse_message(const std::string& b) {
  Message m;
  size_t i = 0;
  auto varint = [&] {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      if (i >= b.size() || shift > 63) throw std::runtime_error("truncated varint");
      const auto c = static_cast<uint8_t>(b[i++]);
      v |= uint64_t{c & 0x7Fu} << shift;
      if (c < 0x80) return v;
    }
  };
  while (i < b.size()) {
    const uint64_t key = varint();
    const auto field = static_cast<uint32_t>(key >> 3);
    if ((key & 7) == 0) {
      m.ints.emplace(field, varint());
    } else if ((key & 7) == 2) {
      const uint64_t n = varint();
      if (i + n > b.size()) throw std::runtime_error("truncated field");
      m.bytes.emplace(field, b.substr(i, n));
      i += n;
    } else {
      throw std::runtime_error("unexpected wire type");
    }
  }
  return m;
}

inline int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace maptiles_test
