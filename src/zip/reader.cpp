/*
 * Finds the end record in the tail of the file, loads the central directory into a list of
 * entries, and decodes an entry's data on request. For an entry, Source feeds file bytes through a
 * buffer to the Codec chosen by method, and StreamReader counts and checksums what comes out.
 * Sizes, method and CRC-32 are taken from the central directory; the local header gives the start
 * of the data and a second encryption flag. The chain refers to the File inside the Archive, so
 * the Archive must not be moved while a reader is in use.
 */
#include "zip/reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "zip/bytes.h"
#include "zip/deflate64.h"

namespace kanvo::zip {
namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kEocd64Signature = 0x06064b50;
constexpr std::uint32_t kEocd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Lengths of the fixed parts; names, extra fields and comments that may follow are counted by
// length fields inside them.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kEocd64LocatorSize = 20;
constexpr std::size_t kEocd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInputBufferSize = 64 * 1024;

// cd_size and cd_offset are as recorded while cd_end is measured, which lets Archive::open work
// out how far the offsets are shifted.
struct DirectoryEnd {
  std::uint64_t entry_count = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_end = 0;  // where the central directory actually ends in the file
  std::string comment;
};

// Reads at most the last 65557 bytes: the 22-byte record plus the longest comment a 16-bit length
// allows, 65535. The classic record is parsed first, and its values are replaced when a ZIP64
// locator stands in front of it.
Result<DirectoryEnd> find_directory_end(const File& file, std::uint64_t file_size) {
  if (file_size < kEocdSize) return fail("not a zip archive: end of central directory not found");
  std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEocdSize + 0xffff);
  std::string tail(tail_size, '\0');
  if (auto r = file.read_exact_at(file_size - tail_size, tail); !r) return fail(r.error());

  // Search backwards for the record. One whose comment ends exactly at the end of the file
  // wins over a signature inside a comment; failing that, the last whose comment fits.
  std::optional<std::size_t> found;
  std::optional<std::size_t> fitting;
  // pos runs from tail_size - 22 down to 0; testing before the decrement keeps the unsigned
  // counter from wrapping below the last round. In a 1000-byte tail with a 10-byte comment the
  // record is at 968, since 968 + 22 + 10 = 1000.
  for (std::size_t pos = tail_size - kEocdSize + 1; pos-- > 0;) {
    if (get_u32(tail, pos) != kEocdSignature) continue;
    std::size_t comment_len = get_u16(tail, pos + 20);
    if (pos + kEocdSize + comment_len == tail_size) {
      found = pos;
      break;
    }
    // The scan goes backwards, so keeping the first fit keeps the one nearest the end. This
    // accepts archives with extra bytes after the comment.
    if (!fitting && pos + kEocdSize + comment_len < tail_size) fitting = pos;
  }
  if (!found) found = fitting;
  if (!found) return fail("not a zip archive: end of central directory not found");
  std::size_t pos = *found;
  // Turns the position in the tail into one in the file: in a 100000-byte file the tail starts at
  // 34443, so pos 65000 is file offset 99443.
  std::uint64_t eocd_offset = file_size - tail_size + pos;

  DirectoryEnd end;
  std::uint16_t disk = get_u16(tail, pos + 4);
  std::uint16_t cd_disk = get_u16(tail, pos + 6);
  end.entry_count = get_u16(tail, pos + 10);
  end.cd_size = get_u32(tail, pos + 12);
  end.cd_offset = get_u32(tail, pos + 16);
  end.comment = tail.substr(pos + kEocdSize, get_u16(tail, pos + 20));
  // The directory is taken to end where this record starts; with ZIP64 it ends at the ZIP64 record
  // instead, and the value is replaced below.
  end.cd_end = eocd_offset;

