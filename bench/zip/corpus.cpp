/*
 * Fills a zip archive with generated entries and keeps it in the system's temporary folder for
 * later runs. Each entry's content is computed from its index alone, passed to the writer with its
 * size, and written before the next entry starts. The archive grows under a ".partial" name and is
 * renamed once the writer has finished. The cache lookup tests for the final name, so a run that
 * stops halfway leaves nothing it would take for a complete archive.
 */
#include "corpus.h"

#include <array>
#include <string>

#include "zip/writer.h"

namespace kanvo::zip::bench {
namespace {

constexpr int kFiles = 4800;
constexpr int kFolders = 64;

std::string file_content(int index) {
  std::uint32_t state = static_cast<std::uint32_t>(index) * 2654435761u + 17;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state;
  };
  // Sizes run from 1024 to 185343 bytes.
  std::size_t size = 1024 + next() % (180 * 1024);
  std::string out;
  out.reserve(size + 16);
  if (index % 3 == 2) {
    while (out.size() < size) out.push_back(static_cast<char>(next() >> 24));
    return out;
  }
  static constexpr std::array<const char*, 16> kWords = {
      "\"material_id\": ", "\"segments\": [", "track ", "0.5, ", "\"duration\": 3000000", "keyframe ", "\n",
      "resource/", "canvas ", "{\"x\": 0.0, \"y\": 0.15}", "preset ", "timeline ", "\"type\": \"video\"", ", ",
      "template ", "draft "};
  while (out.size() < size) {
    std::uint32_t r = next();
    // Two of the 16 values of the top four bits pass, so about one piece in eight is a number, 0
    // to 1048575.
    if ((r >> 28) < 2) {
      out += std::to_string(r & 0xfffff);
    } else {
      out += kWords[(r >> 16) % kWords.size()];
    }
  }
  // The last piece may overshoot, so the text is cut to the chosen size.
  out.resize(size);
  return out;
}

}  // namespace

Status generate_archive(const std::filesystem::path& path) {
  std::filesystem::path partial = path;
  partial += ".partial";
  auto file = File::create(partial);
  if (!file) return fail(file.error());
  Writer writer(std::move(*file), {.modified_unix_seconds = 1714979290});
  for (int i = 0; i < kFiles; ++i) {
    std::string data = file_content(i);
    if (auto r = writer.start_entry(fmt::format("pack/folder{:02}/file{:04}.bin", i % kFolders, i), data.size()); !r) {
      return r;
    }
    if (auto r = writer.write(data); !r) return r;
  }
  if (auto r = writer.finish(); !r) return r;
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<std::filesystem::path> cached_archive() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec) / "kanvo-bench-zip";
  if (ec) return fail(ec.message());
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  auto path = dir / "archive.zip";
  if (!std::filesystem::exists(path)) {
    if (auto r = generate_archive(path); !r) return fail(r.error());
  }
  return path;
}

}  // namespace kanvo::zip::bench
