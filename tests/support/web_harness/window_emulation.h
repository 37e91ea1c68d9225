// The window as the harness plays it: page events fanned out to server-sent event streams, the
// shell operations emulated and logged, the calling window of the commands (GUI steps on a
// harness thread, file drags held until a hook ends them) and the runner's hooks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "bridge/calling_window.h"
#include "bridge/task_runtime.h"
#include "platform/asset_scope.h"

namespace kanvo::web_harness {

// Page events for every open stream. Each stream gets the events emitted while it is open.
class EventHub final : public PageEventSink {
 public:
  void emit(std::string_view event, const OrderedJson& payload) override;
  void emit_text(std::string_view event, std::string payload_json);
  // Writes events to one stream until `send` fails or the hub closes.
  void serve(const std::function<bool(std::string_view)>& send);
  void close();
  std::size_t streams() const;
  // Streams opened so far: a reloaded page has its own once this grows.
  std::size_t streams_opened() const;

 private:
  struct Stream {
    std::deque<std::string> pending;
  };
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<Stream>> streams_;
  bool closed_ = false;
  std::size_t opened_ = 0;
};

class WindowEmulation final : public CallingWindow {
 public:
  WindowEmulation(std::shared_ptr<EventHub> events, std::shared_ptr<const platform::AssetScope> open_path_scope);

  Status run_on_gui(std::function<void()> step) override;
  Status start_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) override;

  // The page's /__shell call: the envelope it answers with.
  std::string shell_operation(std::string_view name, const Json& args);
  // The runner's /__test hook: the envelope it answers with.
  std::string test_hook(std::string_view name, const Json& args);
  void log_command(const std::string& name, const Json& args, const bridge::Answer& answer);

 private:
  struct Drag {
    std::vector<std::string> files;
    Json picture;
    FileDragEnd on_end;
  };
  Result<std::string> operate(std::string_view name, const Json& args);
  Result<std::string> hook(std::string_view name, const Json& args);
  void append(Json& list, Json entry);

  std::shared_ptr<EventHub> events_;
  std::shared_ptr<const platform::AssetScope> open_path_scope_;

  std::mutex mutex_;  // guards everything below
  int width_ = 660;
  int height_ = 655;
  int scale_ = 1;
  bool keep_above_ = false;
  bool visible_ = true;
  bool minimized_ = false;
  int window_drags_ = 0;
  std::optional<std::string> clipboard_;
  std::deque<Json> dialog_answers_;
  std::optional<Drag> drag_;
  Json commands_ = Json::array();
  Json shell_ = Json::array();

  // The harness's GUI thread: one thread running its steps in order.
  bridge::CommandLane gui_;
};

}  // namespace kanvo::web_harness