  bool has_locator = false;
  // With fewer than 20 bytes in front there is no room for a locator, and the subtraction would
  // wrap. The locator is looked for whatever the classic fields hold, so its record wins even when
  // they are not saturated.
  if (eocd_offset >= kEocd64LocatorSize) {
    std::array<char, kEocd64LocatorSize> locator{};
    if (auto r = file.read_exact_at(eocd_offset - kEocd64LocatorSize, locator); !r) return fail(r.error());
    has_locator = get_u32(locator, 0) == kEocd64LocatorSignature;
    if (has_locator) {
      std::uint64_t record_offset = get_u64(locator, 8);
      // The record sits right before the locator; a recorded offset that disagrees means
      // data was prepended to the archive.
      if (eocd_offset < kEocd64LocatorSize + kEocd64Size) return fail("invalid ZIP64 end of central directory");
      std::uint64_t actual = eocd_offset - kEocd64LocatorSize - kEocd64Size;
      std::array<char, kEocd64Size> record{};
      if (auto r = file.read_exact_at(actual, record); !r) return fail(r.error());
      // A ZIP64 record longer than 56 bytes starts further back than assumed, so a missing
      // signature leads to a second try at the recorded offset, taken as a plain file position.
      if (get_u32(record, 0) != kEocd64Signature) {
        if (record_offset + kEocd64Size > file_size) return fail("invalid ZIP64 end of central directory");
        actual = record_offset;
        if (auto r = file.read_exact_at(actual, record); !r) return fail(r.error());
        if (get_u32(record, 0) != kEocd64Signature) return fail("invalid ZIP64 end of central directory");
      }
      disk = static_cast<std::uint16_t>(get_u32(record, 16));
      cd_disk = static_cast<std::uint16_t>(get_u32(record, 20));
      end.entry_count = get_u64(record, 32);
      end.cd_size = get_u64(record, 40);
      end.cd_offset = get_u64(record, 48);
      end.cd_end = actual;
    }
  }
  if (disk != 0 || cd_disk != 0) return fail("multi-disk zip archives are not supported");
  // Keeps cd_end - cd_size in Archive::open from wrapping, and so bounds the directory buffer by
  // the size of the file.
  if (end.cd_size > end.cd_end) return fail("invalid central directory");
  return end;
}

// Replaces saturated 32-bit fields with the 64-bit values of extra block 0x0001. The extra data is
// a run of blocks, each with a 2-byte id, a 2-byte size and that many bytes; other ids are
// skipped. A block running past the end stops the scan without an error, and an entry without a
// ZIP64 block keeps its 32-bit values.
Status apply_zip64_extra(std::string_view extra, Entry& entry) {
  std::size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    std::uint16_t id = get_u16(extra, pos);
    std::uint16_t size = get_u16(extra, pos + 2);
    pos += 4;
    if (pos + size > extra.size()) break;
    if (id == 0x0001) {
      std::string_view field = extra.substr(pos, size);
      std::size_t at = 0;
      auto take = [&](std::uint64_t& value) -> bool {
        if (at + 8 > field.size()) return false;
        value = get_u64(field, at);
        at += 8;
        return true;
      };
      // The block holds values just for the saturated fields, in this fixed order, so the order of
      // the tests matters. If compressed_size alone is 0xffffffff, the first 8 bytes are the
      // compressed size.
      if (entry.uncompressed_size == 0xffffffffu && !take(entry.uncompressed_size)) return fail("invalid ZIP64 extra field");
      if (entry.compressed_size == 0xffffffffu && !take(entry.compressed_size)) return fail("invalid ZIP64 extra field");
      if (entry.local_header_offset == 0xffffffffu && !take(entry.local_header_offset)) return fail("invalid ZIP64 extra field");
      return ok();
    }
    pos += size;
  }
  return ok();
}

// Compressed bytes of one entry, read through one input buffer.
class Source final : public Deflate64Decoder::Input {
 public:
  // The range must lie inside the file, which Archive::open_entry checks. pos_ is the next file
  // offset to load; the bytes from head_ to tail_ are loaded but not yet consumed.
  Source(const File& file, std::uint64_t start, std::uint64_t size)
      : file_(file), pos_(start), end_(start + size), buffer_(kInputBufferSize) {}

