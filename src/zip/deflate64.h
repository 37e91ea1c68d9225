// Decoder for Deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length code 285
// meaning 3 plus 16 extra bits, and distance codes 30 and 31 with 14 extra bits each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace kanvo::zip {

class Deflate64Decoder {
 public:
  // Supplies compressed bytes: the next chunk, or an empty span at the end of the data.
  class Input {
   public:
    virtual ~Input() = default;
    virtual Result<std::span<const char>> next_chunk() = 0;
  };

  explicit Deflate64Decoder(Input& input);

  // Fills `out` as far as the stream allows; `finished` turns true after the final block.
  Result<std::size_t> decode(std::span<char> out, bool& finished);

 private:
  struct Huffman {
    std::uint16_t count[16] = {};
    std::vector<std::uint16_t> symbol;
  };
  enum class State { kHeader, kStored, kHuffman, kDone };

  bool need(unsigned n);
  std::uint32_t bits(unsigned n);
  int decode_symbol(const Huffman& h);
  bool build(Huffman& h, const std::uint8_t* lengths, int n);
  bool read_header();
  bool read_dynamic_tables();

  Input& input_;
  std::span<const char> chunk_;
  std::size_t chunk_pos_ = 0;
  std::string error_;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;
  State state_ = State::kHeader;
  bool last_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_len_ = 0;
  std::uint32_t copy_dist_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint32_t wpos_ = 0;
  std::uint64_t total_ = 0;
  Huffman lencode_;
  Huffman distcode_;
};

}  // namespace kanvo::zip
