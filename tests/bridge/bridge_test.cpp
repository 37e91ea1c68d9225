/*
 * Checks the path of a command call from JSON arguments to the answer, and the threads that carry
 * it. Fake commands go into a registry, and a dispatcher decodes their named arguments, injects
 * handles by parameter type, runs the function and yields either JSON text or a rejection message.
 * Most expectations compare that text exactly, so a changed word in an error breaks a test. The
 * later tests drop the fixture and use gates and counters to prove which jobs run side by side and
 * which wait their turn.
 */
#include "bridge/bridge.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/app_handle.h"
#include "base/guarded.h"
#include "shell/agent_context.h"
#include "support/fake_platform.h"

namespace kanvo::bridge {

// Record arguments as later subsystems will declare them: defaults, array form, a required field.
struct FakeCleanupOptions {
  // These defaults show up in the answers of clear_cache, which prints the three flags as digits:
  // an absent or null record gives "110", and {"backups":true} gives "111".
  bool update_packages = true;
  bool preset_temp_files = true;
  bool backups = false;
};
// The order in fields() is part of the contract, because the array form is matched by position.
// [false] sets only update_packages and leaves the rest at their defaults, giving "010"; a fourth
// element is refused.
struct FakeCleanupSpec {
  static constexpr std::string_view name = "FakeCleanupOptions";
  static constexpr ArrayForm array_form = ArrayForm::Allowed;
  static constexpr auto fields() {
    return std::tuple{field("update_packages", &FakeCleanupOptions::update_packages),
                      field("preset_temp_files", &FakeCleanupOptions::preset_temp_files),
                      field("backups", &FakeCleanupOptions::backups)};
  }
};
// The specialization has to stand before register_fakes, where the codec is first needed; a
// specialization declared after its first use is ill-formed.
template <>
struct ArgCodec<FakeCleanupOptions> : RecordCodec<FakeCleanupOptions, FakeCleanupSpec> {};

// The field types decide what null means. A null note counts as absent and a null
// video_editing_settings is kept as a JSON null, but a null api_base_urls is refused because a
// sequence is expected. Keys left out keep the empty default.
struct FakeContextInput {
  std::string draft_output_dir;
  std::vector<std::string> api_base_urls;
  Json video_editing_settings;
  std::optional<std::string> note;
};
struct FakeContextInputSpec {
  static constexpr std::string_view name = "FakeContextInput";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() {
    return std::tuple{field("draft_output_dir", &FakeContextInput::draft_output_dir),
                      field("api_base_urls", &FakeContextInput::api_base_urls),
                      field("video_editing_settings", &FakeContextInput::video_editing_settings),
                      field("note", &FakeContextInput::note)};
  }
};
template <>
struct ArgCodec<FakeContextInput> : RecordCodec<FakeContextInput, FakeContextInputSpec> {};

struct FakePackInput {
  std::string presetDir;
};
// required_field turns a missing key into the error "missing field `presetDir`", where field would
// fall back on the default. The JSON key is the string given here, so it must match what callers
// send, camel case included.
struct FakePackInputSpec {
  static constexpr std::string_view name = "FakePackInput";
  static constexpr ArrayForm array_form = ArrayForm::Refused;
  static constexpr auto fields() { return std::tuple{required_field("presetDir", &FakePackInput::presetDir)}; }
};
template <>
struct ArgCodec<FakePackInput> : RecordCodec<FakePackInput, FakePackInputSpec> {};

// A record result, written in declaration order.
struct FakeSession {
  std::string token;
  std::uint64_t expires_at = 0;
  bool migrated = false;
};
// The bridge uses this overload to write a FakeSession result. OrderedJson keeps insertion order,
// so the assignments below fix the key order that the RecordResultInDeclarationOrder case expects.
OrderedJson to_answer_json(const FakeSession& s);
OrderedJson to_answer_json(const FakeSession& s) {
  OrderedJson out = OrderedJson::object();
  out["token"] = s.token;
  out["expires_at"] = s.expires_at;
  out["migrated"] = s.migrated;
  return out;
}

namespace {

// The added quotes tell a present value from a missing one, even when the text is empty or is
// itself the word absent.
std::string optional_text(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "absent"; }

// Fake operations with the argument lists of real commands; each answers what it received.
void register_fakes(CommandRegistry& r) {
  // The slug "missing" selects the failure branch, so one command covers both a rejection with the
  // operation's own text and a normal result.
  r.add("analyze_draft_template", {"slug"}, [](std::string slug) -> Result<Json> {
    if (slug == "missing") return fail("未找到模板。");
    return Json{{"slug", slug}};
  });
  // The optional flag has three outcomes that must stay apart: true adds " only", false adds "
  // always", and a missing or null key adds " absent".
  r.add("save_client_setting", {"key", "value", "onlyIfMissing"},
        [](const std::string& key, const std::string& value, std::optional<bool> only) -> Result<std::string> {
          return key + "=" + value + (only ? (*only ? " only" : " always") : " absent");
        });
  // A Status carries no value, so success is answered as null; the token "boom" selects the
  // failure.
  r.add("clear_auth_session", {"expectedToken"},
        [](std::optional<std::string> expected) -> Status {
          if (expected && *expected == "boom") return fail("登录状态正在保存，请稍后重试退出。");
          return ok();
        });
  r.add("clear_auth_session_echo", {"expectedToken"},
        [](std::optional<std::string> expected) { return optional_text(expected); });
  // Parentheses matter here: they pick the count-and-value constructor, so limit 3 gives [7,7,7].
  // The unsigned type makes the decoder refuse -1 and 1.5 before the function runs.
  r.add("list_recent_workbench_tasks", {"limit"}, [](std::optional<std::uint64_t> limit) {
    return std::vector<std::uint64_t>(limit.value_or(2), 7);
  });
  // The signed counterpart of the command above: -5 is accepted, while 9223372036854775808, one
  // more than the largest 64-bit signed value, is refused.
  r.add("list_sucai_embedding_items", {"libraryId", "collectionId", "limit"},
        [](std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t> limit) {
          return Json(limit.value_or(0));
        });
  // Score is a double, so the integer 3 in the arguments comes back as 3.0. Both branches of the
  // conditional are spelled as Json to give them a common type, with an empty Json standing for
  // null.
  r.add("update_sucai_material", {"materialId", "summary", "keywords", "qualityScore"},
        [](std::string id, std::string, std::vector<std::string> keywords, std::optional<double> score) {
          return Json{{"id", id}, {"keywords", keywords}, {"score", score ? Json(*score) : Json()}};
        });
  r.add("open_local_folder", {"path"}, [](std::string) -> Status { return ok(); });
  r.add("clean_batches", {"batches"}, [](std::optional<std::vector<FakeCleanupOptions>> batches) {
    return Json(batches ? batches->size() : 0);
  });
  r.add("reveal_sucai_material", {"materialId"}, [](std::string) {});
  // Keys are inserted out of alphabetical order on purpose for the check: std::map sorts them, and
  // the expected text lists customPresetDir, draftOutputDir, thirdPartyApis.
  r.add("load_client_settings", []() -> Result<std::map<std::string, std::string>> {
    std::map<std::string, std::string> m;
    m["molan.thirdPartyApis"] = "[]";
    m["molan.customPresetDir"] = "/p";
    m["molan.draftOutputDir"] = "";
    return m;
  });
  r.add("load_auth_session", []() { return FakeSession{"t", 9, true}; });
  // The int conversions make the flags print as 1 and 0; a bool would be formatted as true or
  // false.
  r.add("clear_cache", {"options"}, [](std::optional<FakeCleanupOptions> o) {
    const FakeCleanupOptions v = o.value_or(FakeCleanupOptions{});
    return fmt::format("{}{}{}", int(v.update_packages), int(v.preset_temp_files), int(v.backups));
  });
  // The name list covers only decoded parameters. The state handle is recognized by its type and
  // takes no name, so "input" belongs to the second parameter.
  r.add("update_agent_api_context", {"input"}, [](const AgentContextHandle& state, FakeContextInput input) -> Result<Json> {
    // The context is reached only through this lock, which lives until the function returns, so
    // the write below happens under it. A failed lock is passed on as the command's rejection.
    auto locked = state->lock("AI 剪辑本地 API 状态锁定失败。");
    if (!locked) return fail(locked.error());
    (*locked)->draft_output_dir = input.draft_output_dir;
    return Json{{"dir", input.draft_output_dir},
                {"urls", input.api_base_urls},
                {"settings", input.video_editing_settings},
                {"note", input.note ? Json(*input.note) : Json()}};
  });
  // Takes the handle by value where the update command takes a const reference; injection must
  // accept both forms and lead to the same shared context.
  r.add("get_agent_api_context", [](AgentContextHandle state) -> Result<Json> {
    auto locked = state->lock("AI 剪辑本地 API 状态锁定失败。");
    if (!locked) return fail(locked.error());
    return Json{{"dir", (*locked)->draft_output_dir}};
  });
  r.add("pack_template_folder", {"input"}, [](FakePackInput input) { return input.presetDir; });
  r.add("save_local_ai_preset_index", {"index"}, [](Json index) { return index; });
  r.add("scan_builtin_presets", [](AppHandle& app) {
    return app.resource_dir ? app.resource_dir->string() : std::string("none");
  });
  // The injected parameter sits between two decoded ones, so names and parameters do not line up
  // by index. "customDir" must still reach the third parameter; counting the handle would shift
  // it.
  r.add("install_builtin_preset", {"folderName", "customDir"},
        [](std::string folder, const AppHandle&, std::optional<std::string> custom) {
          return folder + "|" + optional_text(custom);
        });
  // The exception has to be caught by the bridge and become a rejection with the bare text "lane
  // boom", as lane commands have no message template.
  r.add("lane_throws", []() -> std::string { throw std::runtime_error("lane boom"); });
  // The second argument is the message for a task that died by exception, with {} replaced by the
  // exception's text: "throw" ends as the template followed by boom. A failure returned with
  // fail() skips the template and reaches the caller unchanged.
  r.add_async("install_ai_runtime", "运行环境安装任务中断：{}", {"downloadUrl", "sha256"},
              [](AppHandle&, std::string url, std::optional<std::string>) -> Result<Json> {
                if (url == "throw") throw std::runtime_error("boom");
                if (url == "fail") return fail("下载失败：404");
                return Json{{"url", url}};
              });
  // An int is not a std::exception and has no text to insert, so the template is filled with
  // "unknown failure" instead.
  r.add_async("get_ffmpeg_runtime_status", "检查 FFmpeg 组件失败：{}", []() -> Json { throw 42; });
  r.add_async("start_sucai_material_drag", "读取拖动素材任务失败：{}", {"materialId"},
              [](CallingWindow& window, std::string id) -> Result<std::string> {
                std::string seen;
                // The step writes to a local through a reference, so it must have finished by the
                // time run_on_gui returns; the value is read right after.
                auto stepped = window.run_on_gui([&] { seen = "dragged " + id; });
                if (!stepped) return fail(stepped.error());
                return seen;
              });
}

class FakeWindow : public CallingWindow {
 public:
  // Runs the step at once on the calling thread, which makes the drag command testable without a
  // GUI loop.
  Status run_on_gui(std::function<void()> step) override {
    step();
    return ok();
  }
};

// Members are destroyed in reverse order, so the dispatcher goes first, before the runtime, the
// handle and the registry it was given. Keep dispatcher_ last when adding members.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    register_fakes(registry_);
    app_.resource_dir = std::filesystem::path("/res");
    context_ = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
    // Built last, and held in an optional for that reason: the context must exist before it is
    // copied into the injected state. With an empty state, get_agent_api_context would be
    // rejected.
    dispatcher_.emplace(registry_, runtime_, InjectedState{&app_, context_});
  }