  // The unread part of the buffer, refilled when empty; empty at the end of the data.
  Result<std::span<const char>> available() {
    if (head_ == tail_ && pos_ < end_) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), end_ - pos_));
      auto n = file_.read_at(pos_, std::span<char>(buffer_.data(), want));
      if (!n) return fail(n.error());
      // The range was checked when the entry was opened, so a short read points to a file that has
      // shrunk since.
      if (*n != want) return fail("unexpected end of archive");
      pos_ += want;
      head_ = 0;
      tail_ = want;
    }
    return std::span<const char>(buffer_.data() + head_, tail_ - head_);
  }
  // n must not exceed the span last returned by available(), or head_ would pass tail_ and the
  // size computed there would wrap.
  void consume(std::size_t n) { head_ += n; }
  // Both tests are needed: pos_ reaches end_ as soon as the last bytes are loaded, while they may
  // still wait in the buffer.
  bool exhausted() const { return head_ == tail_ && pos_ == end_; }

  // Reads exactly out.size() bytes (small headers inside the compressed data).
  Status take(std::span<char> out) {
    std::size_t done = 0;
    // Loops because the wanted bytes may be spread over two fills of the buffer.
    while (done < out.size()) {
      auto in = available();
      if (!in) return fail(in.error());
      if (in->empty()) return fail("unexpected end of compressed data");
      std::size_t n = std::min(in->size(), out.size() - done);
      std::memcpy(out.data() + done, in->data(), n);
      consume(n);
      done += n;
    }
    return ok();
  }

  // Hands over what is buffered and marks it consumed at once. The span stays readable until the
  // next refill overwrites the buffer, so the decoder must be done with it before asking for more.
  Result<std::span<const char>> next_chunk() override {
    auto in = available();
    if (!in) return in;
    consume(in->size());
    return in;
  }

 private:
  const File& file_;
  std::uint64_t pos_;
  std::uint64_t end_;
  std::vector<char> buffer_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

// Common form of the decoders that StreamReader drives. decode() may return fewer bytes than fit,
// or 0 together with finished, and is not called again after an error or the end. The caller
// clears finished beforehand, because several decoders write it at the end only.
class Codec {
 public:
  virtual ~Codec() = default;
  // Writes some bytes into `out`; sets `finished` at the end of the compressed stream.
  virtual Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) = 0;
};

class StoredCodec final : public Codec {
 public:
  Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) override {
    auto in = source.available();
    if (!in) return fail(in.error());
    std::size_t n = std::min(in->size(), out.size());
    std::memcpy(out.data(), in->data(), n);
    source.consume(n);
    // Stored data has no end mark of its own, so it ends where the compressed bytes run out. An
    // empty entry gives 0 bytes and finished on the first call.
    finished = source.exhausted();
    return n;
  }
};

class DeflateCodec final : public Codec {
 public:
  DeflateCodec() {
    std::memset(&stream_, 0, sizeof stream_);
    // Negative window bits select raw deflate, as ZIP stores it, without the zlib header and
    // trailer. The zeroed stream gives zlib its default allocators; a failed start is remembered
    // in ok_ and reported by decode().
    ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~DeflateCodec() override {
    if (ok_) inflateEnd(&stream_);
  }
  Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) override {
    if (!ok_) return fail("cannot start deflate decoder");
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    while (stream_.avail_out > 0) {
      auto in = source.available();
      if (!in) return fail(in.error());
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in->data()));
      stream_.avail_in = static_cast<uInt>(in->size());
      // Called even when no input is left, because inflate may still hold output from bytes it
      // took earlier. Z_BUF_ERROR means no progress was possible: without input the stream is cut
      // off, otherwise the loop tries again.
      int rc = inflate(&stream_, Z_NO_FLUSH);
      // avail_in now counts what inflate left over, so the used part is consumed and the rest is
      // offered again next time.
      source.consume(in->size() - stream_.avail_in);
      if (rc == Z_STREAM_END) {
        finished = true;
        break;
      }
      if (rc == Z_BUF_ERROR && in->empty()) return fail("truncated deflate data");
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(fmt::format("invalid deflate data: {}", stream_.msg ? stream_.msg : "error"));
      }
      if (stream_.avail_out < out.size()) break;  // hand out what we have
    }
    return out.size() - stream_.avail_out;
  }

 private:
  z_stream stream_;
  bool ok_ = false;
};

