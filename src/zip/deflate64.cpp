/*
 * Decompresses a Deflate64 stream piece by piece into buffers of any size the caller offers. Input
 * chunks feed a bit buffer, from which block headers, Huffman symbols and stored bytes are taken.
 * A small state machine moves between header, stored data, Huffman data and the end, and keeps
 * unfinished copies and blocks in members, so a call can stop at a full buffer and the next one
 * resumes there. Bit reads report failure through the shared error text rather than their return
 * value, so callers must check it before trusting a value.
 */
#include "zip/deflate64.h"

#include <algorithm>

namespace kanvo::zip {
namespace {

constexpr std::uint32_t kWindowSize = 65536;
// Masking works as a modulo because the window size is a power of two; the 32-bit write position
// may even wrap without breaking it.
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
constexpr int kMaxBits = 15;

// Indexed by symbol minus 257. Symbol 266 is index 9: base 13 with 1 extra bit, so length 13 or
// 14.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last code reaches 49153 plus 16383 from its 14 extra bits, which is 65536, exactly the
// window size.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,     7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,   257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length symbols; those not sent
// keep length 0.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

Deflate64Decoder::Deflate64Decoder(Input& input) : input_(input), window_(kWindowSize) {}

// Tops up the bit buffer until it holds n bits, adding each new byte above those already held. The
// end of the input is an error here, because it is asked for more only when the stream still needs
// bits.
bool Deflate64Decoder::need(unsigned n) {
  while (bitcnt_ < n) {
    while (chunk_pos_ >= chunk_.size()) {
      if (!error_.empty()) return false;
      auto next = input_.next_chunk();
      if (!next) {
        error_ = next.error();
        return false;
      }
      if (next->empty()) {
        error_ = "truncated Deflate64 data";
        return false;
      }
      chunk_ = *next;
      chunk_pos_ = 0;
    }
    bitbuf_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(chunk_[chunk_pos_++])) << bitcnt_;
    bitcnt_ += 8;
  }
  return true;
}

// Takes the lowest n bits. The 0 returned on failure looks like a real value; only `error_` tells
// them apart.
std::uint32_t Deflate64Decoder::bits(unsigned n) {
  if (n == 0 || !need(n)) return 0;
  auto value = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
  bitbuf_ >>= n;
  bitcnt_ -= n;
  return value;
}

// Canonical code walk, one bit at a time; Deflate64 entries are rare enough for this.
int Deflate64Decoder::decode_symbol(const Huffman& h) {
  int code = 0;
  int first = 0;
  int index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code |= static_cast<int>(bits(1));
    if (!error_.empty()) return -1;
    int count = h.count[len];
    // `first` is the first code of this length and `index` the place of its symbol. With lengths
    // A=1, B=2, C=2, the bits 1 0 fail at length 1, then give code 2 with first 2 and index 1,
    // hence symbol[1], which is B.
    if (code - count < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  error_ = "invalid Deflate64 code";
  return -1;
}

// Counts the codes per length and lists the symbols by length, then by value, as decode_symbol
// expects. Incomplete codes are accepted; their unused bit patterns fail when decoded.
bool Deflate64Decoder::build(Huffman& h, const std::uint8_t* lengths, int n) {
  std::fill(std::begin(h.count), std::end(h.count), 0);
  for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
  // A table without codes is allowed, as a block with only literals needs no distances; decoding
  // from it fails.
  if (h.count[0] == n) {
    h.symbol.assign(1, 0);
    return true;
  }
  // `left` is the number of codes still free at each length. Three codes of length 1 give 2 - 3 =
  // -1 and are refused.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;  // over-subscribed
  }
  std::uint16_t offs[kMaxBits + 1];
  offs[1] = 0;
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h.count[len]);
  h.symbol.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
  }
  return true;
}