  // Parses the argument text, hands it to the dispatcher with a fresh FakeWindow and returns the
  // answer. The check is EXPECT because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns an Answer.
  Answer call(std::string_view name, std::string_view args_json) {
    auto args = parse_json(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    return dispatcher_->call(name, std::move(*args), std::make_shared<FakeWindow>());
  }

  CommandRegistry registry_;
  AppHandle app_;
  AgentContextHandle context_;
  TaskRuntime runtime_;
  std::optional<Dispatcher> dispatcher_;
};

struct CallCase {
  const char* name;
  const char* command;
  const char* args;
  bool resolved;
  const char* text;  // compact JSON when resolved, the message when rejected
};

// Rows cover a rule and its neighbours. Names match exactly, so another case or a trailing blank
// is an unknown command. Arguments are decoded in order and the first failure ends the call: an
// empty object for save_client_setting names only key, not value. A missing key and a null are
// different errors for required text, but the same thing for an optional. An argument list that is
// no object, such as ["a"], counts as having no keys.
const std::vector<CallCase> kCallCases = {
    {"MisCasedName", "Analyze_draft_template", R"({"slug":"a"})", false, "Command Analyze_draft_template not found"},
    {"BlankSuffixedName", "analyze_draft_template ", R"({"slug":"a"})", false,
     "Command analyze_draft_template  not found"},
    {"UnknownName", "no_such_command", "{}", false, "Command no_such_command not found"},
    {"EmptyObjectNamesMissingKey", "analyze_draft_template", "{}", false,
     "invalid args `slug` for command `analyze_draft_template`: command analyze_draft_template missing "
     "required key slug"},
    {"NullForRequiredText", "analyze_draft_template", R"({"slug":null})", false,
     "invalid args `slug` for command `analyze_draft_template`: invalid type: null, expected a string"},
    {"ArgumentsNotAnObject", "analyze_draft_template", R"(["a"])", false,
     "invalid args `slug` for command `analyze_draft_template`: command analyze_draft_template missing "
     "required key slug"},
    {"OperationFailureText", "analyze_draft_template", R"({"slug":"missing"})", false, "未找到模板。"},
    {"TextResultsInObject", "analyze_draft_template", R"({"slug":"a","extra":1})", true, R"({"slug":"a"})"},
    {"OnlyFirstMissingKeyNamed", "save_client_setting", "{}", false,
     "invalid args `key` for command `save_client_setting`: command save_client_setting missing required key key"},
    {"SecondKeyMissing", "save_client_setting", R"({"key":"k"})", false,
     "invalid args `value` for command `save_client_setting`: command save_client_setting missing required key "
     "value"},
    {"TextForBoolean", "save_client_setting", R"({"key":"k","value":"v","onlyIfMissing":"yes"})", false,
     "invalid args `onlyIfMissing` for command `save_client_setting`: invalid type: string \"yes\", expected a "
     "boolean"},
    {"TextResultIsJsonString", "save_client_setting", R"({"key":"k","value":"v\"q"})", true,
     R"("k=v\"q absent")"},
    {"OptionalNullEqualsAbsent", "save_client_setting", R"({"key":"k","value":"v","onlyIfMissing":null})", true,
     R"("k=v absent")"},
    {"OptionalPresent", "save_client_setting", R"({"key":"k","value":"v","onlyIfMissing":true})", true,
     R"("k=v only")"},
    {"ClearWithEmptyObject", "clear_auth_session_echo", "{}", true, R"("absent")"},
    {"ClearWithNullExpectedToken", "clear_auth_session_echo", R"({"expectedToken":null})", true, R"("absent")"},
    {"ClearWithExpectedToken", "clear_auth_session_echo", R"({"expectedToken":"t"})", true, R"("\"t\"")"},
    {"NothingAnswersNull", "clear_auth_session", "{}", true, "null"},
    {"StatusFailureRejects", "clear_auth_session", R"({"expectedToken":"boom"})", false,
     "登录状态正在保存，请稍后重试退出。"},
    {"SucceedingOpenAnswersNull", "open_local_folder", R"({"path":"/tmp"})", true, "null"},
    {"VoidOperationAnswersNull", "reveal_sucai_material", R"({"materialId":"m"})", true, "null"},
    {"NegativeLimitRefused", "list_recent_workbench_tasks", R"({"limit":-1})", false,
     "invalid args `limit` for command `list_recent_workbench_tasks`: invalid value: integer `-1`, expected u64"},
    {"FractionalLimitRefused", "list_recent_workbench_tasks", R"({"limit":1.5})", false,
     "invalid args `limit` for command `list_recent_workbench_tasks`: invalid type: floating point `1.5`, "
     "expected u64"},
    {"UnknownExtraKeyIgnored", "list_recent_workbench_tasks", R"({"limit":3,"page":9})", true, "[7,7,7]"},
    {"SignedLimitTakesNegative", "list_sucai_embedding_items", R"({"limit":-5})", true, "-5"},
    {"SignedLimitOutOfRange", "list_sucai_embedding_items", R"({"limit":9223372036854775808})", false,
     "invalid args `limit` for command `list_sucai_embedding_items`: invalid value: integer "
     "`9223372036854775808`, expected i64"},
    {"NumbersAndTextArrays", "update_sucai_material",
     R"({"materialId":"m","summary":"s","keywords":["a","b"],"qualityScore":3})", true,
     R"({"id":"m","keywords":["a","b"],"score":3.0})"},
    {"ArrayElementOfWrongKind", "update_sucai_material", R"({"materialId":"m","summary":"s","keywords":["a",1]})",
     false, "invalid args `keywords` for command `update_sucai_material`: invalid type: integer `1`, expected a string"},
    {"MapResultSortedKeys", "load_client_settings", "{}", true,
     R"({"molan.customPresetDir":"/p","molan.draftOutputDir":"","molan.thirdPartyApis":"[]"})"},
    {"RecordResultInDeclarationOrder", "load_auth_session", "{}", true,
     R"({"token":"t","expires_at":9,"migrated":true})"},
    {"RecordAbsentTakesDefaults", "clear_cache", "{}", true, R"("110")"},
    {"RecordNullTakesDefaults", "clear_cache", R"({"options":null})", true, R"("110")"},
    {"RecordMissingFieldsDefault", "clear_cache", R"({"options":{"backups":true,"other":"x"}})", true,
     R"("111")"},
    {"RecordFieldOfWrongKind", "clear_cache", R"({"options":{"backups":"yes"}})", false,
     "invalid args `options` for command `clear_cache`: invalid type: string \"yes\", expected a boolean"},
    {"RecordArrayFormInFieldOrder", "clear_cache", R"({"options":[false]})", true, R"("010")"},
    {"RecordArrayFormFull", "clear_cache", R"({"options":[false,false,true]})", true, R"("001")"},
    {"RecordArrayFormTooLong", "clear_cache", R"({"options":[false,false,true,true]})", false,
     "invalid args `options` for command `clear_cache`: invalid length 4, expected struct FakeCleanupOptions with "
     "3 elements"},
    {"RecordOfWrongKind", "clear_cache", R"({"options":"all"})", false,
     "invalid args `options` for command `clear_cache`: invalid type: string \"all\", expected struct "
     "FakeCleanupOptions"},
    {"RecordArrayFormRefused", "update_agent_api_context", R"({"input":["d"]})", false,
     "invalid args `input` for command `update_agent_api_context`: invalid type: sequence, expected struct "
     "FakeContextInput"},
    {"RecordNullFieldRefused", "update_agent_api_context", R"({"input":{"api_base_urls":null}})", false,
     "invalid args `input` for command `update_agent_api_context`: invalid type: null, expected a sequence"},
    {"RecordAnyFieldTakesNull", "update_agent_api_context",
     R"({"input":{"draft_output_dir":"d","video_editing_settings":null,"note":null}})", true,
     R"({"dir":"d","note":null,"settings":null,"urls":[]})"},
    {"RequiredRecordMissing", "update_agent_api_context", "{}", false,
     "invalid args `input` for command `update_agent_api_context`: command update_agent_api_context missing "
     "required key input"},
    {"RecordRequiredField", "pack_template_folder", R"({"input":{}})", false,
     "invalid args `input` for command `pack_template_folder`: missing field `presetDir`"},
    {"RecordCamelCaseField", "pack_template_folder", R"({"input":{"presetDir":"/x"}})", true, R"("/x")"},
    {"AnyJsonTakenAsIs", "save_local_ai_preset_index", R"({"index":{"b":[1,2.5],"a":null}})", true,
     R"({"a":null,"b":[1,2.5]})"},
    {"AnyJsonNullIsAValue", "save_local_ai_preset_index", R"({"index":null})", true, "null"},
    {"AppHandleInjected", "scan_builtin_presets", "{}", true, R"("/res")"},
    {"InjectedTakesNoKey", "install_builtin_preset", R"({"folderName":"f","customDir":"c"})", true,
     R"("f|\"c\"")"},
    {"AsyncResult", "install_ai_runtime", R"({"downloadUrl":"u"})", true, R"({"url":"u"})"},
    {"AsyncDecodingFailure", "install_ai_runtime", R"({"downloadUrl":5})", false,
     "invalid args `downloadUrl` for command `install_ai_runtime`: invalid type: integer `5`, expected a string"},
    {"AsyncOperationFailure", "install_ai_runtime", R"({"downloadUrl":"fail"})", false, "下载失败：404"},
    {"AsyncDeadTaskOwnText", "install_ai_runtime", R"({"downloadUrl":"throw"})", false, "运行环境安装任务中断：boom"},
    {"AsyncDeadTaskNonStandardThrow", "get_ffmpeg_runtime_status", "{}", false,
     "检查 FFmpeg 组件失败：unknown failure"},
    {"LaneExceptionRejects", "lane_throws", "{}", false, "lane boom"},
    {"CallingWindowInjected", "start_sucai_material_drag", R"({"materialId":"m1"})", true, R"("dragged m1")"},
};