class Deflate64Codec final : public Codec {
 public:
  explicit Deflate64Codec(Source& source) : decoder_(source) {}
  // The Source argument is ignored, as the decoder pulls from the one bound at construction.
  // StreamReader passes the same object in both places.
  Result<std::size_t> decode(Source&, std::span<char> out, bool& finished) override {
    return decoder_.decode(out, finished);
  }

 private:
  Deflate64Decoder decoder_;
};

class Bzip2Codec final : public Codec {
 public:
  Bzip2Codec() {
    std::memset(&stream_, 0, sizeof stream_);
    ok_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Bzip2Codec() override {
    if (ok_) BZ2_bzDecompressEnd(&stream_);
  }
  Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) override {
    if (!ok_) return fail("cannot start bzip2 decoder");
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<unsigned>(out.size());
    while (stream_.avail_out > 0) {
      auto in = source.available();
      if (!in) return fail(in.error());
      // libbz2 writes out a block before it reads on to the end marker, so a stream that has not
      // ended still needs input, and running out means it was cut off.
      if (in->empty()) return fail("truncated bzip2 data");
      stream_.next_in = const_cast<char*>(in->data());
      stream_.avail_in = static_cast<unsigned>(in->size());
      int rc = BZ2_bzDecompress(&stream_);
      source.consume(in->size() - stream_.avail_in);
      if (rc == BZ_STREAM_END) {
        finished = true;
        break;
      }
      if (rc != BZ_OK) return fail(fmt::format("invalid bzip2 data ({})", rc));
      if (stream_.avail_out < out.size()) break;
    }
    return out.size() - stream_.avail_out;
  }

 private:
  bz_stream stream_;
  bool ok_ = false;
};

// The most memory an LZMA or XZ decoder may take. Its dictionary size comes from the entry's
// own header, so without a limit a few bytes could ask for 4 GiB; the largest presets of xz
// and 7-Zip need about 65 MiB.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{256} << 20;

