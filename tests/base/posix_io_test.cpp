#include "base/posix_io.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kanvo {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, in a length that is no multiple of the read sizes.
std::string file_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// Whatever room the caller reserved (none, too little, exactly the file, more) and whatever it
// held before, the file's bytes are appended whole.
TEST(PosixIoTest, ReadAllAppendsTheWholeFileWhateverRoomWasReserved) {
  const fs::path path = fs::temp_directory_path() / ("kanvo-read-all-" + std::to_string(::getpid()));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{65536}, std::size_t{300007}}) {
    const std::string bytes = file_bytes(size);
    std::ofstream(path, std::ios::binary) << bytes;
    for (const std::string& before : {std::string(), std::string("kept ")}) {
      for (const std::size_t reserved : {std::size_t{0}, size / 2, size, size + 100000}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(reserved) + " reserved, " +
                     std::to_string(before.size()) + " held");
        posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        std::string out = before;
        out.reserve(before.size() + reserved);
        EXPECT_EQ(posix_io::read_all(fd.get(), out), 0);
        EXPECT_EQ(out.size(), before.size() + size);
        EXPECT_TRUE(out == before + bytes);
      }
    }
  }
  fs::remove(path);

  // A pipe: no size known, read to its end.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string bytes = file_bytes(50000);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  std::string out;
  out.reserve(200000);
  EXPECT_EQ(posix_io::read_all(ends[0], out), 0);
  ::close(ends[0]);
  EXPECT_TRUE(out == bytes);

  // A read that fails answers its errno.
  std::string none;
  none.reserve(100000);
  EXPECT_EQ(posix_io::read_all(-1, none), EBADF);
  EXPECT_TRUE(none.empty());
}

// A read from an offset stops only at the file's end, and says how far it got.
TEST(PosixIoTest, PreadAllReadsFromAnOffsetUpToTheFilesEnd) {
  const fs::path path = fs::temp_directory_path() / ("kanvo-pread-all-" + std::to_string(::getpid()));
  const std::string bytes = file_bytes(300007);
  std::ofstream(path, std::ios::binary) << bytes;
  const posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  struct Case {
    off_t offset;
    std::size_t size;
    std::size_t expected;
  };
  for (const Case& c : {Case{0, 300007, 300007}, Case{1000, 70000, 70000}, Case{300000, 100, 7}, Case{300007, 10, 0},
                        Case{400000, 10, 0}, Case{5, 0, 0}}) {
    std::string into(c.size, '\0');
    std::size_t done = 99;
    EXPECT_EQ(posix_io::pread_all(fd.get(), into.data(), c.size, c.offset, done), 0) << c.offset;
    EXPECT_EQ(done, c.expected) << c.offset;
    EXPECT_EQ(into.substr(0, done), bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), done)) << c.offset;
  }
  std::size_t done = 0;
  char byte = 0;
  EXPECT_EQ(posix_io::pread_all(-1, &byte, 1, 0, done), EBADF);
  fs::remove(path);
}

}  // namespace
}  // namespace kanvo