// gtest finds this overload through the namespace of CallCase and uses it to show a failing
// parameter as its command and arguments.
void PrintTo(const CallCase& c, std::ostream* os);
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.command << ' ' << c.args; }

// Combines the shared fixture with gtest's parameter interface. TestWithParam would not do, since
// it brings in its own ::testing::Test base beside the one from BridgeTest.
class BridgeCallTest : public BridgeTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(BridgeCallTest, AnswersAsTheTableSays) {
  const CallCase& c = GetParam();
  const Answer answer = call(c.command, c.args);
  EXPECT_EQ(answer.resolved, c.resolved);
  // An answer carries either JSON or a message, and the flag says which one to read. The left side
  // is chosen by the actual outcome, so a call that went the wrong way still prints what it said.
  EXPECT_EQ(answer.resolved ? answer.json : answer.message, c.text);
}

// The row's name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Calls, BridgeCallTest, ::testing::ValuesIn(kCallCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct KeyCase {
  const char* name;
  const char* command;
  const char* args;
  const char* refusal;  // empty: the call reaches its command
};

// Test builds refuse keys a command does not read, down through records and sequences of them;
// free-form JSON keeps whatever keys it carries.
TEST_F(BridgeTest, RefusesArgumentKeysTheCommandDoesNotRead) {
  // The reported key is a full path: a wrong field in a record reads input.draftOutputDir, and one
  // in the second element of a list reads batches[1].backup. Elements in array form have positions
  // instead of keys, so there is nothing to compare.
  const std::vector<KeyCase> cases = {
      {"KnownKeys", "save_client_setting", R"({"key":"k","value":"v","onlyIfMissing":true})", ""},
      {"OptionalKeyLeftOut", "save_client_setting", R"({"key":"k","value":"v"})", ""},
      {"MisspeltTopLevelKey", "save_client_setting", R"({"key":"k","value":"v","onlyifmissing":true})",
       "Unknown argument onlyifmissing for save_client_setting"},
      {"SnakeCaseForCamelCase", "clear_auth_session", R"({"expected_token":"t"})",
       "Unknown argument expected_token for clear_auth_session"},
      {"NoArgumentsCommand", "load_client_settings", R"({"extra":1})",
       "Unknown argument extra for load_client_settings"},
      {"RecordFieldMisspelt", "update_agent_api_context", R"({"input":{"draftOutputDir":"d"}})",
       "Unknown argument input.draftOutputDir for update_agent_api_context"},
      {"FreeFormFieldKeepsItsKeys", "update_agent_api_context",
       R"({"input":{"video_editing_settings":{"anything":1}}})", ""},
      {"FreeFormArgumentKeepsItsKeys", "save_local_ai_preset_index", R"({"index":{"whatever":[{"x":1}]}})", ""},
      {"SequenceOfRecords", "clean_batches", R"({"batches":[{"backups":true},{"backup":true}]})",
       "Unknown argument batches[1].backup for clean_batches"},
      {"RecordInArrayFormIsNotWalked", "clear_cache", R"({"options":[true,false]})", ""},
      {"InjectedParameterTakesNoKey", "install_builtin_preset", R"({"folderName":"f","app":"x"})",
       "Unknown argument app for install_builtin_preset"},
  };
  // Switched on for this test alone; the call table has rows with extra keys that must resolve,
  // and they run on a dispatcher where it was never set.
  dispatcher_->refuse_unknown_arguments(true);
  for (const auto& c : cases) {
    const Answer answer = call(c.command, c.args);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(answer.resolved) << c.name << ": " << answer.message;
    } else {
      EXPECT_FALSE(answer.resolved) << c.name;
      EXPECT_EQ(answer.message, c.refusal) << c.name;
    }
  }
  // Release builds keep reading only the keys they know.
  dispatcher_->refuse_unknown_arguments(false);
  // The same arguments that were refused in the table above; the misspelt key is now passed over
  // and its optional parameter stays absent.
  EXPECT_TRUE(call("save_client_setting", R"({"key":"k","value":"v","onlyifmissing":true})").resolved);
}