// LZMA entries start with a 2-byte version, a 2-byte properties size and the properties;
// they are turned into the .lzma header that liblzma's decoder reads, which takes the
// size from the entry or, with flag bit 1, an end marker.
class LzmaCodec final : public Codec {
 public:
  enum class Kind { kLzma, kXz };
  // The size matters for kLzma alone. UINT64_MAX in a .lzma header means the length is unknown and
  // an end marker closes the data.
  LzmaCodec(Kind kind, std::uint64_t size, bool end_marker)
      : kind_(kind), size_(end_marker ? UINT64_MAX : size) {}
  ~LzmaCodec() override { lzma_end(&stream_); }

  Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) override {
    // Started on first use, since start() reads from the source and can fail, which a constructor
    // could not return. After a failure StreamReader keeps the error and does not call again, so a
    // half-read header is not parsed twice.
    if (!started_) {
      if (auto r = start(source); !r) return fail(r.error());
      started_ = true;
    }
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_.avail_out = out.size();
    while (stream_.avail_out > 0) {
      std::span<const char> in;
      // The rebuilt 13-byte header is fed first, then the source. For XZ prefix_ is empty, so the
      // input comes straight from the source.
      if (prefix_pos_ < prefix_.size()) {
        in = std::span<const char>(prefix_.data() + prefix_pos_, prefix_.size() - prefix_pos_);
      } else {
        auto next = source.available();
        if (!next) return fail(next.error());
        in = *next;
      }
      stream_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
      stream_.avail_in = in.size();
      // LZMA_FINISH tells liblzma that no more input will come. Once given it must be kept up,
      // which holds because an exhausted source stays empty.
      lzma_ret rc = lzma_code(&stream_, in.empty() ? LZMA_FINISH : LZMA_RUN);
      std::size_t used = in.size() - stream_.avail_in;
      // prefix_pos_ has not changed since the input was chosen, so the same test charges the used
      // bytes to the buffer they came from.
      if (prefix_pos_ < prefix_.size()) {
        prefix_pos_ += used;
      } else {
        source.consume(used);
      }
      if (rc == LZMA_STREAM_END) {
        finished = true;
        break;
      }
      const char* kind = kind_ == Kind::kXz ? "XZ" : "LZMA";
      if (rc == LZMA_MEMLIMIT_ERROR) {
        return fail(fmt::format("{} data needs more than {} MiB to decode", kind, kLzmaMemoryLimit >> 20));
      }
      if (rc != LZMA_OK) return fail(fmt::format("invalid {} data ({})", kind, static_cast<int>(rc)));
      // No input and no new output means the stream stops before its end. Ending here gives a
      // clearer message than the LZMA_BUF_ERROR that a repeated call would bring.
      if (in.empty() && used == 0 && stream_.avail_out == out.size()) return fail("truncated compressed data");
      if (stream_.avail_out < out.size()) break;
    }
    return out.size() - stream_.avail_out;
  }

 private:
  Status start(Source& source) {
    if (kind_ == Kind::kXz) {
      if (lzma_stream_decoder(&stream_, kLzmaMemoryLimit, 0) != LZMA_OK) return fail("cannot start XZ decoder");
      return ok();
    }
    // Bytes 0 and 1 are the version, which is skipped; bytes 2 and 3 give the size of the
    // properties. LZMA properties take 5 bytes: one for the coding parameters and four for the
    // dictionary size.
    std::array<char, 4> header{};
    if (auto r = source.take(header); !r) return r;
    std::uint16_t props_size = get_u16(header, 2);
    if (props_size != 5) return fail("invalid LZMA properties");
    // Five bytes of properties, then eight bytes of uncompressed size, which ZIP does not keep in
    // this place.
    prefix_.resize(13);
    if (auto r = source.take(std::span<char>(prefix_.data(), 5)); !r) return r;
    put_u64(prefix_.data() + 5, size_);
    if (lzma_alone_decoder(&stream_, kLzmaMemoryLimit) != LZMA_OK) return fail("cannot start LZMA decoder");
    return ok();
  }

  Kind kind_;
  std::uint64_t size_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  bool started_ = false;
  std::vector<char> prefix_;
  std::size_t prefix_pos_ = 0;
};

class ZstdCodec final : public Codec {
 public:
  ZstdCodec() : stream_(ZSTD_createDStream()) {}
  ~ZstdCodec() override { ZSTD_freeDStream(stream_); }
  Result<std::size_t> decode(Source& source, std::span<char> out, bool& finished) override {
    if (stream_ == nullptr) return fail("cannot start Zstandard decoder");
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    while (output.pos < output.size) {
      auto in = source.available();
      if (!in) return fail(in.error());
      if (in->empty()) {
        // Running out of input is a proper end just between frames. frame_done_ starts as false,
        // so an entry without any compressed bytes counts as truncated.
        if (frame_done_) {
          finished = true;
          break;
        }
        return fail("truncated Zstandard data");
      }
      ZSTD_inBuffer input{in->data(), in->size(), 0};
      std::size_t rc = ZSTD_decompressStream(stream_, &output, &input);
      source.consume(input.pos);
      if (ZSTD_isError(rc)) return fail(fmt::format("invalid Zstandard data: {}", ZSTD_getErrorName(rc)));
      // Zero means a frame is fully decoded and flushed. If input is left, decoding goes on with
      // the next frame, so one entry may hold several in a row.
      frame_done_ = rc == 0;
      if (frame_done_ && source.exhausted()) {
        finished = true;
        break;
      }
      if (output.pos > 0) break;
    }
    return output.pos;
  }

 private:
  ZSTD_DStream* stream_;
  bool frame_done_ = false;
};

// Decodes one entry and checks it on the way. Deflate64Codec keeps a reference to source_, so the
// object must stay at its address; open_entry creates it on the heap.
class StreamReader final : public EntryReader {
 public:
  StreamReader(const File& file, const Entry& entry, std::uint64_t data_offset)
      : entry_(entry), source_(file, data_offset, entry.compressed_size) {}

