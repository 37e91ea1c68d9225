// POSIX descriptor helpers every folder shares: one descriptor owner, whole-file reads and writes,
// a streaming read loop and the system's error texts.
#pragma once

#include <cerrno>
#include <filesystem>
#include <type_traits>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kanvo::posix_io {

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int error) { return std::system_category().message(error); }

// Closes the descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the close's own errno (0 on success): a deferred write error
  // may only show up here.
  int close_checked() {
    const int fd = release();
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Writes every byte; returns 0 or the errno of the failing write.
inline int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Sends every byte to a socket without raising SIGPIPE; false when the peer went away.
inline bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads `size` bytes from `offset` on into `into`, stopping early only where the file ends;
// `done` receives the bytes read. Returns 0 or the errno of the failing read.
inline int pread_all(int fd, char* into, std::size_t size, off_t offset, std::size_t& done) {
  done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Appends the rest of the file to `out`; returns 0 or the errno of the failing read. Room the
// caller reserved (a regular file's size) is read into directly, without a copy through a buffer.
inline int read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    if (const std::size_t room = out.capacity() - out.size(); room >= sizeof buffer) {
      int error = 0;
      ssize_t n = 0;
      out.resize_and_overwrite(out.size() + room, [&](char* data, std::size_t size) {
        const std::size_t kept = size - room;
        n = ::read(fd, data + kept, room);
        if (n < 0) error = errno;
        return kept + static_cast<std::size_t>(n > 0 ? n : 0);
      });
      if (n < 0) {
        if (error == EINTR) continue;
        return error;
      }
      if (n == 0) return 0;
      continue;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads the descriptor to its end in 64 KiB pieces, handing each to `each(std::string_view)`.
// `each` returns nothing, or an errno-like int where non-zero stops the loop and is returned.
// Returns 0 at the end of the file or the errno of the failing read.
template <class Each>
int for_each_piece(int fd, Each&& each) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any byte: not a read failure
      return errno;
    }
    if (n == 0) return 0;
    const std::string_view piece(buffer, static_cast<std::size_t>(n));
    if constexpr (std::is_void_v<decltype(each(piece))>) {
      each(piece);
    } else if (const int stop = each(piece); stop != 0) {
      return stop;
    }
  }
}

// Replaces `out` with the whole file; returns 0 or the errno of the failing open or read.
inline int read_file(const std::filesystem::path& path, std::string& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  out.clear();
  return read_all(fd.get(), out);
}

// Creates or truncates the file and writes every byte; returns 0 or the errno of the failing
// open, write or close.
inline int write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return errno;
  if (const int error = write_all(fd.get(), bytes); error != 0) return error;
  return fd.close_checked();
}

}  // namespace kanvo::posix_io