TEST_F(BridgeTest, WritesEveryCommandsKeysWithTheirShapes) {
  // The listing gives each command an object from argument key to shape: "value" for a single
  // value, "any" for free-form JSON, a nested object for a record, and a one-element array for a
  // sequence of whatever it holds.
  const Json keys = command_keys_json(registry_);
  EXPECT_EQ(keys.at("load_client_settings"), Json::object());
  // The outer parentheses keep the commas inside the braces from being read as extra macro
  // arguments.
  EXPECT_EQ(keys.at("save_client_setting"),
            (Json{{"key", "value"}, {"value", "value"}, {"onlyIfMissing", "value"}}));
  EXPECT_EQ(keys.at("install_builtin_preset"), (Json{{"folderName", "value"}, {"customDir", "value"}}));
  // One shape serves two commands: bare for clear_cache, and wrapped in an array for
  // clean_batches. Being optional leaves no mark in the listing.
  const Json record = {{"update_packages", "value"}, {"preset_temp_files", "value"}, {"backups", "value"}};
  EXPECT_EQ(keys.at("clear_cache"), (Json{{"options", record}}));
  EXPECT_EQ(keys.at("clean_batches"), (Json{{"batches", Json::array({record})}}));
  EXPECT_EQ(keys.at("update_agent_api_context").at("input"),
            (Json{{"draft_output_dir", "value"},
                  {"api_base_urls", Json::array({"value"})},
                  {"video_editing_settings", "any"},
                  {"note", "value"}}));
  // Equal sizes prove that no command is left out, including those that take no arguments and are
  // listed with an empty object.
  EXPECT_EQ(keys.size(), registry_.size());
}

