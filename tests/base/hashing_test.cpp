/*
 * Compares the SHA-256 and SipHash-1-3 helpers with fixed digests. One table of SHA-256 vectors
 * feeds three routes, the one-shot call, the streaming object and the file reader, so all of them
 * have to agree on the same inputs. The file errors and the SipHash table are checked on their
 * own.
 */
#include "base/hashing.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"

namespace kanvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Vector {
  const char* name;
  std::string input;
  const char* digest;
};

// Built out of line: g++ 12 misreads large temporaries inside the initializer list.
[[gnu::noinline]] std::string repeated(std::size_t count, char c, std::string_view tail = "") {
  std::string out(count, c);
  out.append(tail);
  return out;
}

// Published SHA-256 test vectors, plus one that crosses the file reader's 64 KiB buffer.
std::vector<Vector> vectors() {
  // The empty text must stay first, because the streaming test takes vectors()[0] as the digest of
  // a hash that was given nothing. The 448-bit text is 56 bytes: with the padding byte and the
  // 8-byte length it no longer fits one 64-byte block, so a second block is needed.
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", repeated(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"buffer plus three", repeated(65536, 'a', "bbb"),
       "b881c8171d3491243ed0fe5c42a94a754be6816b564e86d90745c7fc52d25655"},
  };
}

TEST(Sha256, HexMatchesPublishedVectors) {
  for (const auto& v : vectors()) EXPECT_EQ(sha256_hex(v.input), v.digest) << v.name;
}

TEST(Sha256, StreamingInPiecesGivesTheSameDigestAndStartsOver) {
  for (const auto& v : vectors()) {
    Sha256 hash;
    // 7777 is not a multiple of the 64-byte block, so pieces end inside a block. The million-byte
    // text takes 129 updates, the last one of 4544 bytes; the empty text takes none.
    for (std::size_t pos = 0; pos < v.input.size(); pos += 7777) {
      hash.update(std::string_view(v.input).substr(pos, 7777));
    }
    EXPECT_EQ(hash.finish_hex(), v.digest) << v.name;
    EXPECT_EQ(hash.finish_hex(), vectors()[0].digest) << "a finished hash starts over";
  }
}

TEST(Sha256, FileDigestMatchesVectors) {
  TempDir dir;
  for (const auto& v : vectors()) {
    // The same name is used for each row, so the file has to be replaced in full when a shorter
    // text follows a longer one.
    const fs::path path = dir.path() / "f.bin";
    testing::write_file(path, v.input);
    auto digest = sha256_file_hex(path);
    ASSERT_TRUE(digest.has_value()) << v.name << ": " << digest.error();
    EXPECT_EQ(*digest, v.digest) << v.name;
  }
}

TEST(Sha256, FileFailuresNameThePathAndTheSystemError) {
  TempDir dir;
  const fs::path missing = dir.path() / "缺少.bin";
  auto missing_result = sha256_file_hex(missing);
  ASSERT_FALSE(missing_result.has_value());
  EXPECT_EQ(missing_result.error(),
            "打开资源文件失败：" + display_path(missing) + "，" +
                std::make_error_code(std::errc::no_such_file_or_directory).message());

  // A folder opens but cannot be read.
  auto folder_result = sha256_file_hex(dir.path());
  ASSERT_FALSE(folder_result.has_value());
  // The expected text is the one for reading, not for opening, since the error arises only at the
  // first read.
  EXPECT_EQ(folder_result.error(), "读取资源文件失败：" + display_path(dir.path()) + "，" +
                                       std::make_error_code(std::errc::is_a_directory).message());
}

// Digests from an independent SipHash-1-3 (CPython's bytes hash with a zero seed).
TEST(SipHash13, ZeroKeyDigestsMatchAnIndependentImplementation) {
  // Bytes 0 to 63 are added one by one because the first is NUL, which would end a plain literal.
  std::string all_bytes;
  for (int i = 0; i < 64; ++i) all_bytes.push_back(static_cast<char>(i));
  struct Case {
    const char* name;
    std::string input;
    std::uint64_t digest;
  };
  // SipHash takes 8-byte words and puts the leftover bytes in a final word. The lengths cover a
  // tail only (4 and 7 bytes), whole words (8 and 64) and two words plus one byte (17).
  const Case cases[] = {
      {"TextWithEndMark", "abc\xff", 0xef09e0f4895a251dull},
      {"SevenBytes", "abcdefg", 0x6db12aae9070f506ull},
      {"OneWord", "abcdefgh", 0x3f7b849c0b8e35eaull},
      {"TwoWordsAndOne", "abcdefghijklmnopq", 0x61c47e6da27eacccull},
      {"Utf8PathWithEndMark", "/home/u/\u526a\u8f91\u4efb\u52a1\xff", 0x22396a7135b8e4ffull},
      {"SixtyFourBytes", all_bytes, 0x75e05fd5bbc870c6ull},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash_1_3(c.input), c.digest) << c.name;
}

}  // namespace
}  // namespace kanvo
