// Shared pieces of the library tests: records, catalogue files and a file's identity, so
// that "not rewritten" can be checked as same bytes and same inode.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_app_dir.h"
#include "video_template_library/local_template_index.h"

namespace kanvo::video_template_library::test {

struct FileIdentity {
  std::string bytes;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat st {};
  FileIdentity id;
  if (::stat(path.c_str(), &st) == 0) id.inode = st.st_ino;
  id.bytes = kanvo::testing::read_file(path);
  return id;
}

// A record of a template folder inside `library`, named by its slug.
inline LocalHotTemplateRecord record_in(const std::filesystem::path& library, const std::string& slug,
                                        std::uint64_t updated_at = 100) {
  LocalHotTemplateRecord r;
  r.slug = slug;
  r.name = "模板 " + slug;
  r.template_dir = (library / slug).string();
  r.template_config_file = (library / slug / (slug + ".template.json")).string();
  r.tags = {"口播"};
  r.duration_ms = 15000;
  r.template_kind = "standard";
  r.created_at = 1;
  r.updated_at = updated_at;
  return r;
}

}  // namespace kanvo::video_template_library::test
