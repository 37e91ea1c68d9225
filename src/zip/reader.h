// ZIP archive reader: central directory (ZIP64 included), raw entry names and attributes, and
// streamed entry data with the CRC-32 checked at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "zip/file.h"

namespace kanvo::zip {

enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstandard = 93,
  kXz = 95,
};

enum HostSystem : std::uint8_t {
  kHostDos = 0,
  kHostUnix = 3,
};

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// One central directory record.
struct Entry {
  std::string name;  // raw bytes as stored; no code page is applied
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  std::uint8_t host_system() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
  // A name ending in "/" or "\" names a folder.
  bool is_dir() const;
  // The Unix mode the entry carries, from its host system and external attributes.
  std::optional<std::uint32_t> unix_mode() const;
};

// Pulls the decompressed bytes of one entry. read() returns 0 at the end, after the size and
// the CRC-32 were checked; a mismatch is an error after the data before it was handed out.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  virtual Result<std::size_t> read(std::span<char> out) = 0;
};

class Archive {
 public:
  // Reads the central directory of an open archive file; the archive keeps the file open.
  static Result<Archive> open(File file);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& comment() const { return comment_; }

  // Checks the local header and the method and starts decompression. The reader borrows the
  // archive, which must outlive it.
  Result<std::unique_ptr<EntryReader>> open_entry(std::size_t index) const;

 private:
  File file_;
  std::vector<Entry> entries_;
  std::string comment_;
};

}  // namespace kanvo::zip
