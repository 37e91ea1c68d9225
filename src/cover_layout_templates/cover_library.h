// The cover-template library: one folder of cover templates below the application data
// folder, its index file (the library object agents read), the default template and the
// templates the user deleted. Every operation answers with the library object it has just
// published.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "cover_layout_templates/cover_analysis.h"

namespace kanvo::cover_layout_templates {

inline constexpr const char* kCoverLibraryBusy = "封面模板库正忙。";

// Kept inside the index file; there is no file of its own.
struct LibraryState {
  std::string default_template_id;  // empty: no default
  std::vector<std::string> hidden_template_ids;
};

// cover-templates in the application data folder.
std::filesystem::path cover_template_library_dir();
// cover-templates/cover-template-index.json in the application data folder; only computed.
std::filesystem::path cover_template_index_path();

// The state stored in the library's index; the empty state without an index.
Result<LibraryState> load_state(const std::filesystem::path& library_dir);
// Lists and analyses the templates, publishes the index from `state` and returns the library
// object. The caller holds the library lock.
Result<Json> refresh_library(const std::filesystem::path& library_dir, const LibraryState& state);

// Creates the library when needed, refreshes the index and returns the library object.
Result<Json> ensure_cover_template_library(const AppHandle* app);
Result<Json> set_default_cover_template(const AppHandle* app, const std::string& template_id);
Result<Json> delete_cover_template(const AppHandle* app, const std::string& template_id);

// The one lock of the library; waiting for it never fails, but once a holder left by an
// exception every operation answers kCoverLibraryBusy for the life of the process.
class CoverLibraryLock {
 public:
  static Result<CoverLibraryLock> acquire();
  CoverLibraryLock(CoverLibraryLock&&) noexcept;
  ~CoverLibraryLock();

 private:
  struct Held;
  explicit CoverLibraryLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// Test support: a hook run inside every refresh with the lock held (it may wait or throw),
// and a fresh, unbroken lock.
void set_cover_refresh_hook_for_testing(std::function<void()> hook);
void reset_cover_library_lock_for_testing();

}  // namespace kanvo::cover_layout_templates
