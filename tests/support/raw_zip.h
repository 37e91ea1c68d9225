// Hand-assembled ZIP archives for tests: any name bytes, attributes, method, declared size or
// layout, so readers and unpackers can be shown archives no well-behaved writer makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kanvo::testing {

struct RawEntry {
  std::string name;
  std::string payload;  // bytes as stored in the archive (already compressed)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t made_by = (3 << 8) | 20;
  std::uint32_t external = 0;
  std::uint16_t flags = 0;
};

struct RawOptions {
  bool zip64 = false;            // every size and offset through ZIP64 records
  bool data_descriptor = false;  // sizes and CRC after the data, zero in the local header
  std::string prefix;            // bytes before the archive (as in self-extractors)
  std::string comment;
};

std::uint32_t crc32_of(const std::string& data);
// An entry whose payload is the data itself, method stored.
RawEntry stored(std::string name, std::string data, std::uint16_t host = 3, std::uint32_t external = 0);
// An entry with `payload` compressed by `method` from `data`.
RawEntry compressed(std::string name, const std::string& data, std::uint16_t method, std::string payload);
std::string raw_zip(const std::vector<RawEntry>& entries, const RawOptions& options = {});

}  // namespace kanvo::testing