TEST_F(BridgeTest, BytesPayloadFailsOnFirstDecodedArgument) {
  // With a bytes body there are no keys to look up, so the first decoded parameter fails whatever
  // its type.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"analyze_draft_template",
       "invalid args `slug` for command `analyze_draft_template`: command analyze_draft_template expected a value "
       "for key slug but the IPC call used a bytes payload"},
      // The application handle is injected, so the first decoded argument is named.
      {"install_builtin_preset",
       "invalid args `folderName` for command `install_builtin_preset`: command install_builtin_preset expected a "
       "value for key folderName but the IPC call used a bytes payload"},
      // Optional arguments fail too.
      {"clear_auth_session",
       "invalid args `expectedToken` for command `clear_auth_session`: command clear_auth_session expected a value "
       "for key expectedToken but the IPC call used a bytes payload"},
  };
  for (const auto& [command, text] : cases) {
    const Answer answer = dispatcher_->call(command, BytesBody{"raw"});
    EXPECT_FALSE(answer.resolved) << command;
    EXPECT_EQ(answer.message, text);
  }
  // A command without arguments never looks at the body.
  EXPECT_TRUE(dispatcher_->call("load_auth_session", BytesBody{"raw"}).resolved);
}

TEST_F(BridgeTest, PageReceivesAnswersAndRejectionsInItsEnvelope) {
  EXPECT_EQ(page_envelope(call("analyze_draft_template", R"({"slug":null})")),
            R"({"ok":false,"error":"invalid args `slug` for command `analyze_draft_template`: invalid type: null, )"
            R"(expected a string"})");
  // The message is plain text and must be escaped on its way into the envelope: its quotes gain
  // backslashes and the line break becomes \n, since a raw one would make the JSON invalid.
  EXPECT_EQ(page_envelope(Answer::reject("未找到\"模板\"。\n第二行")), R"({"ok":false,"error":"未找到\"模板\"。\n第二行"})");
  EXPECT_EQ(page_envelope(call("clear_auth_session", "{}")), R"({"ok":true,"value":null})");
  // A resolved answer already holds JSON text, so it is placed in the envelope as it is. Quoting
  // it again would hand the page a string instead of an object.
  EXPECT_EQ(page_envelope(Answer::resolve(R"({"a":[1,"b"]})")), R"({"ok":true,"value":{"a":[1,"b"]}})");
  EXPECT_EQ(page_envelope(Answer::reject(command_not_found("nope"))), R"({"ok":false,"error":"Command nope not found"})");
}

