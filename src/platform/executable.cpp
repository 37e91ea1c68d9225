// Linux answers from /proc and from the ELF header of the file itself.
#include "platform/executable.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>

#include "base/posix_io.h"

namespace kanvo::platform {

// Answers where the running program lives and which processor this build, the system and a given
// file belong to. The functions share no state and need no order of calls. For a file, the first
// 20 bytes are read and checked for the ELF marks, then the machine number is decoded in the
// file's own byte order and turned into text.
std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "unsupported processor architecture"
#endif
}

std::string system_arch() {
  struct utsname names {};
  // When uname fails, the architecture of this build stands in, so callers get a name either way.
  if (::uname(&names) != 0) return std::string(build_arch());
  return names.machine;
}

namespace {

std::string machine_name(unsigned value) {
  switch (value) {
    case 3: return "i386";
    case 8: return "mips";
    case 20: return "ppc";
    case 21: return "ppc64";
    case 22: return "s390";
    case 40: return "arm";
    case 62: return "x86_64";
    case 183: return "aarch64";
    case 243: return "riscv";
    // An unlisted number still gives a readable name: 8000 becomes "machine 8000".
    default: return fmt::format("machine {}", value);
  }
}

}  // namespace

Result<ExecutableArch> read_executable_arch(const std::filesystem::path& file) {
  posix_io::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(posix_io::errno_text(errno));
  // e_ident (16 bytes), e_type (2), e_machine (2).
  std::array<unsigned char, 20> header{};
  std::size_t got = 0;
  // read may return fewer bytes than asked, so it repeats until the header is full; a file that
  // ends early leaves got below 20 and counts as not ELF.
  while (got < header.size()) {
    ssize_t n = ::read(fd.get(), header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(posix_io::errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  fd.reset();
  const bool elf = got == header.size() && header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  const bool known_layout = elf && (header[4] == 1 || header[4] == 2) && (header[5] == 1 || header[5] == 2);
  if (!known_layout) return ExecutableArch{std::nullopt, "not an ELF executable"};
  const bool little = header[5] == 1;
  // Bytes 18 and 19 follow the byte order in header[5]: little-endian B7 00 gives 183, aarch64,
  // while big-endian 00 16 gives 22, s390.
  const unsigned machine = little ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
  std::string name = machine_name(machine);
  return ExecutableArch{name, fmt::format("ELF {}-bit {}, {}", header[4] == 2 ? 64 : 32, little ? "LSB" : "MSB", name)};
}

}  // namespace kanvo::platform
