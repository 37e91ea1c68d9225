/*
 * Plays the desktop window for a page that runs in a browser, as a small in-memory state which
 * page calls change and the runner steers or reads. Events go from emit_text into one queue per
 * open stream, and serve blocks its caller while it drains one of those queues. Page operations
 * enter through shell_operation, which runs operate and then logs the outcome; runner hooks enter
 * through test_hook and leave no log entry. The hub and the window each have their own mutex, and
 * steps meant for the GUI thread run on a single lane.
 */
#include "web_harness/window_emulation.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "base/paths.h"
#include "frontend/app_config.h"
#include "platform/page_protocol.h"
#include "platform/shell_ops.h"

namespace kanvo::web_harness {

namespace {

// The log keeps the latest entries of a long run; a test clears it before what it checks.
constexpr std::size_t kLogLimit = 5000;

// A successful value is JSON text, parsed here so that the log nests it as data; text that does
// not parse is logged as null.
Json outcome_entry(Json entry, const Result<std::string>& outcome) {
  entry["ok"] = outcome.has_value();
  if (outcome) {
    entry["value"] = parse_json(*outcome).value_or(Json());
  } else {
    entry["error"] = outcome.error();
  }
  return entry;
}

std::string envelope(Result<std::string> outcome) {
  return bridge::page_envelope(outcome ? bridge::Answer::resolve(std::move(*outcome))
                                       : bridge::Answer::reject(std::move(outcome.error())));
}

}  // namespace

// ---- events -------------------------------------------------------------------------------

void EventHub::emit(std::string_view event, const OrderedJson& payload) { emit_text(event, to_compact(payload)); }

// The payload is pasted in unparsed, so the caller must pass complete JSON on one line. An event
// tick with payload 1 becomes data: {"event":"tick","payload":1} plus the empty line that ends a
// server-sent event. The text is built before the lock, which then covers only the queueing.
void EventHub::emit_text(std::string_view event, std::string payload_json) {
  // One line of JSON per event: the payload's text never holds a raw line break.
  std::string data = "data: {\"event\":";
  append_json_string(data, event);
  data += ",\"payload\":";
  data += payload_json;
  data += "}\n\n";
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_) stream->pending.push_back(data);
  wake_.notify_all();
}

// The queue is registered before the greeting is sent, so an event emitted between the two waits
// in it instead of being lost. On a closed hub this returns without sending anything.
void EventHub::serve(const std::function<bool(std::string_view)>& send) {
  auto stream = std::make_shared<Stream>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    streams_.push_back(stream);
    ++opened_;
  }
  bool open = send(": open\n\n");
  while (open) {
    std::deque<std::string> ready;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return closed_ || !stream->pending.empty(); });
      // Closing wins over pending events: whatever is still queued is dropped.
      if (closed_) break;
      // Takes the whole batch, so that a slow send runs without the lock and does not hold up
      // emitters.
      ready.swap(stream->pending);
    }
    if (ready.empty()) {
      open = send(":\n\n");  // finds a stream whose reader has gone
    }
    for (const auto& data : ready) {
      // A failed send ends both loops and leaves the rest of the batch unsent.
      if (!(open = send(data))) break;
    }
  }
  // Reached after closing and after a failed send alike, so emit_text stops filling a queue that
  // nobody reads.
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  wake_.notify_all();
}

std::size_t EventHub::streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::size_t EventHub::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// ---- the window ---------------------------------------------------------------------------

WindowEmulation::WindowEmulation(std::shared_ptr<EventHub> events,
                                 std::shared_ptr<const platform::AssetScope> open_path_scope)
    : events_(std::move(events)), open_path_scope_(std::move(open_path_scope)) {
  const auto& window = frontend::app_config().window;
  width_ = window.width;
  height_ = window.height;
}

// Returns only after the step has run. A caller already on the lane runs it directly, since
// waiting there for a posted step would block the one thread that could run it.
Status WindowEmulation::run_on_gui(std::function<void()> step) {
  if (gui_.on_lane()) {
    step();
    return ok();
  }
  // Shared so the posted step keeps the promise alive through set_value, even if the waiting
  // caller wakes and returns first.
  auto done = std::make_shared<std::promise<void>>();
  auto ran = done->get_future();
  gui_.post([step = std::move(step), done] {
    step();
    done->set_value();
  });
  ran.wait();
  return ok();
}

