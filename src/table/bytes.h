// Byte helpers of the table and index files.
//
// Integers in both files are little-endian; on a little-endian host these
// are plain loads and stores.  The index build's sort records hold record
// numbers big-endian, so that bytes compare as numbers.  The forms over a
// string are for tests and tools that handle a file's bytes whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kv::table {

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kLittleEndian ? v : __builtin_bswap32(v);
}
inline void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  v = kLittleEndian ? v : __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline uint32_t get32_be(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return kLittleEndian ? __builtin_bswap32(v) : v;
}
inline void put32_be(uint8_t* p, uint32_t v) {
  v = kLittleEndian ? __builtin_bswap32(v) : v;
  std::memcpy(p, &v, 4);
}

// The same at byte offset at of a file's bytes held in a string.
inline uint16_t get16(std::string_view b, size_t at) {
  return get16(reinterpret_cast<const uint8_t*>(b.data() + at));
}
inline uint32_t get32(std::string_view b, size_t at) {
  return get32(reinterpret_cast<const uint8_t*>(b.data() + at));
}
inline void put16(std::string& b, size_t at, uint32_t v) {
  put16(reinterpret_cast<uint8_t*>(b.data() + at), v);
}
inline void put32(std::string& b, size_t at, uint32_t v) {
  put32(reinterpret_cast<uint8_t*>(b.data() + at), v);
}

// Copies the few bytes of a key or a field without a library call.
template <class Byte>
requires(sizeof(Byte) == 1) inline void copy_small(Byte* dst, const Byte* src, size_t n) {
  while (n >= 8) {
    std::memcpy(dst, src, 8);
    dst += 8, src += 8, n -= 8;
  }
  if (n >= 4) {
    std::memcpy(dst, src, 4);
    dst += 4, src += 4, n -= 4;
  }
  while (n > 0) *dst++ = *src++, --n;
}

}  // namespace kv::table
