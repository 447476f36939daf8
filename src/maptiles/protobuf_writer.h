/*
 * Appends protocol buffer fields to an owned byte string: a key varint (field << 3 | wire type),
 * then either a varint or a length-prefixed run of bytes.
 */
#pragma once
// The few protocol buffer encodings the glyph ranges need: varints, zigzag integers and
// length-delimited fields.

#include <cstdint>
#include <string>
#include <string_view>

namespace tovrik::maptiles {

class ProtobufWriter {
 public:
  void uint_field(uint32_t field, uint64_t value) {
    key(field, 0);
    varint(value);
  }
  void sint_field(uint32_t field, int64_t value) {
    key(field, 0);
    // Zigzag maps 0→0, −1→1, 1→2 and −2→3, so small magnitudes stay short.
    varint((static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
  }
  void bytes_field(uint32_t field, std::string_view bytes) {
    key(field, 2);
    varint(bytes.size());
    out_.append(bytes);
  }
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void key(uint32_t field, uint32_t wire_type) { varint((static_cast<uint64_t>(field) << 3) | wire_type); }
  void varint(uint64_t v) {
    // Seven bits go in each byte, low bits first, with the high bit set on all but the last: 300
    // becomes 0xAC 0x02.
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }

  std::string out_;
};

}  // namespace tovrik::maptiles
