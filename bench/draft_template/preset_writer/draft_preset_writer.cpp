// Writes a generated JianyingPro draft as a preset folder (<dir>/preset_draft/draft_content.json)
// for the page benchmark of the draft-template editor, which saves it through the real command.
//
//   kanvo-draft-preset-writer <preset dir> [segments per track]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "support/draft_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <preset dir> [segments per track]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "preset_draft";
  kanvo::testing::DraftShape shape;
  shape.tracks = 20;
  shape.segments_per_track = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;
  shape.materials_per_bucket = 600;
  std::filesystem::create_directories(dir);
  const std::string text = kanvo::to_compact(kanvo::testing::generate_draft(shape));
  std::ofstream out(dir / "draft_content.json", std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return 1;
  std::printf("%zu\n", text.size());
  return 0;
}
