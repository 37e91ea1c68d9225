// ZIP writer: every entry Deflate-compressed while it streams in, one Unix mode and one
// modification time for the whole archive, ZIP64 records only where sizes or offsets need them
// (or, for archives that must stay in the classic format, a failure where they would).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zip/file.h"

namespace kanvo::zip {

struct WriterOptions {
  int deflate_level = 6;
  std::uint32_t unix_mode = 0644;  // permission bits; stored as a regular file
  std::int64_t modified_unix_seconds = 0;  // shown as UTC in the DOS date and time
  // Off: an entry of 4 GiB or more, an offset past 4 GiB or a 65,536th entry fails instead of
  // adding ZIP64 records, so the archive opens in readers that lack them.
  bool allow_zip64 = true;
};

// Test hook for archives without ZIP64: the largest size or offset and the most entries they
// may hold. Zero restores the format's own limits (0xfffffffe and 65,535).
void set_classic_limits_for_testing(std::uint64_t max_size, std::uint64_t max_entries);

// DOS date and time (UTC) of a Unix time; times before 1980 become 1980-01-01 00:00:00.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosDateTime dos_date_time(std::int64_t unix_seconds);

class Writer {
 public:
  // Takes an open, empty file; the writer owns it from here on.
  Writer(File file, WriterOptions options);
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  // Starts an entry. `size_hint` (the source file's size when known) decides whether the local
  // header needs room for ZIP64 sizes; an entry that outgrows 4 GiB without it fails.
  Status start_entry(std::string_view name, std::optional<std::uint64_t> size_hint = std::nullopt);
  Status write(std::span<const char> data);
  // Streams an open file to its end into the current entry. Without ZIP64 a source already too
  // large fails before any byte is read.
  Status write_from(const File& source);
  // Writes the central directory and closes the file; ends an open entry first.
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kanvo::zip
