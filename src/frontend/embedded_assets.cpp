/*
 * Gives access to the front end's files inside the executable. The table is built from the
 * generated slices, whose spans point into the blob without copying it; lookups go through an
 * index of paths, and a found entry is decompressed separately on request.
 */
#include "frontend/embedded_assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "base/text.h"

namespace kanvo::frontend {

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> global_script_hashes,
                                       std::map<std::string, std::vector<std::string>> page_script_hashes)
    : entries_(std::move(entries)),
      global_script_hashes_(std::move(global_script_hashes)),
      page_script_hashes_(page_script_hashes.begin(), page_script_hashes.end()) {
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // The keys are views of the path text, which must outlive the table. On a duplicate path the
    // first entry stays, as emplace doesn't overwrite.
    index_.emplace(entries_[i].path, i);
  }
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  const auto found = index_.find(path);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

std::span<const std::string> EmbeddedAssetTable::page_script_hashes(std::string_view path) const {
  const auto found = page_script_hashes_.find(path);
  if (found == page_script_hashes_.end()) return {};
  return found->second;
}

EmbeddedAssetTable build_embedded_asset_table() {
  std::vector<EmbeddedAsset> entries;
  const unsigned char* blob = embedded_blob();
  for (const auto& slice : embedded_file_slices()) {
    entries.push_back({slice.path, {blob + slice.offset, slice.size}, slice.original_size});
  }
  return EmbeddedAssetTable(std::move(entries), {}, {{"/index.html", {}}});
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  // Holds the buffer's capacity on the way in and the number of bytes written on the way out.
  // Content longer than the recorded size makes the decoder fail, and shorter content is caught by
  // the comparison below.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) {
    return fail_fmt("解压内置文件失败：{}", asset.path);
  }
  return out;
}

}  // namespace kanvo::frontend