bool Deflate64Decoder::read_dynamic_tables() {
  int nlen = static_cast<int>(bits(5)) + 257;
  int ndist = static_cast<int>(bits(5)) + 1;
  int ncode = static_cast<int>(bits(4)) + 4;
  if (!error_.empty()) return false;
  if (nlen > 288 || ndist > 32) {
    error_ = "invalid Deflate64 table sizes";
    return false;
  }
  // Room for 288 literal/length codes plus 32 distance codes. The first 19 places serve the
  // code-length code first, and are overwritten once that table is built.
  std::uint8_t lengths[320] = {};
  for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
  if (!error_.empty()) return false;
  Huffman lencode;
  if (!build(lencode, lengths, 19)) {
    error_ = "invalid Deflate64 code lengths";
    return false;
  }
  int index = 0;
  // Both tables form one run of lengths, so a repeat may cross from the first into the second but
  // not pass the end.
  while (index < nlen + ndist) {
    int symbol = decode_symbol(lencode);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[index++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    int repeat = 0;
    if (symbol == 16) {
      if (index == 0) {
        error_ = "invalid Deflate64 code lengths";
        return false;
      }
      value = lengths[index - 1];
      repeat = 3 + static_cast<int>(bits(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(bits(3));
    } else {
      repeat = 11 + static_cast<int>(bits(7));
    }
    if (!error_.empty()) return false;
    if (index + repeat > nlen + ndist) {
      error_ = "invalid Deflate64 code lengths";
      return false;
    }
    while (repeat-- > 0) lengths[index++] = value;
  }
  // Symbol 256 ends a block, so a table without it could never finish.
  if (lengths[256] == 0 || !build(lencode_, lengths, nlen) || !build(distcode_, lengths + nlen, ndist)) {
    error_ = "invalid Deflate64 code lengths";
    return false;
  }
  return true;
}

bool Deflate64Decoder::read_header() {
  if (last_block_) {
    state_ = State::kDone;
    return true;
  }
  last_block_ = bits(1) != 0;
  std::uint32_t type = bits(2);
  if (!error_.empty()) return false;
  if (type == 0) {
    // Stored data starts on a byte boundary; the rest of the current byte is skipped.
    bitbuf_ >>= bitcnt_ % 8;
    bitcnt_ -= bitcnt_ % 8;
    std::uint32_t len = bits(16);
    std::uint32_t nlen = bits(16);
    if (!error_.empty()) return false;
    if (len != (~nlen & 0xffffu)) {
      error_ = "invalid Deflate64 stored block";
      return false;
    }
    stored_left_ = len;
    state_ = State::kStored;
    return true;
  }
  if (type == 1) {
    std::uint8_t lengths[288 + 32];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    build(lencode_, lengths, 288);
    build(distcode_, lengths + 288, 32);
    state_ = State::kHuffman;
    return true;
  }
  if (type == 2) {
    if (!read_dynamic_tables()) return false;
    state_ = State::kHuffman;
    return true;
  }
  error_ = "invalid Deflate64 block type";
  return false;
}

// Returns how many bytes were written. When `out` fills up exactly at the end of the data,
// `finished` stays false until a later call reads the end of the block.
Result<std::size_t> Deflate64Decoder::decode(std::span<char> out, bool& finished) {
  std::size_t n = 0;
  auto emit = [&](std::uint8_t byte) {
    out[n++] = static_cast<char>(byte);
    window_[wpos_++ & kWindowMask] = byte;
    ++total_;
  };
  finished = false;
  while (n < out.size()) {
    // A pending copy goes first, since it may have been cut off by a full buffer in the previous
    // call.
    if (copy_len_ > 0) {
      while (copy_len_ > 0 && n < out.size()) {
        // Copying byte by byte lets a match overlap its own output: distance 1 and length 5 repeat
        // the last byte five times.
        emit(window_[(wpos_ - copy_dist_) & kWindowMask]);
        --copy_len_;
      }
      continue;
    }
    switch (state_) {
      case State::kHeader:
        if (!read_header()) return fail(error_);
        break;
      case State::kStored:
        if (stored_left_ == 0) {
          state_ = State::kHeader;
          break;
        }
        {
          auto byte = static_cast<std::uint8_t>(bits(8));
          if (!error_.empty()) return fail(error_);
          emit(byte);
          --stored_left_;
        }
        break;
      case State::kHuffman: {
        int symbol = decode_symbol(lencode_);
        if (symbol < 0) return fail(error_);
        if (symbol < 256) {
          emit(static_cast<std::uint8_t>(symbol));
          break;
        }
        if (symbol == 256) {
          state_ = State::kHeader;
          break;
        }
        symbol -= 257;
        // The fixed table also has codes for 286 and 287, which stand for no length.
        if (symbol >= 29) return fail("invalid Deflate64 length code");
        std::uint32_t length = kLengthBase[symbol] + bits(kLengthExtra[symbol]);
        int dsym = decode_symbol(distcode_);
        if (dsym < 0) return fail(error_);
        std::uint32_t dist = kDistBase[dsym] + bits(kDistExtra[dsym]);
        if (!error_.empty()) return fail(error_);
        // Until 64 KiB have been written, `total_` keeps a match from reaching back before the
        // start of the output.
        if (dist > total_ || dist > kWindowSize) return fail("invalid Deflate64 distance");
        copy_len_ = length;
        copy_dist_ = dist;
        break;
      }
      case State::kDone:
        finished = true;
        return n;
    }
  }
  if (state_ == State::kDone && copy_len_ == 0) finished = true;
  return n;
}

}  // namespace kanvo::zip
