// ZIP archives from outside: the central directory is read and every entry's data pulled
// through its method (stored, deflate, deflate64, bzip2, LZMA, zstd, xz) to its checked end.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "fuzz_target.h"
#include "zip/reader.h"

namespace {

// Bounds the bytes taken from one input, so a small bomb costs time, not the run.
constexpr std::size_t kMaxOutput = 64 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("zip-input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  kanvo::zip::File file(fd);
  if (!file.write_all({reinterpret_cast<const char*>(data), size})) std::abort();
  auto archive = kanvo::zip::Archive::open(std::move(file));
  if (!archive) return 0;
  std::size_t taken = 0;
  std::array<char, 16384> buffer;
  for (std::size_t i = 0; i < archive->entries().size() && taken < kMaxOutput; ++i) {
    const auto& entry = archive->entries()[i];
    (void)entry.is_dir();
    (void)entry.unix_mode();
    auto reader = archive->open_entry(i);
    if (!reader) continue;
    while (taken < kMaxOutput) {
      auto got = (*reader)->read(buffer);
      if (!got || *got == 0) break;
      if (*got > buffer.size()) std::abort();
      taken += *got;
    }
  }
  return 0;
}
