/*
 * Keeps the cover library's index in step with its folders. Public operations first run
 * ensure_cover_template_library, which seeds and refreshes under the lock; changing the default or
 * deleting then takes the lock a second time in change_state. The index serves both as the answer
 * to callers and as the store of the default and hidden ids, so each change ends in
 * refresh_library, which rescans the folders and publishes the index anew. load_state and
 * refresh_library take no lock themselves and count on the caller holding it.
 */
#include "cover_layout_templates/cover_library.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/guarded.h"
#include "base/paths.h"
#include "base/text.h"
#include "cover_layout_templates/cover_import.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// Empty because what the lock protects is on disk, the library folder and its index, not a value
// in memory.
struct Library {};

// Swapped only by the test reset; operations hold a shared_ptr to the lock they took.
std::mutex& lock_slot_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Read or replace the pointer only while holding lock_slot_mutex.
std::shared_ptr<Guarded<Library>>& lock_slot() {
  static std::shared_ptr<Guarded<Library>> lock = std::make_shared<Guarded<Library>>();
  return lock;
}

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void()>& refresh_hook() {
  static std::function<void()> hook;
  return hook;
}

fs::path sibling(const fs::path& index, std::string_view name) { return index.parent_path() / std::string(name); }

// A member that is absent keeps its default, but one of the wrong type fails the whole load, so a
// damaged index is reported and not overwritten with an empty state.
Result<LibraryState> state_from(const Json& index) {
  LibraryState state;
  if (const Json* id = json_get(index, "default_template_id")) {
    if (!id->is_string()) return fail("default_template_id 必须是字符串");
    state.default_template_id = id->get<std::string>();
  }
  if (const Json* hidden = json_get(index, "hidden_template_ids")) {
    if (!hidden->is_array()) return fail("hidden_template_ids 必须是字符串列表");
    for (const Json& item : *hidden) {
      if (!item.is_string()) return fail("hidden_template_ids 必须是字符串列表");
      state.hidden_template_ids.push_back(item.get<std::string>());
    }
  }
  return state;
}

// The index replaces the old one by one rename, so a reader or a crash sees the old or the
// new index and never none; names an older publish left behind are cleared after success.
Status publish_index(const fs::path& index, const Json& library) {
  std::string text;
  // Turning the value into text can throw; it is caught here, before the file is touched, and
  // becomes an ordinary failure.
  try {
    text = to_pretty(library);
  } catch (const std::exception& e) {
    return fail_fmt("生成封面模板记录失败：{}", e.what());
  }
  AtomicWriteOptions options;
  options.messages.write_temp = "保存封面模板记录失败：{}";
  options.messages.commit = "发布封面索引失败：{}";
  if (auto written = atomic_write_file(index, text, options); !written) return written;
  std::error_code ec;
  // Errors are ignored because the new index is already in place and these files are usually
  // absent.
  fs::remove(sibling(index, "cover-template-index.writing.json"), ec);
  fs::remove(sibling(index, "cover-template-index.previous.json"), ec);
  return ok();
}

bool lists(const Json& library, const std::string& template_id) {
  const Json* templates = json_arr(library, "templates");
  if (templates == nullptr) return false;
  return std::any_of(templates->begin(), templates->end(), [&](const Json& t) {
    const auto id = json_str(t, "template_id");
    return id && *id == template_id;
  });
}

// The second lock period of set-default and delete: the state re-read and changed.
Result<Json> change_state(const std::function<void(LibraryState&)>& change) {
  auto lock = CoverLibraryLock::acquire();
  if (!lock) return fail(std::move(lock.error()));
  const fs::path library = cover_template_library_dir();
  auto state = load_state(library);
  if (!state) return fail(std::move(state.error()));
  change(*state);
  return refresh_library(library, *state);
}

}  // namespace

// The member order matters: locked is destroyed before owner, so the lock is released while the
// Guarded it belongs to still exists, even if the test reset has replaced the slot.
struct CoverLibraryLock::Held {
  std::shared_ptr<Guarded<Library>> owner;
  std::optional<Guarded<Library>::Locked> locked;
};

Result<CoverLibraryLock> CoverLibraryLock::acquire() {
  std::shared_ptr<Guarded<Library>> owner;
  {
    // Held only long enough to copy the pointer, so a wait for the library lock does not block
    // others from reaching the slot.
    std::lock_guard slot(lock_slot_mutex());
    owner = lock_slot();
  }
  auto held = std::make_unique<Held>();
  held->owner = owner;
  auto locked = owner->lock(kCoverLibraryBusy);
  if (!locked) return fail(std::move(locked.error()));
  held->locked.emplace(std::move(*locked));
  return CoverLibraryLock(std::move(held));
}

// Constructor, move and destructor are defined here because unique_ptr needs the complete Held
// type to destroy it.
CoverLibraryLock::CoverLibraryLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
CoverLibraryLock::CoverLibraryLock(CoverLibraryLock&&) noexcept = default;
CoverLibraryLock::~CoverLibraryLock() = default;

void set_cover_refresh_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  refresh_hook() = std::move(hook);
}

void reset_cover_library_lock_for_testing() {
  std::lock_guard slot(lock_slot_mutex());
  lock_slot() = std::make_shared<Guarded<Library>>();
}

fs::path cover_template_library_dir() { return app_data_dir() / "cover-templates"; }