TEST_F(BridgeTest, UnknownNameIsLeftToTheTransport) {
  bool replied = false;
  // Unlike call, which turns an unknown name into a "not found" rejection, dispatch returns false
  // and leaves the callback alone. The caller then owes the reply; if the callback ran as well,
  // the page would be answered twice.
  EXPECT_FALSE(dispatcher_->dispatch("Analyze_draft_template", Json::object(), nullptr, [&](Answer) { replied = true; }));
  EXPECT_FALSE(replied);
}

// The order of the three calls matters: the first read shows that an untouched context answers
// with an empty dir, and the last that a write by one command is seen by another.
TEST_F(BridgeTest, SharedContextIsInjectedFromTheFirstCall) {
  EXPECT_EQ(call("get_agent_api_context", "{}").json, R"({"dir":""})");
  EXPECT_TRUE(call("update_agent_api_context", R"({"input":{"draft_output_dir":"/d"}})").resolved);
  EXPECT_EQ(call("get_agent_api_context", "{}").json, R"({"dir":"/d"})");
}

TEST_F(BridgeTest, MissingInjectedValuesNameTheArgument) {
  // An empty InjectedState has neither handle nor context, and the calls below pass no window.
  // Building the dispatcher still works; the lack is reported only when a command asks for the
  // value.
  Dispatcher bare(registry_, runtime_, InjectedState{});
  const Answer no_context = bare.call("get_agent_api_context", Json::object());
  EXPECT_EQ(no_context.message,
            "invalid args `state` for command `get_agent_api_context`: command get_agent_api_context needs the state "
            "but none is available");
  EXPECT_EQ(bare.call("scan_builtin_presets", Json::object()).message,
            "invalid args `app` for command `scan_builtin_presets`: command scan_builtin_presets needs the app but "
            "none is available");
  // The decoded argument is supplied, so the missing window is the only thing left that can fail.
  EXPECT_EQ(bare.call("start_sucai_material_drag", Json{{"materialId", "m"}}).message,
            "invalid args `window` for command `start_sucai_material_drag`: command start_sucai_material_drag needs "
            "the window but none is available");
}

