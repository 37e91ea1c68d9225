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

std::uint32_t crc32_of(const std::string& data) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

RawEntry stored(std::string name, std::string data, std::uint16_t host, std::uint32_t external) {
  RawEntry e;
  e.name = std::move(name);
  e.crc = crc32_of(data);
  e.size = data.size();
  e.payload = std::move(data);
  e.made_by = static_cast<std::uint16_t>((host << 8) | 20);
  e.external = external;
  return e;
}

RawEntry compressed(std::string name, const std::string& data, std::uint16_t method, std::string payload) {
  RawEntry e = stored(std::move(name), data);
  e.method = method;
  e.payload = std::move(payload);
  return e;
}

std::string raw_zip(const std::vector<RawEntry>& entries, const RawOptions& options) {
  std::string out = options.prefix;
  std::string cd;
  const std::uint64_t base = options.prefix.size();
  for (const RawEntry& e : entries) {
    std::uint64_t offset = out.size() - base;
    std::uint16_t flags = static_cast<std::uint16_t>(e.flags | (options.data_descriptor ? 0x0008 : 0));
    std::string local_extra;
    if (options.zip64) {
      append_u16(local_extra, 0x0001);
      append_u16(local_extra, 16);
      append_u64(local_extra, e.size);
      append_u64(local_extra, e.payload.size());
    }
    append_u32(out, 0x04034b50);
    append_u16(out, options.zip64 ? 45 : 20);
    append_u16(out, flags);
    append_u16(out, e.method);
    append_u16(out, 0);
    append_u16(out, (44 << 9) | (1 << 5) | 1);
    bool in_local = !options.data_descriptor;
    append_u32(out, in_local ? e.crc : 0);
    append_u32(out, !in_local ? 0 : options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.payload.size()));
    append_u32(out, !in_local ? 0 : options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.size));
    append_u16(out, static_cast<std::uint16_t>(e.name.size()));
    append_u16(out, static_cast<std::uint16_t>(local_extra.size()));
    out += e.name;
    out += local_extra;
    out += e.payload;
    if (options.data_descriptor) {
      append_u32(out, 0x08074b50);
      append_u32(out, e.crc);
      if (options.zip64) {
        append_u64(out, e.payload.size());
        append_u64(out, e.size);
      } else {
        append_u32(out, static_cast<std::uint32_t>(e.payload.size()));
        append_u32(out, static_cast<std::uint32_t>(e.size));
      }
    }
    std::string extra;
    if (options.zip64) {
      append_u16(extra, 0x0001);
      append_u16(extra, 24);
      append_u64(extra, e.size);
      append_u64(extra, e.payload.size());
      append_u64(extra, offset);
    }
    append_u32(cd, 0x02014b50);
    append_u16(cd, e.made_by);
    append_u16(cd, options.zip64 ? 45 : 20);
    append_u16(cd, flags);
    append_u16(cd, e.method);
    append_u16(cd, 0);
    append_u16(cd, (44 << 9) | (1 << 5) | 1);
    append_u32(cd, e.crc);
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.payload.size()));
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(e.size));
    append_u16(cd, static_cast<std::uint16_t>(e.name.size()));
    append_u16(cd, static_cast<std::uint16_t>(extra.size()));
    append_u16(cd, 0);
    append_u16(cd, 0);
    append_u16(cd, 0);
    append_u32(cd, e.external);
    append_u32(cd, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(offset));
    cd += e.name;
    cd += extra;
  }
  std::uint64_t cd_offset = out.size() - base;
  out += cd;
  if (options.zip64) {
    std::uint64_t record = out.size() - base;
    append_u32(out, 0x06064b50);
    append_u64(out, 44);
    append_u16(out, 45);
    append_u16(out, 45);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u64(out, entries.size());
    append_u64(out, entries.size());
    append_u64(out, cd.size());
    append_u64(out, cd_offset);
    append_u32(out, 0x07064b50);
    append_u32(out, 0);
    append_u64(out, record);
    append_u32(out, 1);
  }
  append_u32(out, 0x06054b50);
  append_u16(out, 0);
  append_u16(out, 0);
  append_u16(out, options.zip64 ? 0xffff : static_cast<std::uint16_t>(entries.size()));
  append_u16(out, options.zip64 ? 0xffff : static_cast<std::uint16_t>(entries.size()));
  append_u32(out, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(cd.size()));
  append_u32(out, options.zip64 ? 0xffffffffu : static_cast<std::uint32_t>(cd_offset));
  append_u16(out, static_cast<std::uint16_t>(options.comment.size()));
  out += options.comment;
  return out;
}

std::string zstd_compress(const std::string& data) {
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
    if ((state >> 28) < 3) {
      out.push_back(static_cast<char>(state >> 8));  // some noise
    } else {
      out += kWords[(state >> 16) % kWords.size()];
    }
  }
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
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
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
