// The layout-template library: the scan that analyses every template folder and publishes the
// two index files (the full one for the video-template generator, the agent one for agents),
// the agent API's answer, and the removal of the whole library during a local-data reset.
// Its folders: layout_paths.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "bridge/app_handle.h"
#include "cover_layout_templates/layout_analysis.h"
#include "cover_layout_templates/layout_paths.h"

namespace kanvo::cover_layout_templates {

inline constexpr const char* kLayoutAgentIndexFileName = "layout-template-index.agent.json";

struct LayoutTemplateListResult {
  std::string layout_dir;
  std::string source_layout_dir;
  std::string index_file;
  std::string user_index_file;
  std::string agent_index_file;
  std::vector<LayoutTemplateRecord> templates;
  std::vector<std::string> warnings;
};

// Fields in declaration order, for command results.
OrderedJson to_answer_json(const LayoutTemplateListResult& result);

// The one process-wide lock of the layout library. Scans, metadata saves, the library's
// removal and a package's publishing all hold it, so no two of them interleave their writes
// of the same index or layout.json. Whoever also needs the resource-install guard takes the
// guard first and only then waits here; no holder of this lock ever tries the guard.
class LayoutLibraryLock {
 public:
  LayoutLibraryLock();
  LayoutLibraryLock(const LayoutLibraryLock&) = delete;
  LayoutLibraryLock& operator=(const LayoutLibraryLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Analyses every template folder of the library (creating the library first) and rewrites
// both index files. With `write_layout_configs` each template's layout.json is rewritten in
// its normalised form and the library index is written twice. Failed index writes are
// warnings, not failures. Takes the layout lock.
Result<LayoutTemplateListResult> scan_layout_templates_inner(bool write_layout_configs);
// The same scan for a caller that already holds the layout lock.
Result<LayoutTemplateListResult> scan_layout_templates_locked(bool write_layout_configs, const LayoutLibraryLock& held);

// The agent index's entry for one record: 18 members, no paths, slots, `enabled` or time.
Json layout_template_agent_index_value(const LayoutTemplateRecord& record);

// Removes a folder with everything in it; a path that cannot be reached counts as removed.
// "清理目录失败：{path}，{error}".
Status clear_dir(const std::filesystem::path& path);

// Removes the user library and the package downloads under the resource-install guard (busy:
// fails at once). True when either existed before.
Result<bool> clear_user_layout_template_package();

struct LayoutTemplatesResponse {
  std::uint16_t status = 200;
  Json body;
};

// The agent API's layout list: a scan without write-back; 200 with `ok` true and the result,
// or 500 with `error` "layout_templates_failed" and the scan's message. The application
// handle is accepted for the route's sake and not used.
LayoutTemplatesResponse workbench_layout_templates_response(const AppHandle* app = nullptr);

// Test seam: reorders the library listing before scans and the metadata save see it, so
// tests can show that nothing depends on the order the file system lists entries in. An empty
// function removes it.
using LayoutListingHook = std::function<void(std::vector<std::filesystem::path>&)>;
void set_layout_listing_hook_for_testing(LayoutListingHook hook);

// The library's entries in listing order (after the test seam). Fails with the listing's own
// error (`entry_failed` tells an entry that could not be read from a folder that could not
// be opened).
struct LayoutListingError {
  std::error_code code;
  bool entry_failed = false;
};
std::vector<std::filesystem::path> list_layout_library(const std::filesystem::path& dir,
                                                      std::optional<LayoutListingError>& error);

}  // namespace kanvo::cover_layout_templates
