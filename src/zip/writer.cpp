/*
 * Streams data through one reused zlib stream into the file, front to back. Writer::start_entry
 * puts out a local header with placeholders for the CRC and sizes, write feeds State::pump, whose
 * output goes through State::emit, and State::end_entry goes back to patch the real values in. A
 * Record for each entry stays in memory until finish turns the list into the central directory and
 * the end records. State::offset follows the end of the output and is what header positions are
 * taken from. Calls run start_entry, write or write_from, then finish once; start_entry and finish
 * close an entry still open.
 */
#include "zip/writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <zlib.h>

#include "base/text.h"
#include "zip/bytes.h"

namespace kanvo::zip {
namespace {

// Both the marker in a 32-bit field and the first value that no longer fits: a size of exactly
// 0xffffffff has to go to a ZIP64 field, as readers would take it for the marker.
constexpr std::uint32_t kMax32 = 0xffffffffu;
// Sources this close to 4 GiB get ZIP64 room in their local header, since Deflate may
// come out slightly larger than its input.
constexpr std::uint64_t kZip64HintThreshold = 0xf0000000u;
constexpr std::size_t kOutputBufferSize = 64 * 1024;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;

struct Record {
  std::string name;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t offset = 0;
  bool zip64_local = false;
};

// Shared by all writers in the process and read again at each check, so a change also reaches
// writers already open. Zero means that the format's limit applies.
std::atomic<std::uint64_t> g_classic_max_size{0};
std::atomic<std::uint64_t> g_classic_max_entries{0};

// 0xffffffff and 0xffff are the markers that send readers to the ZIP64 records.
std::uint64_t classic_max_size() {
  const std::uint64_t v = g_classic_max_size.load();
  return v != 0 ? v : kMax32 - 1;
}
std::uint64_t classic_max_entries() {
  const std::uint64_t v = g_classic_max_entries.load();
  return v != 0 ? v : 0xffff;
}

Status too_large_entry() { return fail("the entry reaches 4 GiB, which needs ZIP64"); }

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void set_classic_limits_for_testing(std::uint64_t max_size, std::uint64_t max_entries) {
  g_classic_max_size.store(max_size);
  g_classic_max_entries.store(max_entries);
}

DosDateTime dos_date_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // tm_year counts from 1900, so 80 is 1980, the first year the format can hold. The date (1 << 5)
  // | 1 is month 1, day 1.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {static_cast<std::uint16_t>((1 << 5) | 1), 0};
  // The year has seven bits, so 1980 + 127 = 2107 is the last one. Later times stop at its final
  // moment, with seconds stored as 29 * 2 = 58.
  if (tm.tm_year > 207) {
    return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)};
  }
  DosDateTime out;
  // Day 15 of month 3, 44 years after 1980, gives 22528 + 96 + 15 = 0x586f. The time 13:45:31
  // gives 0x6daf: seconds are halved to 15, so an odd second is lost.
  out.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  out.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return out;
}

// Lives on the heap because zlib's internal state points back at its z_stream: moving a Writer
// moves the pointer and leaves the stream where it was. A moved-from Writer has no State, so its
// methods must not be called.
struct Writer::State {
  File file;
  WriterOptions options;
  DosDateTime stamp;
  std::uint64_t offset = 0;
  std::vector<Record> records;
  bool in_entry = false;
  bool finished = false;
  z_stream stream{};
  bool stream_ready = false;
  std::vector<char> out = std::vector<char>(kOutputBufferSize);

  ~State() {
    if (stream_ready) deflateEnd(&stream);
  }

  Status emit(std::span<const char> data) {
    if (auto r = file.write_all(data); !r) return r;
    offset += data.size();
    return ok();
  }

