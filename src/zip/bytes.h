// Little-endian field access for ZIP records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kanvo::zip {

// The caller must make sure that at + 1 is in range. The casts to unsigned char keep bytes of 0x80
// and above from being sign-extended; the bytes 34 12 (hex) give 0x1234.
template <class Bytes>
std::uint16_t get_u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

template <class Bytes>
std::uint32_t get_u32(const Bytes& b, std::size_t at) {
  // Widened before the shift, because a 16-bit value would be promoted to int and could overflow
  // it.
  return static_cast<std::uint32_t>(get_u16(b, at)) | static_cast<std::uint32_t>(get_u16(b, at + 2)) << 16;
}

template <class Bytes>
std::uint64_t get_u64(const Bytes& b, std::size_t at) {
  return static_cast<std::uint64_t>(get_u32(b, at)) | static_cast<std::uint64_t>(get_u32(b, at + 4)) << 32;
}

// Writes exactly 8 bytes, lowest first; `out` must have room for them.
inline void put_u64(char* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Shifts rather than copying memory, so the byte order does not depend on the host.
inline void append_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

inline void append_u32(std::string& out, std::uint32_t v) {
  append_u16(out, static_cast<std::uint16_t>(v & 0xffff));
  append_u16(out, static_cast<std::uint16_t>(v >> 16));
}

inline void append_u64(std::string& out, std::uint64_t v) {
  append_u32(out, static_cast<std::uint32_t>(v & 0xffffffffu));
  append_u32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace kanvo::zip
