// The command bridge: the only road from the front end to the backend. Subsystems bind
// their operations to command names in a CommandRegistry (each from its own folder); the
// Dispatcher matches a call's name, decodes its arguments in parameter order, injects what
// the front end cannot send, runs the operation on the command lane or the blocking pool,
// and answers the call exactly once with compact JSON or a message text.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge/agent_context_handle.h"
#include "bridge/bridge_args.h"
#include "bridge/calling_window.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/task_runtime.h"

namespace kanvo {
struct AppHandle;
class PageEventSink;
}

namespace kanvo::bridge {

// A raw byte body, which the transport can carry but no command accepts.
struct BytesBody {
  std::string bytes;
};

// The arguments of a call: one JSON value (the front end always sends an object) or bytes.
using CallPayload = std::variant<Json, BytesBody>;

struct Answer {
  bool resolved = false;
  std::string json;     // resolved: compact JSON of the result
  std::string message;  // rejected: the message text

  static Answer resolve(std::string json_text);
  static Answer reject(std::string message_text);
};

// What the page receives for an answer: {"ok":true,"value":<result>} or
// {"ok":false,"error":"<message>"}.
std::string page_envelope(const Answer& answer);

using Reply = std::function<void(Answer)>;

// Values the bridge adds to calls; the application handle and the context live as long as
// the dispatcher that injects them. `pool` is the dispatcher's own, for a handle without one.
struct InjectedState {
  AppHandle* app = nullptr;
  AgentContextHandle context;
  BlockingPool* pool = nullptr;
};

enum class ExecMode {
  Lane,   // one at a time, in arrival order, on the command lane
  Async,  // on the blocking pool, beside everything else
};

// What a command's handler sees of a call.
struct Call {
  std::string_view command;
  const CallPayload* payload = nullptr;
  const InjectedState* state = nullptr;
  CallingWindow* window = nullptr;
};

using Handler = std::function<Answer(const Call&)>;

struct CommandEntry {
  std::string name;
  ExecMode mode = ExecMode::Lane;
  // Async only: the text (one placeholder) answered when the blocking task dies.
  std::string dead_task_text;
  Handler handler;
  // The keys the handler decodes, each with what its value may hold (a record of the keys).
  ArgShape arguments{ArgShape::Kind::Record, {}, nullptr};
};

// ---- decoding of one call's arguments ----

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

template <class D>
Result<D> decode_argument(const Call& call, std::string_view key) {
  if (std::holds_alternative<BytesBody>(*call.payload)) {
    return fail(invalid_args(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key)));
  }
  const Json& args = std::get<Json>(*call.payload);
  const Json* value = nullptr;
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if constexpr (is_optional_v<D>) {
    if (value == nullptr || value->is_null()) return D{};
    auto inner = ArgCodec<typename D::value_type>::decode(*value);
    if (!inner) return fail(invalid_args(key, call.command, inner.error()));
    return D(std::move(*inner));
  } else {
    if (value == nullptr) {
      return fail(invalid_args(key, call.command,
                               fmt::format("command {} missing required key {}", call.command, key)));
    }
    auto decoded = ArgCodec<D>::decode(*value);
    if (!decoded) return fail(invalid_args(key, call.command, decoded.error()));
    return decoded;
  }
}

namespace detail {

enum class Inject { None, App, Context, Window, Events, Pool };

template <class P>
constexpr Inject injection_of() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, AppHandle>) return Inject::App;
  else if constexpr (std::is_same_v<D, AgentContextHandle>) return Inject::Context;
  else if constexpr (std::is_same_v<D, CallingWindow>) return Inject::Window;
  else if constexpr (std::is_same_v<D, PageEventSink>) return Inject::Events;
  else if constexpr (std::is_same_v<D, BlockingPool>) return Inject::Pool;
  else return Inject::None;
}

// What is held for a parameter between decoding and the call: the value itself, or a pointer
// to what is injected.
template <class P>
struct SlotOf {
  using type = std::remove_cvref_t<P>;
};
template <class P>
  requires(injection_of<P>() == Inject::Context)
struct SlotOf<P> {
  using type = const AgentContextHandle*;
};
template <class P>
  requires(injection_of<P>() != Inject::None && injection_of<P>() != Inject::Context)
struct SlotOf<P> {
  using type = std::remove_cvref_t<P>*;
};
template <class P>
using Slot = typename SlotOf<P>::type;

// The handle's page events, else a sink that drops them (no window to show them).
PageEventSink* injected_page_events(const InjectedState& state);
// The handle's workers, else the dispatcher's pool; null only for a state no dispatcher made.
BlockingPool* injected_pool(const InjectedState& state);

