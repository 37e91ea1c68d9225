// bench_zip_extract ARCHIVE TARGET   extracts like the application does (target replaced)
// bench_zip_extract --generate ARCHIVE   writes the benchmark archive
#include <cstdio>
#include <string_view>

#include "corpus.h"
#include "zip/extract.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--generate") {
    auto r = kanvo::zip::bench::generate_archive(argv[2]);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE TARGET | --generate ARCHIVE\n", argv[0]);
    return 2;
  }
  auto r = kanvo::zip::extract_zip(argv[1], argv[2]);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
