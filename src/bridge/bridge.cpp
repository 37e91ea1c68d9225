// Matching, answering and the hand-over of calls to the lane or the pool. Decoding is in
// the templates of bridge.h and bridge_args.h; the operations live with their subsystems.
#include "bridge/bridge.h"

#include <future>
#include <stdexcept>

#include "bridge/app_handle.h"

namespace kanvo::bridge {

Answer Answer::resolve(std::string json_text) {
  Answer a;
  a.resolved = true;
  a.json = std::move(json_text);
  return a;
}

Answer Answer::reject(std::string message_text) {
  Answer a;
  a.resolved = false;
  a.message = std::move(message_text);
  return a;
}

std::string page_envelope(const Answer& answer) {
  // The result goes in verbatim and must already be valid JSON, while the message below is free
  // text and gets escaped. Doubled braces are literal ones for fmt: a json of 3 gives
  // {"ok":true,"value":3}.
  if (answer.resolved) return fmt::format("{{\"ok\":true,\"value\":{}}}", answer.json);
  std::string out = "{\"ok\":false,\"error\":";
  append_json_string(out, answer.message);
  out += '}';
  return out;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace detail {

// The injected kind stands where an argument key normally would, so the caller sees the same
// "invalid args" form as for a decoding failure.
std::string missing_injection(std::string_view command, std::string_view what) {
  return invalid_args(what, command,
                      fmt::format("command {} needs the {} but none is available", command, what));
}

namespace {

class DroppedPageEvents final : public PageEventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
};

}  // namespace

// Never null, so commands can emit without checking. The pointer is borrowed: the handle keeps
// ownership of its sink, and the fallback is one static object shared by all calls.
PageEventSink* injected_page_events(const InjectedState& state) {
  if (state.app != nullptr && state.app->page_events) return state.app->page_events.get();
  static DroppedPageEvents dropped;
  return &dropped;
}

BlockingPool* injected_pool(const InjectedState& state) {
  if (state.app != nullptr && state.app->workers != nullptr) return state.app->workers;
  return state.pool;
}

}  // namespace detail

// Entries live in map nodes, which do not move when others are added, so the returned pointer
// stays good for as long as the registry does.
const CommandEntry* CommandRegistry::find(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

void CommandRegistry::insert(std::string_view name, ExecMode mode, std::string_view dead_task_text,
                             ArgShape arguments, Handler handler) {
  // Checked first because emplace on an existing key would quietly keep the old entry and drop the
  // new handler.
  if (entries_.contains(name)) throw std::logic_error(fmt::format("command {} registered twice", name));
  CommandEntry entry;
  entry.name = std::string(name);
  entry.mode = mode;
  entry.dead_task_text = std::string(dead_task_text);
  entry.handler = std::move(handler);
  entry.arguments = std::move(arguments);
  // The key is copied from entry.name before the entry is moved from, since a pair builds its
  // first member before its second.
  entries_.emplace(entry.name, std::move(entry));
}

namespace {

// An exception_ptr can only be inspected by throwing it again. Something thrown that is not a
// std::exception carries no readable text, hence the fixed wording.
std::string dead_task_description(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

Answer run_command(const CommandEntry& entry, const Call& call) {
  std::exception_ptr failure;
  try {
    return entry.handler(call);
  } catch (...) {
    failure = std::current_exception();
  }
  std::string description = dead_task_description(failure);
  if (entry.mode == ExecMode::Async) {
    // The text is known only at run time, so fmt cannot check it while compiling. It must be a
    // valid format string asking for no more than one value: "task died: {}" with "boom" answers
    // "task died: boom".
    return Answer::reject(fmt::format(fmt::runtime(entry.dead_task_text), description));
  }
  return Answer::reject(std::move(description));
}

std::optional<std::string> unknown_argument(const CommandEntry& entry, const CallPayload& payload) {
  const Json* args = std::get_if<Json>(&payload);
  // A bytes body has no keys to check; decode_argument rejects it once the command reads a key.
  if (args == nullptr) return std::nullopt;
  return unknown_key_in(*args, entry.arguments, {});
}

std::string unknown_argument_message(std::string_view key, std::string_view command) {
  return fmt::format("Unknown argument {} for {}", key, command);
}

namespace {

// Shapes come from argument types, which do not nest without end.
Json shape_json(const ArgShape& shape) {
  switch (shape.kind) {
    case ArgShape::Kind::Value:
      return "value";
    case ArgShape::Kind::Any:
      return "any";
    case ArgShape::Kind::Sequence:
      // The explicit array call guarantees a one-element array around the element's shape,
      // whatever that shape is.
      return Json::array({shape_json(*shape.element)});
    case ArgShape::Kind::Record:
      break;
  }
  // A command without front-end arguments has no fields and comes out as an empty object.
  Json fields = Json::object();
  for (const auto& [name, field] : shape.fields) fields[name] = shape_json(*field);
  return fields;
}

}  // namespace

Json command_keys_json(const CommandRegistry& registry) {
  Json out = Json::object();
  for (const auto& [name, entry] : registry.entries()) out[name] = shape_json(entry.arguments);
  return out;
}

Dispatcher::Dispatcher(const CommandRegistry& registry, TaskRuntime& runtime, InjectedState state)
    : registry_(registry), runtime_(runtime), state_(std::move(state)) {
  // Filled in once here, so that injected_pool finds a pool for each dispatched call even when the
  // handle brings no workers.
  if (state_.pool == nullptr) state_.pool = &runtime_.pool;
}

bool Dispatcher::dispatch(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window,
                          Reply reply) {
  const CommandEntry* entry = registry_.find(name);
  if (entry == nullptr) return false;
  // The job runs after dispatch may have returned, so it owns the payload, window and reply and a
  // copy of the state. The name view is not kept; entry->name serves instead. The strict flag is
  // also copied, so changing it later does not affect calls already queued.
  Job job = [entry, state = state_, payload = std::move(payload), window = std::move(window),
             reply = std::move(reply), strict = refuse_unknown_arguments_]() {
    // The check runs inside the job, so a refusal reaches the reply from the same thread as an
    // ordinary answer, and before any argument is decoded.
    if (strict) {
      if (auto key = unknown_argument(*entry, payload)) {
        reply(Answer::reject(unknown_argument_message(*key, entry->name)));
        return;
      }
    }
    // The call only points into this job's captures, so a handler must not keep it, or the
    // pointers in it, after returning.
    const Call call{entry->name, &payload, &state, window.get()};
    Answer answer = run_command(*entry, call);
    reply(std::move(answer));
  };
  if (entry->mode == ExecMode::Lane) {
    runtime_.lane.post(std::move(job));
  } else {
    runtime_.pool.spawn(std::move(job));
  }
  return true;
}

void Dispatcher::invoke(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window,
                        Reply reply) {
  // The reply is only moved from when the name is in the table.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // dispatch takes its reply by value and destroys it even when it returns false. Sharing the
  // original keeps it usable for the not-found answer, which is given on the caller's thread
  // before invoke returns.
  if (!dispatch(name, std::move(payload), std::move(window), [shared](Answer a) { (*shared)(std::move(a)); })) {
    (*shared)(Answer::reject(command_not_found(name)));
  }
}

Answer Dispatcher::call(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window) {
  // A lane job waiting for another lane job would block the very thread that has to run it. The
  // test comes before the name is looked up, so it also refuses asynchronous commands.
  if (runtime_.lane.on_lane()) throw std::logic_error("a lane command cannot wait for another call");
  // std::function needs a copyable callable and a promise can only be moved, so the reply holds it
  // through a shared pointer.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  invoke(name, std::move(payload), std::move(window), [promise](Answer a) { promise->set_value(std::move(a)); });
  return future.get();
}

}  // namespace kanvo::bridge