template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};

template <class Tuple>
struct KeyCount;
template <class... P>
struct KeyCount<std::tuple<P...>> {
  static constexpr std::size_t value = ((injection_of<P>() == Inject::None ? 1 : 0) + ... + 0);
};

// Index into the key list of each parameter (injected ones take no key).
template <class... P>
constexpr std::array<std::size_t, sizeof...(P)> key_positions() {
  std::array<std::size_t, sizeof...(P)> out{};
  constexpr bool injected[] = {(injection_of<P>() != Inject::None)..., false};
  std::size_t next = 0;
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    out[i] = next;
    if (!injected[i]) ++next;
  }
  return out;
}

std::string missing_injection(std::string_view command, std::string_view what);

template <class P>
bool fill_slot(const Call& call, std::string_view key, std::optional<Slot<P>>& slot, std::string& error) {
  constexpr Inject kind = injection_of<P>();
  if constexpr (kind == Inject::App) {
    if (call.state->app != nullptr) slot = call.state->app;
    else error = missing_injection(call.command, "app");
  } else if constexpr (kind == Inject::Context) {
    if (call.state->context) slot = &call.state->context;
    else error = missing_injection(call.command, "state");
  } else if constexpr (kind == Inject::Window) {
    if (call.window != nullptr) slot = call.window;
    else error = missing_injection(call.command, "window");
  } else if constexpr (kind == Inject::Events) {
    slot = injected_page_events(*call.state);
  } else if constexpr (kind == Inject::Pool) {
    if (BlockingPool* pool = injected_pool(*call.state)) slot = pool;
    else error = missing_injection(call.command, "pool");
  } else {
    auto decoded = decode_argument<Slot<P>>(call, key);
    if (decoded) slot.emplace(std::move(*decoded));
    else error = std::move(decoded.error());
  }
  return slot.has_value();
}

template <class P, class S>
decltype(auto) pass(S& slot) {
  if constexpr (injection_of<P>() == Inject::None) {
    return std::move(*slot);
  } else {
    return **slot;  // the injected pointer as a reference
  }
}

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class T>
Answer answer_success(T&& value) {
  auto text = answer_text(std::forward<T>(value));
  if (!text) return Answer::reject(std::move(text.error()));
  return Answer::resolve(std::move(*text));
}

template <class R, class Invoke>
Answer answer_outcome(Invoke&& invoke) {
  if constexpr (std::is_void_v<R>) {
    invoke();
    return Answer::resolve("null");
  } else if constexpr (is_result_v<std::remove_cvref_t<R>>) {
    auto outcome = invoke();
    if (!outcome) return Answer::reject(std::move(outcome.error()));
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
      return Answer::resolve("null");
    } else {
      return answer_success(std::move(*outcome));
    }
  } else {
    return answer_success(invoke());
  }
}

template <class F, class... P, std::size_t... I>
Answer run_with(const Call& call, const std::array<std::string_view, KeyCount<std::tuple<P...>>::value>& keys,
                F& fn, std::tuple<P...>*, std::index_sequence<I...>) {
  [[maybe_unused]] constexpr auto positions = key_positions<P...>();
  std::tuple<std::optional<Slot<P>>...> slots;
  std::string error;
  [[maybe_unused]] const auto key_of = [&](std::size_t position) {
    return position < keys.size() ? keys[position] : std::string_view();
  };
  // Parameter order; the first failure ends the call before the operation runs.
  const bool decoded = (fill_slot<P>(call, key_of(positions[I]), std::get<I>(slots), error) && ...);
  if (!decoded) return Answer::reject(std::move(error));
  using R = typename FnTraits<F>::result;
  return answer_outcome<R>([&]() -> R { return fn(pass<P>(std::get<I>(slots))...); });
}

template <class F, std::size_t N>
Handler make_handler(std::array<std::string_view, N> keys, F fn) {
  using Params = typename FnTraits<F>::params;
  static_assert(KeyCount<Params>::value == N, "one key for each parameter that is not injected");
  return [keys, fn = std::move(fn)](const Call& call) mutable {
    return run_with(call, keys, fn, static_cast<Params*>(nullptr),
                    std::make_index_sequence<std::tuple_size_v<Params>>());
  };
}

