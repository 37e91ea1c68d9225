/*
 * Computes SHA-256 digests through OpenSSL's EVP interface, and a keyed 64-bit SipHash in plain
 * integer arithmetic. The text and file functions both drive a Sha256 object: construct it, feed
 * it pieces in order, then take the hex digest. A file that cannot be opened or read comes back as
 * an error value, while a failing OpenSSL call throws std::bad_alloc.
 */
#include "base/hashing.h"

#include <array>
#include <bit>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>

#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo {

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0x3f becomes "3f".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// SHA-256 cannot fail short of memory exhaustion; treat that like any allocation failure.
void check(int openssl_ok) {
  if (openssl_ok != 1) throw std::bad_alloc();
}

}  // namespace

// Defined here because the header only forward-declares the OpenSSL context type.
void Sha256::CtxFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  check(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()));
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size));
  // A finished context takes no more input until it is initialised again; doing so here lets the
  // next update() begin a new digest.
  check(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
  return to_hex(digest.data(), size);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word enters v3 before the round and v0 after it; swapping the two would change every hash.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Builds the word lowest byte first whatever the machine's byte order: the bytes 01 02 give
// 0x0201. No bytes give 0.
std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return out;
}

}  // namespace

std::uint64_t siphash_1_3(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Rounds down to a multiple of 8: 19 bytes give 16 and leave 3. At most 7 bytes are left over,
  // so the top byte of the last word is free for the length.
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le64(data + i, 8));
  // The last word carries the leftover bytes and the length's low byte.
  s.compress(load_le64(data + whole, bytes.size() - whole) | (static_cast<std::uint64_t>(bytes.size()) << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail_fmt("打开资源文件失败：{}，{}", display_path(path), posix_io::errno_text(errno));
  }
  Sha256 hash;
  if (const int error = sha256_fd(fd.get(), hash); error != 0) {
    return fail_fmt("读取资源文件失败：{}，{}", display_path(path), posix_io::errno_text(error));
  }
  return hash.finish_hex();
}

int sha256_fd(int fd, Sha256& hash) {
  return posix_io::for_each_piece(fd, [&](std::string_view piece) { hash.update(piece); });
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace kanvo
