// SHA-256 as lowercase hexadecimal text, of bytes, of a file, or fed piece by piece; and
// SipHash-1-3, the short keyed hash behind stable suffixes and revision stamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct evp_md_ctx_st;

namespace kanvo {

// 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Streams the file through one 64 KiB buffer; "打开资源文件失败：{}，{}" or
// "读取资源文件失败：{}，{}" (path, system error) on failure.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// SipHash-1-3 (one compression round, three finalisation rounds) of the bytes under the
// 128-bit key k0, k1; the stored suffixes and stamps use both keys 0.
std::uint64_t siphash_1_3(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

// Incremental SHA-256 for callers that hash a stream of pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Ends the stream; the object starts over afterwards.
  std::string finish_hex();

 private:
  struct CtxFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, CtxFree> ctx_;
};

// Feeds the rest of the descriptor into `hash`; returns 0 or the errno of the failing read.
int sha256_fd(int fd, Sha256& hash);

// Two hexadecimal digests name the same bytes (letter case does not matter).
bool same_digest(std::string_view a, std::string_view b);

}  // namespace kanvo