  // Apart from the constructor so that an unsupported method can be returned as an error. It must
  // succeed before read(), which uses codec_ without a test.
  Status init() {
    bool end_marker = (entry_.flags & 0x0002) != 0;
    switch (entry_.method) {
      case kStored: codec_ = std::make_unique<StoredCodec>(); break;
      case kDeflate: codec_ = std::make_unique<DeflateCodec>(); break;
      case kDeflate64: codec_ = std::make_unique<Deflate64Codec>(source_); break;
      case kBzip2: codec_ = std::make_unique<Bzip2Codec>(); break;
      case kLzma:
        codec_ = std::make_unique<LzmaCodec>(LzmaCodec::Kind::kLzma, entry_.uncompressed_size, end_marker);
        break;
      case kXz: codec_ = std::make_unique<LzmaCodec>(LzmaCodec::Kind::kXz, 0, false); break;
      case kZstandard: codec_ = std::make_unique<ZstdCodec>(); break;
      default: return fail(fmt::format("unsupported compression method {}", entry_.method));
    }
    return ok();
  }

  Result<std::size_t> read(std::span<char> out) override {
    // Comes before the done_ test, because a failed final check sets both and must not pass for a
    // normal end. Later calls return the same error.
    if (pending_error_) return fail(*pending_error_);
    if (done_ || out.empty()) return 0;
    // Goes round again when a decoder made no bytes and has not ended, since returning 0 would
    // tell the caller that the data is over.
    for (;;) {
      bool finished = false;
      auto n = codec_->decode(source_, out, finished);
      if (!n) {
        pending_error_ = n.error();
        return fail(n.error());
      }
      crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out.data()), *n));
      total_ += *n;
      // Tested on every round, so overlong data is stopped early: with 100 bytes recorded and 64
      // decoded per call, the second call reaches 128 and the third fails.
      if (total_ > entry_.uncompressed_size) {
        pending_error_ = "entry data is longer than its recorded size";
      } else if (finished) {
        done_ = true;
        if (total_ != entry_.uncompressed_size) {
          pending_error_ = "entry data is shorter than its recorded size";
        } else if (crc_ != entry_.crc32) {
          pending_error_ = "CRC-32 mismatch";
        }
      }
      // The bytes already decoded are handed out first; the error comes with the next call.
      if (*n > 0) return *n;
      if (pending_error_) return fail(*pending_error_);
      if (done_) return 0;
    }
  }

 private:
  Entry entry_;
  // Declared before codec_ and so destroyed after it, as the decoder may refer to it.
  Source source_;
  std::unique_ptr<Codec> codec_;
  std::uint32_t crc_ = 0;
  std::uint64_t total_ = 0;
  bool done_ = false;
  std::optional<std::string> pending_error_;
};

}  // namespace

bool Entry::is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

