/*
 * Reads a fixture in binary mode, so line ends stay unchanged; a missing file fails the running
 * test but still returns an empty text.
 */
#include "semantics_test_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kanvo::testing {

std::string read_fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(KANVO_SEMANTICS_FIXTURES) / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kanvo::testing