// Holds the files and the callback until the end_file_drag hook takes them; a second drag before
// that fails.
Status WindowEmulation::start_file_drag(std::vector<std::string> files, FileDragPicture picture, FileDragEnd on_end) {
  std::lock_guard lock(mutex_);
  if (drag_) return fail("a file drag is already in progress");
  Json shown;
  if (const auto* file = std::get_if<std::string>(&picture)) {
    shown = Json{{"file", *file}};
  } else {
    // Only the byte count is kept: the span does not own the picture's bytes, so a stored one
    // could outlive them.
    shown = Json{{"bytes", std::get<std::span<const unsigned char>>(picture).size()}};
  }
  drag_ = Drag{std::move(files), std::move(shown), std::move(on_end)};
  return ok();
}

// The caller must hold mutex_. With 5000 entries present the oldest goes before the new one is
// added, so the list never passes kLogLimit.
void WindowEmulation::append(Json& list, Json entry) {
  if (list.size() >= kLogLimit) list.erase(list.begin());
  list.push_back(std::move(entry));
}

void WindowEmulation::log_command(const std::string& name, const Json& args, const bridge::Answer& answer) {
  Json entry{{"command", name}, {"args", args}, {"ok", answer.resolved}};
  if (answer.resolved) {
    entry["value"] = parse_json(answer.json).value_or(Json());
  } else {
    entry["error"] = answer.message;
  }
  std::lock_guard lock(mutex_);
  append(commands_, std::move(entry));
}

std::string WindowEmulation::shell_operation(std::string_view name, const Json& args) {
  // A malformed body arrives as something other than an object; it is logged with empty arguments
  // and refused without reaching operate.
  const Json logged_args = args.is_object() ? args : Json::object();
  auto outcome = args.is_object() ? operate(name, args) : Result<std::string>(fail(std::string(platform::kMalformedCall)));
  {
    // Locked only now because operate takes the same non-recursive mutex. Two calls at once can
    // therefore be logged in another order than they took effect.
    std::lock_guard lock(mutex_);
    append(shell_, outcome_entry(Json{{"operation", std::string(name)}, {"args", logged_args}}, outcome));
  }
  return envelope(std::move(outcome));
}

Result<std::string> WindowEmulation::operate(std::string_view name, const Json& args) {
  // A name that passes this check but has no branch below succeeds with null.
  if (!platform::is_page_operation(name)) return fail(platform::operation_not_allowed(name));
  std::lock_guard lock(mutex_);
  if (name == "window.hide") {
    visible_ = false;
  } else if (name == "window.minimize") {
    minimized_ = true;
  } else if (name == "window.set_always_on_top") {
    auto value = platform::always_on_top_value(args);
    if (!value) return fail(value.error());
    keep_above_ = *value;
  } else if (name == "window.scale_factor") {
    return std::to_string(scale_);
  } else if (name == "window.inner_size") {
    // The size is stored unscaled and multiplied on the way out: a width_ of 660 at scale 2 is
    // reported as 1320.
    return to_compact(Json{{"width", width_ * scale_}, {"height", height_ * scale_}});
  } else if (name == "window.set_size") {
    auto size = platform::requested_window_size(args);
    if (!size) return fail(size.error());
    // The window keeps its minimum size, as the real one does.
    const auto& window = frontend::app_config().window;
    width_ = std::max(size->width, window.min_width);
    height_ = std::max(size->height, window.min_height);
  } else if (name == "window.start_dragging") {
    ++window_drags_;
  } else if (name == "clipboard.write_text") {
    auto text = platform::clipboard_text_value(args);
    if (!text) return fail(text.error());
    clipboard_ = std::move(*text);
  } else if (name == "opener.open_url") {
    // Nothing is opened: the opener branches only check the argument, and the shell log shows the
    // runner what was asked.
    if (auto url = platform::openable_url(args); !url) return fail(url.error());
  } else if (name == "opener.open_path") {
    const std::string path(json_str(args, "path").value_or(""));
    if (!open_path_scope_->resolve_entry(path)) return fail(platform::open_path_refused(path));
  } else if (name == "opener.reveal_item_in_dir") {
    if (auto item = platform::revealable_item(args); !item) return fail(item.error());
  } else if (name == "dialog.open") {
    // Answers are used up first in, first out. With none queued the page gets null at once; the
    // call does not wait for a later answer.
    if (dialog_answers_.empty()) return std::string("null");
    Json answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return to_compact(answer);
  }
  return std::string("null");
}

std::string WindowEmulation::test_hook(std::string_view name, const Json& args) {
  if (!args.is_object()) return envelope(fail(std::string(platform::kMalformedCall)));
  return envelope(hook(name, args));
}

