// What the running application tells commands about itself: where it is installed, and the
// ports through which commands reach the window's asset scope, the pages and the workers.
// Tests and callers without a window (kanvo-invoke) leave the ports empty.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kanvo {

namespace bridge {
class BlockingPool;
}

// The files and folders the page may load through the window's asset road. Additions stay
// for the life of the process; the error is the scope's own text.
class AssetScopePort {
 public:
  virtual ~AssetScopePort() = default;
  // `folder` (absolute, need not exist) and everything below it.
  virtual Status allow_dir(const std::filesystem::path& folder) = 0;
  // One absolute file; nothing beside it.
  virtual Status allow_file(const std::filesystem::path& file) = 0;
};

// Pushes an event to every page without waiting for them; an event that cannot be delivered
// is dropped. Callable from any thread.
class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
};

// One named filter of an open-file dialog; extensions without dots.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The system's open-file dialog for one existing file, shown on the window's loop. Blocks
// the calling thread (never the loop's) until the user answers: nothing when cancelled, else
// the chosen file as a local path or a "file:" address.
class FilePickerPort {
 public:
  virtual ~FilePickerPort() = default;
  virtual std::optional<std::string> pick_file(std::string_view title, const std::vector<FileFilter>& filters) = 0;
};

struct AppHandle {
  // The folder the application's bundled resources are installed in, when known.
  std::optional<std::filesystem::path> resource_dir;
  // The running executable; when absent, helpers ask the system.
  std::optional<std::filesystem::path> executable_path;
  // The window's asset scope; absent without a window, where there is nothing to allow.
  std::shared_ptr<AssetScopePort> asset_scope;
  // The pages' events; absent without a window, where events are dropped.
  std::shared_ptr<PageEventSink> page_events;
  // The open-file dialog for pages served by the agent API; absent without a window.
  std::shared_ptr<FilePickerPort> file_picker;
  // The blocking workers of the task runtime, for work that outlives the call that started
  // it; absent, commands get the dispatcher's own pool.
  bridge::BlockingPool* workers = nullptr;
};

// The agent skill kit shipped with the application, else the development copy (untested).
std::filesystem::path kanvo_agent_kit_dir(const AppHandle* app);

}  // namespace kanvo