  // Runs deflate until the input set by the caller is used up or, with Z_FINISH, until the stream
  // ends. Each round offers the whole buffer again, so its content must be emitted before the
  // next.
  Status pump(int flush) {
    for (;;) {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&stream, flush);
      // Z_BUF_ERROR is no failure: it comes when a round has nothing left to do, for instance
      // after the previous one filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) return fail("deflate failed");
      std::size_t produced = out.size() - stream.avail_out;
      if (produced > 0) {
        if (auto r = emit(std::span<const char>(out.data(), produced)); !r) return r;
        records.back().compressed += produced;
        if (!options.allow_zip64 && records.back().compressed > classic_max_size()) return too_large_entry();
      }
      // A full buffer may hide more pending output, so without Z_FINISH used-up input alone does
      // not end the loop; some room must be left over too.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out > 0)) return ok();
    }
  }

  Status end_entry() {
    in_entry = false;
    // The compressed size is final only after this, since deflate holds data back until it is told
    // to finish.
    if (auto r = pump(Z_FINISH); !r) return r;
    Record& rec = records.back();
    // Reached when the size hint was absent or too low. The header's length is already fixed by
    // then, so no ZIP64 field can be added.
    if (!rec.zip64_local && (rec.compressed >= kMax32 || rec.uncompressed >= kMax32)) {
      return fail("entry is larger than 4 GiB without ZIP64 room in its local header");
    }
    if (!options.allow_zip64 && (rec.compressed > classic_max_size() || rec.uncompressed > classic_max_size())) {
      return too_large_entry();
    }
    std::string patch;
    append_u32(patch, rec.crc);
    if (rec.zip64_local) {
      append_u32(patch, kMax32);
      append_u32(patch, kMax32);
    } else {
      append_u32(patch, static_cast<std::uint32_t>(rec.compressed));
      append_u32(patch, static_cast<std::uint32_t>(rec.uncompressed));
    }
    // The CRC follows 14 bytes of signature, version, flags, method, time and date; the two 32-bit
    // sizes come right after it.
    if (auto r = file.write_all_at(rec.offset + 14, patch); !r) return r;
    if (rec.zip64_local) {
      std::string sizes;
      // The ZIP64 field holds the uncompressed size first, the reverse of the 32-bit fields above.
      append_u64(sizes, rec.uncompressed);
      append_u64(sizes, rec.compressed);
      // Skips the 30 fixed bytes, the name and the extra field's 4-byte id and length: with a
      // 5-byte name the sizes start at rec.offset + 39.
      if (auto r = file.write_all_at(rec.offset + 30 + rec.name.size() + 4, sizes); !r) return r;
    }
    return ok();
  }
};

Writer::Writer(File file, WriterOptions options) : state_(std::make_unique<State>()) {
  state_->file = std::move(file);
  state_->options = options;
  state_->stamp = dos_date_time(options.modified_unix_seconds);
}

// Defined here, where State is complete, as unique_ptr needs. Destruction does not call finish, so
// an archive dropped early has no central directory.
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