std::optional<std::uint32_t> Entry::unix_mode() const {
  // Attributes of zero say nothing about permissions, whatever the host system, so no mode is
  // given.
  if (external_attributes == 0) return std::nullopt;
  switch (host_system()) {
    case kHostUnix: {
      // Some archivers mark Unix entries without filling in a mode; taking those as mode 0
      // would leave unreadable files, so they keep the default permissions.
      std::uint32_t mode = external_attributes >> 16;
      if (mode == 0) return std::nullopt;
      // The upper half holds the type and permission bits: 0x81a40000 gives 0100644, a regular
      // file that its owner can write and others can read.
      return mode;
    }
    case kHostDos: {
      // DOS attributes hold no mode, so one is made up from bit 0x10, a folder, and bit 0x01,
      // read-only. A read-only file gives 0100664 & 0555 = 0444.
      std::uint32_t mode = (external_attributes & 0x10) != 0 ? 0040775u : 0100664u;
      if ((external_attributes & 0x01) != 0) mode &= 0555u;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

// Takes the File by value, so a failed open closes it on return and a successful one moves it into
// the archive.
Result<Archive> Archive::open(File file) {
  auto size = file.size();
  if (!size) return fail(size.error());
  auto end = find_directory_end(file, *size);
  if (!end) return fail(end.error());

  // Data prepended to the archive (self-extractors) shifts every recorded offset.
  std::uint64_t cd_start = end->cd_end - end->cd_size;
  // A recorded offset beyond the measured start would make the shift wrap. With 1000 bytes
  // prepended, a directory recorded at 5000 is found at 6000, which gives a shift of 1000.
  if (end->cd_offset > cd_start) return fail("invalid central directory");
  std::uint64_t shift = cd_start - end->cd_offset;

  std::string cd(end->cd_size, '\0');
  if (auto r = file.read_exact_at(cd_start, cd); !r) return fail(r.error());

  Archive archive;
  archive.comment_ = std::move(end->comment);
  // The count is the archive's own claim, so the reservation is capped by how many 46-byte records
  // fit: a count of 65535 with a 460-byte directory reserves 10.
  archive.entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end->entry_count, cd.size() / kCentralSize)));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < end->entry_count; ++i) {
    // Also ends the loop with an error when the count promises more records than the directory
    // holds. The length test comes first so that the signature is read inside the buffer.
    if (pos + kCentralSize > cd.size() || get_u32(cd, pos) != kCentralSignature) {
      return fail("invalid central directory");
    }
    Entry entry;
    entry.version_made_by = get_u16(cd, pos + 4);
    entry.flags = get_u16(cd, pos + 8);
    entry.method = get_u16(cd, pos + 10);
    entry.dos_time = get_u16(cd, pos + 12);
    entry.dos_date = get_u16(cd, pos + 14);
    entry.crc32 = get_u32(cd, pos + 16);
    entry.compressed_size = get_u32(cd, pos + 20);
    entry.uncompressed_size = get_u32(cd, pos + 24);
    std::size_t name_len = get_u16(cd, pos + 28);
    std::size_t extra_len = get_u16(cd, pos + 30);
    std::size_t comment_len = get_u16(cd, pos + 32);
    entry.external_attributes = get_u32(cd, pos + 38);
    entry.local_header_offset = get_u32(cd, pos + 42);
    std::size_t var = pos + kCentralSize;
    if (var + name_len + extra_len + comment_len > cd.size()) return fail("invalid central directory");
    entry.name = cd.substr(var, name_len);
    if (auto r = apply_zip64_extra(std::string_view(cd).substr(var + name_len, extra_len), entry); !r) {
      return fail(r.error());
    }
    // Must follow the ZIP64 step, which looks for 0xffffffff in the recorded value; a shift added
    // earlier would hide that mark.
    entry.local_header_offset += shift;
    archive.entries_.push_back(std::move(entry));
    pos = var + name_len + extra_len + comment_len;
  }
  archive.file_ = std::move(file);
  return archive;
}

Result<std::unique_ptr<EntryReader>> Archive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return fail("no such entry");
  const Entry& entry = entries_[index];
  std::array<char, kLocalSize> header{};
  if (auto r = file_.read_exact_at(entry.local_header_offset, header); !r) {
    return fail(fmt::format("invalid local header: {}", r.error()));
  }
  if (get_u32(header, 0) != kLocalSignature) return fail("invalid local header");
  std::uint16_t local_flags = get_u16(header, 6);
  if (entry.encrypted() || (local_flags & kFlagEncrypted) != 0) return fail("encrypted entries are not supported");
  // The name and extra lengths come from the local header, as they may differ from those in the
  // central directory. A header at 1000 with an 8-byte name and 28 extra bytes puts the data at
  // 1000 + 30 + 8 + 28 = 1066.
  std::uint64_t data_offset = entry.local_header_offset + kLocalSize + get_u16(header, 26) + get_u16(header, 28);
  auto size = file_.size();
  if (!size) return fail(size.error());
  // Compares with the space left after data_offset instead of adding the two, since a huge
  // compressed size could make the sum wrap. The first test keeps the subtraction from wrapping.
  if (data_offset > *size || entry.compressed_size > *size - data_offset) return fail("entry data lies outside the archive");
  auto reader = std::make_unique<StreamReader>(file_, entry, data_offset);
  if (auto r = reader->init(); !r) return fail(r.error());
  return std::unique_ptr<EntryReader>(std::move(reader));
}

}  // namespace kanvo::zip
