/*
 * Wraps the system calls on one owned descriptor, where -1 means none is held. Moving hands the
 * descriptor over and leaves -1 behind, so two objects do not close the same one. A failed call
 * comes back as an error holding the errno text.
 */
#include "zip/file.h"

#include "base/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kanvo::zip {

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor held so far is closed first. Without the self test, moving a File onto itself
// would close its descriptor and leave it empty.
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<File> File::open_read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(posix_io::errno_text(errno));
  return File(fd);
}

Result<File> File::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(posix_io::errno_text(errno));
  return File(fd);
}

Result<std::uint64_t> File::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return fail(posix_io::errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  if (const int error = posix_io::pread_all(fd_, out.data(), out.size(), static_cast<off_t>(offset), done); error != 0) {
    return fail(posix_io::errno_text(error));
  }
  return done;
}

Status File::read_exact_at(std::uint64_t offset, std::span<char> out) const {
  auto n = read_at(offset, out);
  if (!n) return fail(n.error());
  if (*n != out.size()) return fail("unexpected end of file");
  return ok();
}

Status File::write_all(std::span<const char> data) {
  if (int error = posix_io::write_all(fd_, std::string_view(data.data(), data.size())); error != 0) {
    return fail(posix_io::errno_text(error));
  }
  return ok();
}

Status File::write_all_at(std::uint64_t offset, std::span<const char> data) {
  std::size_t done = 0;
  // pwrite may write less than asked, so the loop goes on from done; a call interrupted by a
  // signal is repeated.
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(posix_io::errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Status File::close() {
  if (fd_ < 0) return ok();
  int fd = fd_;
  // Cleared before the call, so the destructor does not close the number again even if closing
  // fails. EINTR counts as closed and is not retried, since the number may already belong to
  // another file.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return fail(posix_io::errno_text(errno));
  return ok();
}

}  // namespace kanvo::zip
