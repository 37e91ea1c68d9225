// Digests, sizes and copies of the files and folders a template packages. Files are streamed
// through one buffer, never held whole. Walks follow links to folders but stop with a
// message at a link that leads back into the tree being walked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/hashing.h"
#include "base/result.h"

namespace kanvo::draft_reading {

// SHA-256 of a file's content, or of a folder: for each file below it in byte order of the
// relative path ('/' separators), the path's bytes then the file's content, nothing between.
// This stream is stored in manifests and must not change.
Result<std::string> digest_path(const std::filesystem::path& path);

// Feeds the file's content into `state` in pieces of at most 64 KiB.
Status hash_file(const std::filesystem::path& path, Sha256& state);

// Bytes of a file, or of every file below a folder (saturating).
Result<std::uint64_t> path_size(const std::filesystem::path& path);

// Copies a folder tree, content and permission bits; links become what they point to.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies a file to `target` (replacing it) with its permission bits while hashing it, so a
// packaged file is read once. Answers the content's digest.
Result<std::string> copy_file_hashing(const std::filesystem::path& source,
                                      const std::filesystem::path& target);

}  // namespace kanvo::draft_reading
