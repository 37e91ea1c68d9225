/*
 * Gives the ZIP tests their contents, payloads and access to outside tools. The compressors and
 * the sample generator make the bytes, run_command carries the shell calls, and have_program and
 * python build on it to find tools. Failure shows as an empty string from the compressors and
 * python, a status of -1 from run_command, and a passed-on error from the archive helpers.
 */
#include "zip/fixtures.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "zip/bytes.h"

namespace kanvo::zip::testing {

std::string zstd_compress(const std::string& data) {
  // The bound is the worst case for this input size, so the one-shot call cannot run out of room.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

std::string xz_compress(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t pos = 0;
  lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                          data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
  // liblzma moves pos only when encoding succeeds, so a failure leaves an empty string.
  out.resize(pos);
  return out;
}

std::string sample_data(std::size_t size, std::uint32_t seed) {
  static constexpr std::array<const char*, 12> kWords = {"draft ", "segment ", "material ", "track ",
                                                         "preset ", "timeline ", "canvas ", "keyframe ",
                                                         "\n", "0123 ", "resource ", "template "};
  std::string out;
  out.reserve(size + 16);
  std::uint32_t state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    // The top four bits give 0 to 15, so about 3 steps in 16 add a noise byte and the rest add a
    // word.
    if ((state >> 28) < 3) {
      out.push_back(static_cast<char>(state >> 8));  // some noise
    } else {
      out += kWords[(state >> 16) % kWords.size()];
    }
  }
  // The last word can overshoot by up to 8 bytes, which this cuts off.
  out.resize(size);
  return out;
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 8192> buffer;
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // A command killed by a signal has no exit code and gets -1, like a failed popen.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out += "'";
  return out;
}

bool have_program(const std::string& name) {
  return run_command("command -v " + shell_quote(name) + " >/dev/null 2>&1").status == 0;
}

Result<Archive> open_archive(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.error());
  return Archive::open(std::move(*file));
}

Result<std::string> read_entry(const Archive& archive, std::size_t index) {
  auto reader = archive.open_entry(index);
  if (!reader) return fail(reader.error());
  std::string out;
  std::array<char, 8192> buffer;
  for (;;) {
    auto n = (*reader)->read(buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

std::string python() {
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return have_program("python3") ? "python3" : "";
}

std::string zip_tool() { return (std::filesystem::path(KANVO_SOURCE_DIR) / "tests" / "zip" / "zip_tool.py").string(); }

}  // namespace kanvo::zip::testing