template <class F, std::size_t N>
ArgShape argument_shape(const std::array<std::string_view, N>& keys) {
  ArgShape shape{ArgShape::Kind::Record, {}, nullptr};
  [&]<class... P>(std::tuple<P...>*) {
    std::size_t next = 0;
    const auto add = [&]<class Q>(std::type_identity<Q>) {
      if constexpr (injection_of<Q>() == Inject::None) {
        shape.fields.emplace_back(std::string(keys[next++]), &arg_shape<Slot<Q>>());
      }
    };
    (add(std::type_identity<P>{}), ...);
  }(static_cast<typename FnTraits<F>::params*>(nullptr));
  return shape;
}

template <std::size_t N, std::size_t... I>
std::array<std::string_view, N> to_array(const std::string_view (&keys)[N], std::index_sequence<I...>) {
  return {keys[I]...};
}

}  // namespace detail

// The table of commands. Registering a name twice is a programming error (std::logic_error).
class CommandRegistry {
 public:
  // A command that runs on the command lane, with the argument keys in parameter order.
  template <std::size_t N, class F>
  void add(std::string_view name, const std::string_view (&keys)[N], F fn) {
    const auto list = detail::to_array(keys, std::make_index_sequence<N>());
    insert(name, ExecMode::Lane, {}, detail::argument_shape<F>(list), detail::make_handler(list, std::move(fn)));
  }
  // A lane command without front-end arguments.
  template <class F>
  void add(std::string_view name, F fn) {
    insert(name, ExecMode::Lane, {}, {ArgShape::Kind::Record, {}, nullptr},
           detail::make_handler(std::array<std::string_view, 0>{}, std::move(fn)));
  }
  // An asynchronous command; `dead_task_text` (one "{}") answers when its task dies.
  template <std::size_t N, class F>
  void add_async(std::string_view name, std::string_view dead_task_text, const std::string_view (&keys)[N], F fn) {
    const auto list = detail::to_array(keys, std::make_index_sequence<N>());
    insert(name, ExecMode::Async, dead_task_text, detail::argument_shape<F>(list),
           detail::make_handler(list, std::move(fn)));
  }
  template <class F>
  void add_async(std::string_view name, std::string_view dead_task_text, F fn) {
    insert(name, ExecMode::Async, dead_task_text, {ArgShape::Kind::Record, {}, nullptr},
           detail::make_handler(std::array<std::string_view, 0>{}, std::move(fn)));
  }

  // Every command in name order, for the list of commands and keys the page's tests read.
  const std::map<std::string, CommandEntry, std::less<>>& entries() const { return entries_; }

  // Exact, case-sensitive match; allocates nothing.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  void insert(std::string_view name, ExecMode mode, std::string_view dead_task_text, ArgShape arguments,
              Handler handler);

  std::map<std::string, CommandEntry, std::less<>> entries_;
};

// Runs one call's handler and turns an escaped exception into the call's answer: for an
// asynchronous command its own dead-task text, for a lane command the exception's text.
Answer run_command(const CommandEntry& entry, const Call& call);

// Feeds calls from any transport (the window, tests, kanvo-invoke) to the registry. The
// registry, the runtime and the injected state must outlive every call in flight.
class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, TaskRuntime& runtime, InjectedState state);

  // False, without answering, for a name outside the table; otherwise the call has been
  // handed to the lane or the pool, and `reply` will be called exactly once from that thread
  // (a window transport marshals it back to its GUI loop).
  bool dispatch(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window,
                Reply reply);
  // As dispatch, but answers "Command {} not found" itself.
  void invoke(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window,
              Reply reply);
  // Runs one call and waits for its answer. Never call it from the command lane.
  Answer call(std::string_view name, CallPayload payload, std::shared_ptr<CallingWindow> window = nullptr);

  // Test builds: a call carrying a key its command does not read is refused with
  // "Unknown argument {key} for {command}" instead of the key being ignored, so a misspelt key
  // fails the page's tests rather than silently reading as absent.
  void refuse_unknown_arguments(bool refuse) { refuse_unknown_arguments_ = refuse; }

 private:
  const CommandRegistry& registry_;
  TaskRuntime& runtime_;
  InjectedState state_;
  bool refuse_unknown_arguments_ = false;
};

// The first key of a call's arguments that its command does not read, as a path; nothing for a
// call whose keys are all known (or whose arguments are not an object).
std::optional<std::string> unknown_argument(const CommandEntry& entry, const CallPayload& payload);
std::string unknown_argument_message(std::string_view key, std::string_view command);

// Every command's argument keys, for the page's tests: {"command": {"key": shape}}, where a shape
// is "value", "any" (free-form, inner keys not checked), an object of a record's fields, or a
// one-element array holding the shape of a sequence's elements.
Json command_keys_json(const CommandRegistry& registry);

std::string command_not_found(std::string_view name);

}  // namespace kanvo::bridge