Result<std::string> WindowEmulation::hook(std::string_view name, const Json& args) {
  if (name == "dialog_answer") {
    const Json* answer = json_get(args, "answer");
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(answer ? *answer : Json());
    return std::string("null");
  }
  if (name == "inject_drop") {
    const std::string type(json_str(args, "type").value_or("drop"));
    if (type != "enter" && type != "over" && type != "leave" && type != "drop") {
      return fail("inject_drop takes enter, over, leave or drop");
    }
    std::vector<std::string> paths;
    if (const Json* list = json_arr(args, "paths")) {
      for (const auto& p : *list) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    }
    const Json* position = json_get(args, "position");
    // Each coordinate falls back to 10 on its own: a position holding only x 40 gives 40 and 10.
    const double x = position ? json_f64(*position, "x").value_or(10) : 10;
    const double y = position ? json_f64(*position, "y").value_or(10) : 10;
    events_->emit_text(platform::kDragDropEvent, to_compact(platform::drag_event_payload(type, paths, x, y)));
    return std::string("null");
  }
  if (name == "emit") {
    const auto event = json_str(args, "event");
    if (!event) return fail("emit needs an event name");
    const Json* payload = json_get(args, "payload");
    events_->emit_text(*event, to_compact(payload ? *payload : Json()));
    return std::string("null");
  }
  if (name == "file_drag") {
    std::lock_guard lock(mutex_);
    if (!drag_) return to_compact(Json{{"active", false}});
    Json uris = Json::array();
    for (const auto& file : drag_->files) uris.push_back(file_uri(file));
    return to_compact(Json{{"active", true}, {"files", drag_->files}, {"uris", uris}, {"picture", drag_->picture}});
  }
  if (name == "end_file_drag") {
    const std::string result(json_str(args, "result").value_or(""));
    if (result != "dropped" && result != "cancelled") return fail("end_file_drag takes dropped or cancelled");
    std::optional<Drag> drag;
    {
      std::lock_guard lock(mutex_);
      // Taking the drag out under the lock means two hooks cannot end the same one. The lock is
      // gone before on_end runs, so the callback may start another drag without a deadlock.
      drag.swap(drag_);
    }
    if (!drag) return fail("no file drag is in progress");
    const auto x = drag_end_coordinate(json_f64(args, "x").value_or(0));
    const auto y = drag_end_coordinate(json_f64(args, "y").value_or(0));
    const auto outcome = result == "dropped" ? FileDragOutcome::Dropped : FileDragOutcome::Cancelled;
    auto on_end = std::move(drag->on_end);
    // Capturing by reference is sound because run_on_gui waits for the step.
    if (auto ran = run_on_gui([&] { on_end(outcome, x, y); }); !ran) return fail(ran.error());
    return std::string("null");
  }
  if (name == "window") {
    std::lock_guard lock(mutex_);
    // A scale outside 1 to 4 is ignored without an error, and the other fields still apply.
    if (auto scale = json_u64(args, "scale"); scale && *scale >= 1 && *scale <= 4) scale_ = static_cast<int>(*scale);
    if (auto visible = json_bool(args, "visible")) visible_ = *visible;
    if (auto minimized = json_bool(args, "minimized")) minimized_ = *minimized;
    return std::string("null");
  }
  if (name == "window_state") {
    // The streams calls below lock the hub's mutex while this one is held, so hub code must not
    // call into the window under its own lock.
    std::lock_guard lock(mutex_);
    return to_compact(Json{{"width", width_},
                           {"height", height_},
                           {"scale", scale_},
                           {"keep_above", keep_above_},
                           {"visible", visible_},
                           {"minimized", minimized_},
                           {"window_drags", window_drags_},
                           {"event_streams", events_->streams()},
                           {"event_streams_opened", events_->streams_opened()}});
  }
  if (name == "clipboard_text") {
    std::lock_guard lock(mutex_);
    return to_compact(clipboard_ ? Json(*clipboard_) : Json());
  }
  if (name == "log") {
    std::lock_guard lock(mutex_);
    return to_compact(Json{{"commands", commands_}, {"shell", shell_}});
  }
  if (name == "clear_log") {
    std::lock_guard lock(mutex_);
    // Fresh arrays rather than null, so the log hook still answers with two lists.
    commands_ = Json::array();
    shell_ = Json::array();
    return std::string("null");
  }
  return fail_fmt("no test hook {}", name);
}

}  // namespace kanvo::web_harness
