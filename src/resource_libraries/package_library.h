// The commands the music and the packaging library share, written once over a description of
// the library: listing (the built-in package installed first), the package switch, the removal
// of a package and the write that answers with the library. Each library is one PackageLibrary
// value; what differs between them is data or one of its functions.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "resource_libraries/library_files.h"

namespace kanvo::resource_libraries {

template <class Index, class Package>
struct PackageLibrary {
  const IndexDescription<Index>& (*index)();
  std::vector<Package> Index::*packages;
  std::filesystem::path (*packages_dir)();
  // {ok, index_file, library_dir, ...the lists}.
  Json (*response)(const Index&);
  // The built-in package: R/resources/<builtin_group>/<builtin_folder> copied once into the
  // packages folder, then analysed as `builtin_source_type` under `builtin_name`.
  std::string_view builtin_group;
  std::string_view builtin_folder;
  std::string_view builtin_name;
  std::string_view builtin_source_type;
  std::string_view builtin_install_message;
  Status (*copy_dir)(const std::filesystem::path&, const std::filesystem::path&);
  Result<Package> (*analyze)(const std::filesystem::path& folder, std::string_view source_type,
                             std::string_view name);
  // How a package read again joins the index (what it carries over from the stored one).
  void (*put_package)(Index&, Package);
  // The switch of a package the index lacks: this message, or no change when empty.
  std::string_view unknown_package;
  // Which packages a removal may take, and what goes with one from the disk (none: nothing).
  bool (*removable)(const Package&);
  Status (*remove_files)(const Package&) = nullptr;
};

template <class Index, class Package>
Result<Json> write_and_answer(const PackageLibrary<Index, Package>& library, Index& index) {
  if (auto written = write_index(library.index(), index); !written) return fail(std::move(written.error()));
  return library.response(index);
}

template <class Index, class Package>
Status install_builtin_package(const PackageLibrary<Index, Package>& library, Index& index, const AppHandle& app,
                               const std::filesystem::path& development_dir) {
  const std::filesystem::path source =
      builtin_source_dir(app, development_dir, library.builtin_group, library.builtin_folder);
  if (!is_dir_following_links(source)) return ok();
  const std::filesystem::path target = library.packages_dir() / library.builtin_folder;
  if (auto copied = install_builtin_copy(source, target, library.copy_dir, library.builtin_install_message); !copied) {
    return copied;
  }
  auto package = library.analyze(target, library.builtin_source_type, library.builtin_name);
  if (!package) return fail(std::move(package.error()));
  library.put_package(index, std::move(*package));
  return ok();
}

// Makes the folders, installs the built-in package, lets `tidy` bring the stored entries up to
// date with the disk, writes the index and answers with the library.
template <class Index, class Package>
Result<Json> list_library(const PackageLibrary<Index, Package>& library, const AppHandle& app,
                          const std::filesystem::path& development_dir, void (*tidy)(Index&)) {
  if (auto made = library.index().ensure_dirs(); !made) return fail(std::move(made.error()));
  Index index = read_index(library.index());
  if (auto installed = install_builtin_package(library, index, app, development_dir); !installed) {
    return fail(std::move(installed.error()));
  }
  tidy(index);
  return write_and_answer(library, index);
}

template <class Index, class Package>
Result<Json> set_package_enabled(const PackageLibrary<Index, Package>& library, std::string_view package_id,
                                 bool enabled) {
  Index index = read_index(library.index());
  auto& packages = index.*library.packages;
  const auto found = std::find_if(packages.begin(), packages.end(),
                                  [&](const Package& p) { return p.package_id == package_id; });
  if (found != packages.end()) {
    found->enabled = enabled;
  } else if (!library.unknown_package.empty()) {
    return fail(std::string(library.unknown_package));
  }
  return write_and_answer(library, index);
}

// Removes the removable packages of that id (their files first); any other id changes nothing.
template <class Index, class Package>
Result<Json> delete_package(const PackageLibrary<Index, Package>& library, std::string_view package_id) {
  Index index = read_index(library.index());
  auto& packages = index.*library.packages;
  const auto goes = [&](const Package& p) { return p.package_id == package_id && library.removable(p); };
  if (const auto found = std::find_if(packages.begin(), packages.end(), goes);
      found != packages.end() && library.remove_files != nullptr) {
    if (auto removed = library.remove_files(*found); !removed) return fail(std::move(removed.error()));
  }
  std::erase_if(packages, goes);
  return write_and_answer(library, index);
}

}  // namespace kanvo::resource_libraries
