// Deflate64 streams built bit by bit, for the codes outside tools rarely emit: length code 285
// with 16 extra bits and distance codes 30 and 31 reaching past 32 KiB.
#include "zip/deflate64.h"

#include <gtest/gtest.h>

namespace kanvo::zip {
namespace {

// Packs bits into bytes from the lowest bit up, as Deflate does. Numbers and Huffman codes enter
// in opposite bit orders, so the choice between bits and code matters: the value 1 in three bits
// is written 1,0,0 by bits and 0,0,1 by code.
class BitWriter {
 public:
  // Extra bits and header fields: least significant bit first.
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // Huffman codes: most significant bit first.
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
  }
  void align() {
    while (used_ != 0) put(0);
  }
  void bytes(const std::string& data) {
    align();
    out_ += data;
  }
  // Pads the last byte with zero bits, so it belongs after the final write; anything written later
  // would start on a new byte.
  const std::string& data() {
    align();
    return out_;
  }

 private:
  void put(std::uint32_t bit) {
    if (used_ == 0) out_.push_back('\0');
    out_.back() = static_cast<char>(out_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  // Bits already filled in the last byte; 0 means the next bit opens a new one.
  int used_ = 0;
};

// Fixed-code symbols.
void literal(BitWriter& w, unsigned char c) {
  // Literals up to 143 take 8 bits and the rest 9. 'Q' is 81, giving 0x30 + 81 = 0x81; 200 gives
  // 0x190 + 56 = 0x1c8.
  if (c < 144) {
    w.code(0x30 + c, 8);
  } else {
    w.code(0x190 + (c - 144), 9);
  }
}
// The 16 extra bits hold length - 3, so length must lie between 3 and 65538.
void length_285(BitWriter& w, std::uint32_t length) {
  w.code(0xc0 + (285 - 280), 8);
  w.bits(length - 3, 16);
}
void distance(BitWriter& w, int code, std::uint32_t extra, int extra_bits) {
  w.code(static_cast<std::uint32_t>(code), 5);
  w.bits(extra, extra_bits);
}

// The spans point into data_, so they are valid only while this object lives. Once all is handed
// out, the chunks are empty.
class ChunkInput : public Deflate64Decoder::Input {
 public:
  ChunkInput(std::string data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<std::span<const char>> next_chunk() override {
    std::size_t n = std::min(chunk_, data_.size() - pos_);
    std::span<const char> out(data_.data() + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  std::string data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

Result<std::string> inflate64(const std::string& stream, std::size_t chunk) {
  ChunkInput input(stream, chunk);
  Deflate64Decoder decoder(input);
  std::string out;
  std::array<char, 8192> buffer;
  for (;;) {
    bool finished = false;
    auto n = decoder.decode(buffer, finished);
    if (!n) return fail(n.error());
    // Appended before finished is looked at, because the last call can deliver data too. The
    // buffer is smaller than the longest match, so one match has to continue over several calls.
    out.append(buffer.data(), *n);
    if (finished) return out;
  }
}

std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t seed = 99;
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

// Copies byte by byte so that a copy may overlap its own output: distance 1 repeats the last byte
// length times. distance_back must be between 1 and the current size.
void append_copy(std::string& out, std::size_t distance_back, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance_back]);
}

struct StreamCase {
  std::string name;
  std::string stream;
  std::string expected;  // empty with an error
  std::string error;
};

std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> cases;
  const std::string history = noise(60000);
  {
    BitWriter w;
    w.bits(0, 1);  // not final
    w.bits(0, 2);  // stored
    w.align();
    w.bits(60000, 16);
    // A stored block repeats its length with all bits flipped: 60000 is 0xea60, followed by
    // 0x159f.
    w.bits(~60000u & 0xffff, 16);
    w.bytes(history);
    w.bits(1, 1);  // final
    w.bits(1, 2);  // fixed codes
    length_285(w, 1000);
    // Code 30 starts at 32769 and code 31 at 49153; the 14 extra bits add the rest, here 7231 and
    // then 847.
    distance(w, 30, 40000 - 32769, 14);
    length_285(w, 300);
    distance(w, 31, 50000 - 49153, 14);
    literal(w, 'Q');
    literal(w, 200);
    length_285(w, 65538);  // the longest match
    distance(w, 0, 0, 0);
    w.code(0, 7);  // end of block
    std::string expected = history;
    append_copy(expected, 40000, 1000);
    append_copy(expected, 50000, 300);
    expected += 'Q';
    expected += static_cast<char>(200);
    append_copy(expected, 1, 65538);
    cases.push_back({"long_lengths_and_far_distances", w.data(), expected, ""});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    literal(w, 'a');
    length_285(w, 10);
    distance(w, 30, 0, 14);  // 32769 back, but only one byte written so far
    w.code(0, 7);
    cases.push_back({"distance_before_start", w.data(), "", "invalid Deflate64 distance"});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(3, 2);
    cases.push_back({"reserved_block_type", w.data(), "", "invalid Deflate64 block type"});
  }
  {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    literal(w, 'a');
    // Three header bits and eight for the literal leave five padding bits, too few to pass for the
    // seven zero bits that end a block.
    cases.push_back({"missing_end_of_block", w.data(), "", "truncated Deflate64 data"});
  }
  return cases;
}

TEST(Deflate64, HandMadeStreams) {
  for (const auto& c : stream_cases()) {
    // Single bytes and chunks of 7 split codes and fields across reads; the last size delivers the
    // whole stream at once.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      auto out = inflate64(c.stream, chunk);
      if (c.error.empty()) {
        ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error();
        EXPECT_TRUE(*out == c.expected) << c.name << " differs with chunks of " << chunk;
      } else {
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error(), c.error) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace kanvo::zip