// Injected parameters need no entry in a name list, so this command is registered without one. The
// flag set by its job is declared before both pools and so outlives them, which matters because a
// job may still be running near the end.
TEST(BridgeInjection, HandlePortsReachCommandsByParameterType) {
  CommandRegistry r;
  std::atomic<bool> job_ran{false};
  // The event goes out before the asset scope is asked, so a call that ends in a refusal has still
  // emitted its event; the count further down relies on this.
  r.add("start_sucai_thumbnails", [&](BlockingPool& workers, PageEventSink& pages, AppHandle& app) -> Status {
    pages.emit("sucai-thumbnails", OrderedJson{{"status", "running"}});
    workers.spawn([&job_ran] { job_ran = true; });
    if (!app.asset_scope) return ok();
    return app.asset_scope->allow_file("/library/clip.mp4");
  });

  TaskRuntime runtime;
  // A pool apart from runtime.pool, so that the worker counts show which of the two received the
  // job.
  BlockingPool handle_workers;
  AppHandle app;
  auto pages = std::make_shared<testing::RecordingPageEvents>();
  auto scope = std::make_shared<testing::RecordingAssetScope>();
  app.page_events = pages;
  app.asset_scope = scope;
  app.workers = &handle_workers;
  Dispatcher dispatcher(r, runtime, InjectedState{&app, nullptr});
  EXPECT_TRUE(dispatcher.call("start_sucai_thumbnails", Json::object()).resolved);
  ASSERT_EQ(pages->events().size(), 1u);
  EXPECT_EQ(pages->events()[0].name, "sucai-thumbnails");
  EXPECT_EQ(pages->events()[0].payload, R"({"status":"running"})");
  EXPECT_EQ(scope->files(), std::vector<std::filesystem::path>{"/library/clip.mp4"});
  EXPECT_EQ(handle_workers.worker_count(), 1u) << "the job goes to the handle's workers";

  // The port's failure is the command's answer.
  scope->fail_with("scope refused");
  // The event count rises to two here, although the command is rejected.
  EXPECT_EQ(dispatcher.call("start_sucai_thumbnails", Json::object()).message, "scope refused");

  // A handle without ports: events are dropped and work goes to the dispatcher's own pool.
  AppHandle bare_app;
  Dispatcher bare(r, runtime, InjectedState{&bare_app, nullptr});
  EXPECT_TRUE(bare.call("start_sucai_thumbnails", Json::object()).resolved);
  // One event from the first call and one from the refused call; the handle without ports added
  // none.
  EXPECT_EQ(pages->events().size(), 2u);
  EXPECT_GE(runtime.pool.worker_count(), 1u);
}

TEST(CommandRegistry, RefusesTheSameNameTwice) {
  CommandRegistry r;
  r.add("get_cache_dir", [] { return std::string("x"); });
  // The second add must throw and leave the first entry in place: the size stays 1 and the name is
  // still found. Silent replacement would let one subsystem take over another's command.
  EXPECT_THROW(r.add("get_cache_dir", [] { return std::string("y"); }), std::logic_error);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_NE(r.find("get_cache_dir"), nullptr);
  EXPECT_EQ(r.find("get_cache_dir "), nullptr);
}