fs::path cover_template_index_path() { return cover_template_library_dir() / "cover-template-index.json"; }

Result<LibraryState> load_state(const fs::path& library_dir) {
  const fs::path index = library_dir / "cover-template-index.json";
  std::error_code ec;
  const fs::file_status status = fs::status(index, ec);
  // No index yet means a new library: no default and nothing hidden.
  if (ec || !fs::exists(status)) return LibraryState{};
  // The two state members are enough, since refresh_library rebuilds the templates list from the
  // folders.
  auto value = read_json_kept(index, CoverJsonShape::IndexState);
  if (!value) return fail(std::move(value.error()));
  auto state = state_from(*value);
  if (!state) return fail_fmt("封面模板库记录无效：{}", state.error());
  return state;
}

Result<Json> refresh_library(const fs::path& library_dir, const LibraryState& state) {
  {
    // The hook is copied under its mutex and called after the mutex is released, so a hook may
    // itself set or clear the hook without deadlocking.
    std::function<void()> hook;
    {
      std::lock_guard lock(hook_mutex());
      hook = refresh_hook();
    }
    if (hook) hook();
  }
  std::vector<CoverTemplate> templates;
  std::vector<std::string> warnings;
  std::error_code ec;
  fs::directory_iterator it(library_dir, ec);
  if (ec) return fail_fmt("读取封面模板库失败：{}", ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = path_text(entry.filename());
    // Dot names are staging folders of running or interrupted imports; plain files such as the
    // index itself are passed over as well.
    if (name.starts_with(".") || !is_dir_following_links(entry)) continue;
    if (std::find(state.hidden_template_ids.begin(), state.hidden_template_ids.end(), name) !=
        state.hidden_template_ids.end()) {
      continue;
    }
    auto analysed = analyze_cover_template(entry, name);
    if (analysed) {
      templates.push_back(std::move(*analysed));
    } else {
      // One unreadable template becomes a warning in the index and does not hide the others.
      warnings.push_back(fmt::format("{}：{}", name, analysed.error()));
    }
  }
  if (ec) return fail_fmt("读取封面模板目录失败：{}", ec.message());
  // Directory order is unspecified; sorting by id gives the same list for the same folders.
  std::stable_sort(templates.begin(), templates.end(),
                   [](const CoverTemplate& a, const CoverTemplate& b) { return a.template_id < b.template_id; });
  const bool default_listed = std::any_of(templates.begin(), templates.end(), [&](const CoverTemplate& t) {
    return t.template_id == state.default_template_id;
  });

  Json listed = Json::array();
  for (const auto& t : templates) listed.push_back(to_json(t));
  const fs::path index = library_dir / "cover-template-index.json";
  // A default that is no longer listed is published as empty, and because the index is also the
  // stored state, it stays cleared. Deleting "cover_2" while it is the default therefore leaves no
  // default.
  Json library{{"default_template_id", default_listed ? state.default_template_id : std::string()},
               {"hidden_template_ids", state.hidden_template_ids},
               {"index_file", display_path(index)},
               {"library_dir", display_path(library_dir)},
               {"schema_version", 1},
               {"templates", std::move(listed)},
               {"warnings", std::move(warnings)}};
  // The object is returned only after it was written, so callers are never handed a library that
  // failed to save.
  if (auto published = publish_index(index, library); !published) return fail(std::move(published.error()));
  return library;
}

Result<Json> ensure_cover_template_library(const AppHandle* app) {
  auto lock = CoverLibraryLock::acquire();
  if (!lock) return fail(std::move(lock.error()));
  const fs::path builtin = kanvo_agent_kit_dir(app) / "cover-templates";
  const fs::path library = cover_template_library_dir();
  std::error_code ec;
  fs::create_directories(library, ec);
  if (ec) return fail_fmt("创建封面模板库失败：{}", ec.message());
  // Only a library without an index is seeded, so covers the user deleted stay away.
  const fs::file_status index = fs::symlink_status(library / "cover-template-index.json", ec);
  if (!fs::exists(index) && is_dir_following_links(builtin)) {
    // Runs under the lock taken above, as import_directory requires. A failure returns before an
    // index is published, so the next call seeds again.
    if (auto seeded = seed_builtin_cover_templates(builtin, library); !seeded) return fail(std::move(seeded.error()));
  }
  auto state = load_state(library);
  if (!state) return fail(std::move(state.error()));
  return refresh_library(library, *state);
}

Result<Json> set_default_cover_template(const AppHandle* app, const std::string& template_id) {
  auto library = ensure_cover_template_library(app);
  if (!library) return library;
  // An empty id skips the check and clears the default.
  if (!template_id.empty() && !lists(*library, template_id)) return fail("要设为默认的封面模板不存在。");
  return change_state([&](LibraryState& state) { state.default_template_id = template_id; });
}

Result<Json> delete_cover_template(const AppHandle* app, const std::string& template_id) {
  auto library = ensure_cover_template_library(app);
  if (!library) return library;
  if (!lists(*library, template_id)) return fail("封面模板不存在。");
  // The folder stays on disk; the id is only added to the hidden list, which refresh_library
  // leaves out and import_cover_template treats as taken.
  return change_state([&](LibraryState& state) { state.hidden_template_ids.push_back(template_id); });
}

}  // namespace kanvo::cover_layout_templates