Status Writer::start_entry(std::string_view name, std::optional<std::uint64_t> size_hint) {
  State& s = *state_;
  if (s.finished) return fail("the archive is already finished");
  // Must come before s.offset is read for the new record, because closing the old entry still
  // emits compressed bytes.
  if (s.in_entry) {
    if (auto r = s.end_entry(); !r) return r;
  }
  if (name.size() > 0xffff) return fail("entry name is too long");
  if (!s.options.allow_zip64) {
    if (s.records.size() >= classic_max_entries()) {
      return fail_fmt("more than {} entries need ZIP64", classic_max_entries());
    }
    if (s.offset > classic_max_size()) return fail("an entry starting past 4 GiB needs ZIP64");
  }
  if (s.stream_ready) {
    if (deflateReset(&s.stream) != Z_OK) return fail("deflate failed");
  } else {
    // Negative window bits select raw Deflate without zlib's own header and checksum, which is
    // what method 8 in a ZIP holds. The CRC is therefore kept in write.
    if (deflateInit2(&s.stream, s.options.deflate_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return fail("deflate failed");
    }
    s.stream_ready = true;
  }
  Record rec;
  rec.name = std::string(name);
  // The UTF-8 flag only where it is true: other bytes are kept as given for the reader to guess.
  rec.flags = is_ascii(name) || !is_valid_utf8(name) ? 0 : 0x0800;
  rec.offset = s.offset;
  // The threshold is 3.75 GiB: a hint of 4,026,531,840 bytes gets the room, one byte less or no
  // hint does not.
  rec.zip64_local = s.options.allow_zip64 && size_hint && *size_hint >= kZip64HintThreshold;

  std::string header;
  append_u32(header, 0x04034b50);
  append_u16(header, rec.zip64_local ? kVersion45 : kVersion20);
  append_u16(header, rec.flags);
  append_u16(header, 8);
  append_u16(header, s.stamp.time);
  append_u16(header, s.stamp.date);
  append_u32(header, 0);  // CRC and sizes are patched when the entry ends
  append_u32(header, rec.zip64_local ? kMax32 : 0);
  append_u32(header, rec.zip64_local ? kMax32 : 0);
  append_u16(header, static_cast<std::uint16_t>(name.size()));
  // The extra field takes 20 bytes: 2 for the id, 2 for the length and 8 for each size.
  append_u16(header, rec.zip64_local ? 20 : 0);
  header += name;
  if (rec.zip64_local) {
    append_u16(header, 0x0001);
    append_u16(header, 16);
    append_u64(header, 0);
    append_u64(header, 0);
  }
  s.records.push_back(std::move(rec));
  if (auto r = s.emit(header); !r) return r;
  s.in_entry = true;
  return ok();
}

Status Writer::write(std::span<const char> data) {
  State& s = *state_;
  if (!s.in_entry) return fail("no entry is open");
  Record& rec = s.records.back();
  if (!s.options.allow_zip64 && rec.uncompressed + data.size() > classic_max_size()) return too_large_entry();
  rec.crc = static_cast<std::uint32_t>(crc32_z(rec.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  rec.uncompressed += data.size();
  while (!data.empty()) {
    // avail_in is narrower than size_t, so large blocks go in pieces of at most 1 GiB: 2.5 GiB
    // takes three rounds. pump returns success only once a piece is used up.
    std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.stream.avail_in = static_cast<uInt>(n);
    if (auto r = s.pump(Z_NO_FLUSH); !r) return r;
    data = data.subspan(n);
  }
  return ok();
}

Status Writer::write_from(const File& source) {
  if (!state_->options.allow_zip64 && state_->in_entry) {
    auto size = source.size();
    // An unknown size is no error here; write still checks the limit block by block.
    if (size && state_->records.back().uncompressed + *size > classic_max_size()) return too_large_entry();
  }
  std::vector<char> buffer(kOutputBufferSize);
  std::uint64_t offset = 0;
  for (;;) {
    auto n = source.read_at(offset, buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return ok();
    if (auto r = write(std::span<const char>(buffer.data(), *n)); !r) return r;
    offset += *n;
  }
}

Status Writer::finish() {
  State& s = *state_;
  if (s.finished) return fail("the archive is already finished");
  if (s.in_entry) {
    if (auto r = s.end_entry(); !r) return r;
  }
  // Set before anything is written, so a finish that fails from here on cannot be repeated.
  s.finished = true;
  std::uint64_t cd_offset = s.offset;
  if (!s.options.allow_zip64 && cd_offset > classic_max_size()) return fail("a central directory past 4 GiB needs ZIP64");
  std::string cd;
  // The upper half holds the Unix mode, with 0100000 marking a regular file: 0644 becomes
  // 0x81a40000.
  const std::uint32_t external = (0100000u | (s.options.unix_mode & 07777u)) << 16;
  for (const Record& rec : s.records) {
    // Holds just the values that do not fit, in this fixed order; a reader tells which are there
    // from the markers in the 32-bit fields. A 5 GiB source packed to 1 GiB adds 8 bytes, or 12
    // with id and length.
    std::string extra;
    if (rec.uncompressed >= kMax32) append_u64(extra, rec.uncompressed);
    if (rec.compressed >= kMax32) append_u64(extra, rec.compressed);
    if (rec.offset >= kMax32) append_u64(extra, rec.offset);
    bool zip64 = !extra.empty() || rec.zip64_local;
    std::uint16_t version = zip64 ? kVersion45 : kVersion20;
    append_u32(cd, 0x02014b50);
    append_u16(cd, static_cast<std::uint16_t>((3u << 8) | version));  // made on Unix
    append_u16(cd, version);
    append_u16(cd, rec.flags);
    append_u16(cd, 8);
    append_u16(cd, s.stamp.time);
    append_u16(cd, s.stamp.date);
    append_u32(cd, rec.crc);
    append_u32(cd, rec.compressed >= kMax32 ? kMax32 : static_cast<std::uint32_t>(rec.compressed));
    append_u32(cd, rec.uncompressed >= kMax32 ? kMax32 : static_cast<std::uint32_t>(rec.uncompressed));
    append_u16(cd, static_cast<std::uint16_t>(rec.name.size()));
    append_u16(cd, static_cast<std::uint16_t>(extra.empty() ? 0 : extra.size() + 4));
    append_u16(cd, 0);  // comment
    append_u16(cd, 0);  // disk
    append_u16(cd, 0);  // internal attributes
    append_u32(cd, external);
    append_u32(cd, rec.offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(rec.offset));
    cd += rec.name;
    if (!extra.empty()) {
      append_u16(cd, 0x0001);
      append_u16(cd, static_cast<std::uint16_t>(extra.size()));
      cd += extra;
    }
    if (cd.size() >= kOutputBufferSize) {
      if (auto r = s.emit(cd); !r) return r;
      cd.clear();
    }
  }
  if (!cd.empty()) {
    if (auto r = s.emit(cd); !r) return r;
  }
  // The directory may have gone out in several pieces, so its size is the distance the offset
  // moved.
  std::uint64_t cd_size = s.offset - cd_offset;
  std::uint64_t count = s.records.size();
  if (!s.options.allow_zip64 && cd_size > classic_max_size()) return fail("a central directory of 4 GiB needs ZIP64");
  std::string tail;
  // 65,535 entries fit the classic field but equal its marker, so where ZIP64 is allowed that
  // count already brings the extra records.
  if (s.options.allow_zip64 && (count >= 0xffff || cd_size >= kMax32 || cd_offset >= kMax32)) {
    std::uint64_t record_offset = s.offset;
    append_u32(tail, 0x06064b50);
    // Counts the bytes of this record after the size field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    append_u64(tail, 44);
    append_u16(tail, static_cast<std::uint16_t>((3u << 8) | kVersion45));
    append_u16(tail, kVersion45);
    append_u32(tail, 0);
    append_u32(tail, 0);
    append_u64(tail, count);
    append_u64(tail, count);
    append_u64(tail, cd_size);
    append_u64(tail, cd_offset);
    // The locator sits directly before the classic end record, where readers look for it, and
    // points back to the ZIP64 record.
    append_u32(tail, 0x07064b50);
    append_u32(tail, 0);
    append_u64(tail, record_offset);
    append_u32(tail, 1);
  }
  append_u32(tail, 0x06054b50);
  append_u16(tail, 0);
  append_u16(tail, 0);
  append_u16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xffff)));
  append_u16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xffff)));
  append_u32(tail, cd_size >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_size));
  append_u32(tail, cd_offset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cd_offset));
  append_u16(tail, 0);
  if (auto r = s.emit(tail); !r) return r;
  return s.file.close();
}

}  // namespace kanvo::zip
