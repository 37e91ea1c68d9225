// An owned file descriptor with positioned reads and writes, so readers keep no file offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace kanvo::zip {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File();
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Errors carry the system's text only; callers add their own message around it.
  static Result<File> open_read(const std::filesystem::path& path);
  // Created or truncated, permissions 0666 before the umask.
  static Result<File> create(const std::filesystem::path& path);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  Result<std::uint64_t> size() const;
  // Reads up to out.size() bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> out) const;
  Status read_exact_at(std::uint64_t offset, std::span<char> out) const;
  Status write_all(std::span<const char> data);
  Status write_all_at(std::uint64_t offset, std::span<const char> data);
  Status close();

 private:
  int fd_ = -1;
};

}  // namespace kanvo::zip
