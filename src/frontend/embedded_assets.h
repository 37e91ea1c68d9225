// The front end's files as the executable carries them: each path's bytes compressed with
// Brotli, looked up by exact path and decompressed when the page asks for them.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace kanvo::frontend {

// One file's place in the embedded blob (written by the build's generator).
struct EmbeddedFileSlice {
  const char* path;
  std::size_t offset;
  std::size_t size;
  std::size_t original_size;
};

// Generated at build time from the front end's build output.
std::span<const EmbeddedFileSlice> embedded_file_slices();
const unsigned char* embedded_blob();

struct EmbeddedAsset {
  std::string_view path;
  std::span<const unsigned char> brotli;
  std::size_t original_size = 0;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> global_script_hashes,
                     std::map<std::string, std::vector<std::string>> page_script_hashes);

  // Exact, case-sensitive match of a path beginning with "/".
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }
  // Script hashes (Base64 SHA-256) every served page allows, and those of one page.
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }
  std::span<const std::string> page_script_hashes(std::string_view path) const;

 private:
  std::vector<EmbeddedAsset> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

// The table of the files built into this executable. The shell injects no inline script
// (its start-up script is a user script, outside the page's policy), so no global hash.
EmbeddedAssetTable build_embedded_asset_table();

// The file's original bytes.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace kanvo::frontend
