/*
 * Builds a ZIP archive in one string, for tests that need exact control of its fields. For each
 * entry raw_zip writes the local header, name and payload to out, and at the same time the
 * matching directory record to cd, which follows after the last entry and before the end records.
 * stored and compressed prepare entries, but raw_zip copies their method, CRC and sizes without
 * checking them against the payload.
 */
#include "support/raw_zip.h"

#include <zlib.h>

#include "zip/bytes.h"

namespace kanvo::testing {

using zip::append_u16;
using zip::append_u32;
using zip::append_u64;

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

RawEntry stored(std::string name, std::string data, std::uint16_t host, std::uint32_t external) {
  RawEntry e;
  e.name = std::move(name);
  // Taken before data is moved into the payload below.
  e.crc = crc32_of(data);
  e.size = data.size();
  e.payload = std::move(data);
  // The high byte is the host system and the low byte the ZIP version, 20 for 2.0: host 3 gives 3
  // * 256 + 20 = 788.
  e.made_by = static_cast<std::uint16_t>((host << 8) | 20);
  e.external = external;
  return e;
}

RawEntry compressed(std::string name, const std::string& data, std::uint16_t method, std::string payload) {
  // CRC and size come from the uncompressed data; only the method and payload are then replaced.
  RawEntry e = stored(std::move(name), data);
  e.method = method;
  e.payload = std::move(payload);
  return e;
}

std::string raw_zip(const std::vector<RawEntry>& entries, const RawOptions& options) {
  std::string out = options.prefix;
  std::string cd;
  const std::uint64_t base = options.prefix.size();
  for (const RawEntry& e : entries) {
    // Offsets leave out the prefix: after a 100-byte prefix the first entry is still at 0.
    std::uint64_t offset = out.size() - base;
    // Bit 3 tells readers that the CRC and sizes follow the data.
    std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (options.data_descriptor ? 0x0008 : 0));
    std::string local_extra;
    if (options.zip64) {
      append_u16(local_extra, 0x0001);
      append_u16(local_extra, 16);
      // The ZIP64 field puts the uncompressed size first, the reverse of the header's own order.
      append_u64(local_extra, e.size);
      append_u64(local_extra, e.payload.size());
    }
    append_u32(out, 0x04034b50);
    append_u16(out, options.zip64 ? 45 : 20);
    append_u16(out, flags);
    append_u16(out, e.method);
    append_u16(out, 0);
    // DOS date: years since 1980 from bit 9, month from bit 5, then day. Being fixed, it keeps the
    // output the same from run to run.
    append_u16(out, (44 << 9) | (1 << 5) | 1);
    bool in_local = !options.data_descriptor;
    append_u32(out, in_local ? e.crc : 0);
    append_u32(out, !in_local ? 0 : options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.payload.size()));
    append_u32(out, !in_local ? 0 : options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.size));
    append_u16(out, static_cast<std::uint16_t>(e.name.size()));
    append_u16(out, static_cast<std::uint16_t>(local_extra.size()));
    out += e.name;
    out += local_extra;
    out += e.payload;
    if (options.data_descriptor) {
      append_u32(out, 0x08074b50);
      append_u32(out, e.crc);
      if (options.zip64) {
        append_u64(out, e.payload.size());
        append_u64(out, e.size);
      } else {
        append_u32(out, static_cast<std::uint32_t>(e.payload.size()));
        append_u32(out, static_cast<std::uint32_t>(e.size));
      }
    }
    std::string extra;
    if (options.zip64) {
      append_u16(extra, 0x0001);
      // Three 8-byte values, as the directory also carries the offset.
      append_u16(extra, 24);
      append_u64(extra, e.size);
      append_u64(extra, e.payload.size());
      append_u64(extra, offset);
    }
    append_u32(cd, 0x02014b50);
    append_u16(cd, e.made_by);
    append_u16(cd, options.zip64 ? 45 : 20);
    append_u16(cd, flags);
    append_u16(cd, e.method);
    append_u16(cd, 0);
    append_u16(cd, (44 << 9) | (1 << 5) | 1);
    append_u32(cd, e.crc);
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.payload.size()));
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.size));
    append_u16(cd, static_cast<std::uint16_t>(e.name.size()));
    append_u16(cd, static_cast<std::uint16_t>(extra.size()));
    append_u16(cd, 0);
    append_u16(cd, 0);
    append_u16(cd, 0);
    append_u32(cd, e.external);
    // All ones sends the reader to the ZIP64 field.
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(offset));
    cd += e.name;
    cd += extra;
  }
  std::uint64_t cd_offset = out.size() - base;
  out += cd;
  if (options.zip64) {
    std::uint64_t record = out.size() - base;
    append_u32(out, 0x06064b50);
    // Counts what follows this size field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    append_u64(out, 44);
    append_u16(out, 45);
    append_u16(out, 45);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u64(out, entries.size());
    append_u64(out, entries.size());
    append_u64(out, cd.size());
    append_u64(out, cd_offset);
    append_u32(out, 0x07064b50);
    append_u32(out, 0);
    append_u64(out, record);
    append_u32(out, 1);
  }
  append_u32(out, 0x06054b50);
  append_u16(out, 0);
  append_u16(out, 0);
  // ZIP64 is not switched on by itself; more than 65535 entries need the option.
  append_u16(out, options.zip64 ? 0xffff : static_cast<std::uint16_t>(entries.size()));
  append_u16(out, options.zip64 ? 0xffff : static_cast<std::uint16_t>(entries.size()));
  append_u32(out, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(cd.size()));
  append_u32(out, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(cd_offset));
  append_u16(out, static_cast<std::uint16_t>(options.comment.size()));
  out += options.comment;
  return out;
}

}  // namespace kanvo::testing
