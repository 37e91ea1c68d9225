#include "material_store/sucai_storage.h"

#include "base/helpers.h"
#include "base/text.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_store {

std::filesystem::path sucai_storage_config_path() { return sucai_data_dir() / "storage.json"; }

std::filesystem::path default_sucai_libraries_dir() { return sucai_data_dir() / "libraries"; }

std::filesystem::path sucai_libraries_dir() {
  const auto config = json_file_value(sucai_storage_config_path());
  if (!config) return default_sucai_libraries_dir();
  const auto stored = json_str(*config, "library_base_dir");
  if (!stored) return default_sucai_libraries_dir();
  auto normalized = normalize_sucai_storage_path(*stored);
  return normalized ? std::move(*normalized) : default_sucai_libraries_dir();
}

Result<std::filesystem::path> normalize_sucai_storage_path(std::string_view text) {
  const std::string_view value = trim_matches(trim_unicode(text), '"');
  if (value.empty()) return fail("保存目录不能为空。");
  if (!value.starts_with('/')) return fail("请填写完整的保存目录路径。");
  auto path = path_from_text(value);
  if (!path) return fail("请填写完整的保存目录路径。");
  return std::move(*path);
}

}  // namespace kanvo::material_store