// A gate that a test opens; waiting on it has a generous bound so that a fault fails the
// test instead of hanging it.
class Gate {
 public:
  // The flag stays set once opened, so a waiter that comes later passes at once and a notification
  // sent before anybody waits is not lost.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups and is read under the mutex. On timeout the
    // result is the flag's value, so false means the gate was never opened.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts arrivals and lets callers wait until a number of them is reached.
class Meeting {
 public:
  void arrive() {
    std::lock_guard lock(mutex_);
    ++count_;
    // Wakes everyone, because waiters may be waiting for different counts; waking just one could
    // pick a thread whose number is not reached yet.
    cv_.notify_all();
  }
  bool wait_for_count(int n) {
    std::unique_lock lock(mutex_);
    // The count only grows, so the test is "at least n" and a waiter arriving late still succeeds.
    // Code that reuses a Meeting has to wait for the running total, not for a fresh count.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// The download keeps the lane busy while five more lane calls queue behind it and two asynchronous
// calls are sent. The pair must finish before the gate opens, and the five must start only
// afterwards, in the order sent.
TEST(BridgeConcurrency, AsyncCommandsRunTogetherWhileLaneCommandsStaySerial) {
  Gate release_download;
  Meeting async_met;
  Meeting download_started;
  std::atomic<int> lane_running{0};
  std::atomic<int> lane_overlap{0};
  std::mutex order_mutex;
  std::vector<std::string> lane_order;

  auto lane_enter = [&](std::string name) {
    // fetch_add returns the value before the increment, so anything but 0 means another lane
    // command was still between its enter and its matching fetch_sub. The overlap is counted
    // rather than checked here, and the test reads the total at the end.
    if (lane_running.fetch_add(1) != 0) lane_overlap.fetch_add(1);
    std::lock_guard lock(order_mutex);
    lane_order.push_back(std::move(name));
  };

  CommandRegistry r;
  r.add("download_and_open_update", {"url"}, [&](std::string url) -> Result<std::string> {
    lane_enter("download");
    download_started.arrive();
    // Holds the lane's thread until the test opens the gate. The result is kept so that
    // lane_running is lowered on both paths before the function returns.
    const bool released = release_download.wait();
    lane_running.fetch_sub(1);
    if (!released) return fail("gate never opened");
    return url;
  });
  r.add("get_agent_api_context", {"n"}, [&](std::uint64_t n) {
    lane_enter(fmt::format("get{}", n));
    lane_running.fetch_sub(1);
    return n;
  });
  // Each async call waits until both have started: only concurrent runs can both finish.
  const auto meet = [&]() -> Result<bool> {
    async_met.arrive();
    // If the two calls ran one after the other, the first would wait for a second arrival that
    // cannot come and would fail after the bound.
    if (!async_met.wait_for_count(2)) return fail("the other asynchronous command never ran alongside");
    return true;
  };
  r.add_async("install_ai_runtime", "运行环境安装任务中断：{}", meet);
  r.add_async("search_sucai_materials", "素材搜索任务中断：{}", meet);

  TaskRuntime runtime;
  Dispatcher dispatcher(r, runtime, InjectedState{});
  // Both vectors get their full size up front. Callbacks on different threads then write to
  // separate elements, and nothing may resize the vectors while calls are under way. Meeting holds
  // a mutex and cannot be moved, so growing its vector would not compile.
  std::vector<std::pair<std::string, Answer>> answers(8);
  std::vector<Meeting> answered(answers.size());
  const auto send = [&](std::size_t slot, std::string_view name, Json args) {
    // slot and name are copied into the callback because it can run after send has returned, when
    // the parameter and the text behind the view may be gone.
    dispatcher.invoke(name, std::move(args), nullptr, [&, slot, name = std::string(name)](Answer a) {
      // The answer is stored before arrive is called. The mutex inside Meeting then makes it
      // visible to the test thread that waits on the same slot; in the other order the test could
      // read an empty answer.
      answers[slot] = {name, std::move(a)};
      answered[slot].arrive();
    });
  };

  send(0, "download_and_open_update", Json{{"url", "u"}});
  // Makes sure the download already occupies the lane before anything else is sent; otherwise the
  // later check of lane_order could look at it too early and find it empty.
  ASSERT_TRUE(download_started.wait_for_count(1));
  for (std::size_t i = 1; i <= 5; ++i) send(i, "get_agent_api_context", Json{{"n", i}});
  send(6, "install_ai_runtime", Json::object());
  send(7, "search_sucai_materials", Json::object());

  // The asynchronous pair finishes while the download still holds the lane.
  ASSERT_TRUE(answered[6].wait_for_count(1));
  ASSERT_TRUE(answered[7].wait_for_count(1));
  EXPECT_EQ(answers[6].second.json, "true");
  EXPECT_EQ(answers[7].second.json, "true");
  {
    std::lock_guard lock(order_mutex);
    // Only the download has entered, although five lane calls were sent before the asynchronous
    // pair that has already finished: they are queued, not merely slow.
    EXPECT_EQ(lane_order, std::vector<std::string>{"download"});
  }

  release_download.open();
  for (std::size_t i = 0; i <= 5; ++i) ASSERT_TRUE(answered[i].wait_for_count(1));
  EXPECT_EQ(answers[0].second.json, R"("u")");
  EXPECT_EQ(lane_overlap.load(), 0);
  // Read without the mutex, since all six lane calls have answered and nobody appends any more.
  // The order must be the order of sending, which also rules out a lane that is serial but
  // shuffles its jobs.
  EXPECT_EQ(lane_order, (std::vector<std::string>{"download", "get1", "get2", "get3", "get4", "get5"}));
}

// Every job blocks until the gate opens, so six can only have started if six threads exist. A pool
// that queued the sixth behind a busy worker would never reach the count.
TEST(BlockingPool, StartsAWorkerForEachJobThatWouldOtherwiseWait) {
  // The gate and the counter are declared outside the inner block so that they outlive the pool,
  // whose destructor joins workers that still use them.
  Gate release;
  Meeting started;
  {
    BlockingPool pool;
    for (int i = 0; i < 6; ++i) {
      pool.spawn([&] {
        started.arrive();
        release.wait();
      });
    }
    EXPECT_TRUE(started.wait_for_count(6));
    EXPECT_EQ(pool.worker_count(), 6u);
    // Must come before the block ends: the join would otherwise sit until the waits in the jobs
    // run out.
    release.open();
  }  // joins
}

// Waits (boundedly) until `check` holds; a fault fails the test instead of hanging it.
template <class Check>
bool eventually(Check check) {
  // Uses the steady clock, so a change of the system time cannot shorten or stretch the bound. The
  // condition is checked before the deadline, so one that already holds passes without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(BlockingPool, ReusesAnIdleWorkerForTheNextJob) {
  BlockingPool pool;
  Meeting done;
  for (int i = 0; i < 5; ++i) {
    pool.spawn([&] { done.arrive(); });
    // The counter is never reset, so job i is finished when the total reaches i + 1. That alone is
    // not enough to go on: arrive runs inside the job, before its worker is idle again.
    ASSERT_TRUE(done.wait_for_count(i + 1));
    // Once the worker waits again, the next job must go to it rather than to a new thread.
    ASSERT_TRUE(eventually([&] { return pool.idle_count() == 1; }));
    EXPECT_EQ(pool.worker_count(), 1u) << "job " << i;
  }
}

TEST(BlockingPool, ReleasesWorkersLeftIdleAndStartsNewOnesLater) {
  // The second argument sets the idle time to 20 milliseconds, short enough for the test to see
  // workers leave.
  BlockingPool pool(512, std::chrono::milliseconds(20));
  Gate release;
  Meeting started;
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      started.arrive();
      release.wait();
    });
  }
  ASSERT_TRUE(started.wait_for_count(4));
  EXPECT_EQ(pool.worker_count(), 4u);
  release.open();
  // Polled, not checked once, because each worker leaves in its own time after its job ends and
  // the idle period runs out.
  EXPECT_TRUE(eventually([&] { return pool.worker_count() == 0; }));
  Meeting done;
  // With no worker left, the job can run only if the pool starts a new thread, so this shows that
  // shrinking to zero does not end the pool.
  pool.spawn([&] { done.arrive(); });
  EXPECT_TRUE(done.wait_for_count(1));
}

TEST(CommandLane, DrainsPostedJobsBeforeStopping) {
  // Declared outside the block, so it outlives the lane. It needs no mutex: only lane jobs write
  // to it, one at a time, and the test reads it after the lane has been destroyed.
  std::vector<int> seen;
  {
    CommandLane lane;
    // The number is copied into each job, as the loop variable has changed or is gone by the time
    // the job runs.
    for (int i = 0; i < 100; ++i) lane.post([&seen, i] { seen.push_back(i); });
    // The throwing job adds nothing to the list; the job posted after it shows that the lane went
    // on.
    lane.post([] { throw std::runtime_error("does not stop the lane"); });
    lane.post([&seen] { seen.push_back(100); });
  }
  // The jobs 0 to 99 and the one after the exception make 101 entries. ASSERT stops the test on a
  // shorter list, which the loop below would otherwise read past its end.
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace kanvo::bridge
