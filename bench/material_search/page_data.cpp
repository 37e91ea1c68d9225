// Writes the search benchmark's generated materials into the data folder named by LOCALAPPDATA,
// for the page benchmark of the results browser: page_data <materials> [libraries] [dimension].
#include <cstdio>
#include <cstdlib>

#include "common/material_generator.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::getenv("LOCALAPPDATA") == nullptr) {
    std::fprintf(stderr, "usage: LOCALAPPDATA=<folder> %s <materials> [libraries] [dimension]\n", argv[0]);
    return 2;
  }
  kanvo::bench::MaterialSet set;
  set.materials = std::atoi(argv[1]);
  if (argc > 2) set.libraries = std::atoi(argv[2]);
  if (argc > 3) set.dimension = static_cast<std::size_t>(std::atoi(argv[3]));
  if (set.materials <= 0 || set.libraries <= 0) return 2;
  kanvo::bench::generate_materials(set);
  return 0;
}
