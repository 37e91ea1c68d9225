// The draft engine and the core runner: fixed command lines through `python -c`, the answer
// read as one JSON value from standard output, failures turned into one message.
#include "engine_bridge/python_core.h"

#include <functional>
#include <system_error>
#include <utility>

#include "engine_bridge/runtime_paths.h"
#include "platform/executable.h"
#include "platform/process.h"
#include "base/text.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace kanvo::engine_bridge {
namespace {

// Builds a Python command line for one of two core programs, runs it as a child process and turns
// its output into a JSON answer or an error text. Both programs share one path: the argument
// builder is handed to a common runner, which finds the core folder, starts the interpreter, trims
// both output streams and parses standard output. A failed exit becomes an error there, but an
// answer saying ok is false after exit status 0 comes back as a value and needs
// require_successful_answer to become a failure. The status report starts no process.
constexpr const char* kDraftEngineScript =
    "import sys; core_dir = sys.argv[1]; sys.path.insert(0, core_dir); "
    "sys.argv = ['kanvo_draft_engine', *sys.argv[2:]]; "
    "from kanvo_draft_engine.runner import main; raise SystemExit(main())";
// Under -c, sys.argv[1] is the core folder, so slicing from 2 leaves the program's own options
// behind a new program name. The folder must be on sys.path before the import below it can find
// the package. SystemExit carries main's return value into the exit status, where None or 0 means
// success.
constexpr const char* kCoreRunnerScript =
    "import sys; core_dir = sys.argv[1]; sys.path.insert(0, core_dir); "
    "sys.argv = ['kanvo_core', *sys.argv[2:]]; "
    "from kanvo_core.runner import main; raise SystemExit(main())";

// start_failure is a format string with one {} for the error text, so a new entry must keep that
// placeholder; default_failure is used as plain text.
struct ProgramTexts {
  const char* start_failure;
  const char* default_failure;
};

constexpr ProgramTexts kDraftEngineTexts{"启动新草稿引擎失败：{}", "新草稿引擎生成失败。"};
constexpr ProgramTexts kCoreRunnerTexts{"启动内部 Python 核心失败：{}", "内部 Python 核心生成失败。"};

// Output as text: lossy UTF-8, trimmed in place (answers may be very large).
std::string trimmed_text(std::string bytes) {
  // Valid UTF-8 is moved rather than converted, which spares large answers a second copy.
  std::string text = is_valid_utf8(bytes) ? std::move(bytes) : utf8_lossy(bytes);
  const std::string_view trimmed = trim_unicode(text);
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  // The tail is cut before the head, while start still counts from the old beginning. For two
  // spaces, {} and a line feed, start is 2 and the trimmed size is 2: resize(4) drops the line
  // feed and erase(0, 2) leaves {}.
  text.resize(start + trimmed.size());
  text.erase(0, start);
  return text;
}

// `message`, or `error` only when there is no `message` at all; a blank or non-text value
// gives the default.
std::string failure_message(const Json& answer, const char* default_message) {
  const Json* member = nullptr;
  if (answer.is_object()) {
    // A message member that is blank or not a string still hides error: the search ends here and
    // the default text is used.
    if (auto it = answer.find("message"); it != answer.end()) {
      member = &*it;
    } else if (auto err = answer.find("error"); err != answer.end()) {
      member = &*err;
    }
  }
  if (member != nullptr && member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    if (!trim_unicode(text).empty()) return text;
  }
  return default_message;
}

Result<Json> run_core_program(const AppHandle* app, const ProgramTexts& texts, bool with_ffmpeg,
                              const std::function<std::vector<std::string>(const fs::path&)>& build_args) {
  const fs::path core_dir = resolve_core_dir(app);
  // Checked before the launch so that a missing folder is reported with its path instead of as a
  // Python import error.
  if (!exists_following_links(core_dir)) {
    return fail_fmt("找不到墨岚内部 Python 核心目录：{}", path_text(core_dir));
  }
  platform::ProcessRequest process;
  process.program = python_command();
  process.args = build_args(core_dir);
  // Makes the child write UTF-8 whatever the locale is, which the text check and the JSON parsing
  // below count on.
  process.added_env = {{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}};
  if (with_ffmpeg) {
    // A missing ffmpeg does not stop the run; the variable is just not added.
    if (auto ffmpeg = find_ffmpeg_tool("ffmpeg")) process.added_env.emplace_back("KANVO_FFMPEG", ffmpeg->string());
  }

  auto outcome = platform::run_process(process);
  // There is no exit status or output on this path. fmt::runtime is needed because the format
  // string is not known at compile time.
  if (!outcome) return fail(fmt::format(fmt::runtime(texts.start_failure), outcome.error().text));

  std::string out = trimmed_text(std::move(outcome->stdout_bytes));
  std::string err = trimmed_text(std::move(outcome->stderr_bytes));
  Json answer;
  if (auto parsed = parse_json(out)) {
    answer = std::move(*parsed);
  } else {
    // Output that does not parse is kept for diagnosis. err is copied, not moved, because a failed
    // exit still appends it below.
    answer = Json::object({{"ok", false}, {"stdout", std::move(out)}, {"stderr", err}});
  }
  if (outcome->succeeded()) return answer;

  std::string message = failure_message(answer, texts.default_failure);
  // The outer trim removes the line feed left at the end when err is empty.
  return fail(std::string(trim_unicode(fmt::format("{}\n{}", message, err))));
}

}  // namespace

std::vector<std::string> draft_engine_args(const fs::path& core_dir, const DraftEngineRequest& request) {
  std::vector<std::string> args{"-c",     kDraftEngineScript,  core_dir.string(),
                                "create", "--plan",            request.plan_path.string(),
                                "--draft-output-dir",          request.draft_output_dir.string()};
  // An absent optional adds neither its flag nor an empty value.
  if (request.resource_root) {
    args.emplace_back("--resource-root");
    args.push_back(request.resource_root->string());
  }
  if (request.template_manifest) {
    args.emplace_back("--template-manifest");
    args.push_back(request.template_manifest->string());
  }
  if (request.legacy_plan) args.emplace_back("--legacy-plan");
  if (request.overwrite) args.emplace_back("--overwrite");
  return args;
}

std::vector<std::string> assembler_args(const fs::path& core_dir, const AssemblerRequest& request) {
  return {"-c",
          kCoreRunnerScript,
          core_dir.string(),
          "--mode",
          request.mode,
          "--plan",
          request.plan_path.string(),
          "--template-config",
          request.template_config_file.string(),
          "--template-dir",
          request.template_dir.string(),
          "--draft-output-dir",
          request.draft_output_dir.string(),
          "--base-draft-dir",
          request.base_draft_dir.string()};
}

Result<Json> require_successful_answer(Result<Json> outcome, CoreProgram program) {
  if (!outcome) return outcome;
  const Json& answer = *outcome;
  // Just an object whose ok reads as false is turned into a failure; arrays, plain values and
  // objects without ok pass through unchanged.
  if (!answer.is_object() || json_bool(answer, "ok") != std::optional<bool>(false)) return outcome;
  return fail(failed_answer_text(answer, program));
}

std::string failed_answer_text(const Json& answer, CoreProgram program) {
  const ProgramTexts& texts = program == CoreProgram::DraftEngine ? kDraftEngineTexts : kCoreRunnerTexts;
  std::string message = failure_message(answer, texts.default_failure);
  // The fallback object for unparsed output has neither message nor error, so it yields the
  // default text followed by its stderr.
  if (auto err = json_str(answer, "stderr")) {
    const std::string_view trimmed = trim_unicode(*err);
    if (!trimmed.empty()) message = fmt::format("{}\n{}", message, trimmed);
  }
  return message;
}

Result<Json> run_draft_engine(const AppHandle* app, DraftEngineRequest request) {
  // Capturing request by reference is sound because the runner calls the builder before it
  // returns.
  return run_core_program(app, kDraftEngineTexts, true,
                          [&](const fs::path& core) { return draft_engine_args(core, request); });
}

Result<Json> run_assembler(const AppHandle* app, AssemblerRequest request) {
  return run_core_program(app, kCoreRunnerTexts, false,
                          [&](const fs::path& core) { return assembler_args(core, request); });
}

std::string core_display_path(const fs::path& path) {
  std::string text = path_text(path);
  static constexpr std::string_view kVerbatim = "\\\\?\\";
  // The search resumes where the text was removed, so two prefixes in a row both go. Each pass
  // drops four characters, which guarantees an end.
  for (auto pos = text.find(kVerbatim); pos != std::string::npos; pos = text.find(kVerbatim, pos)) {
    text.erase(pos, kVerbatim.size());
  }
  return text;
}

Json core_status(const AppHandle* app) {
  auto bundled = bundled_core_dir(app);
  fs::path dev = dev_source_dir();
  fs::path resolved = resolve_core_dir(app);
  fs::path runtime = portable_runtime_dir();
  auto runtime_python = find_portable_python();

  auto optional_text = [](const std::optional<fs::path>& p) -> Json {
    return p ? Json(core_display_path(*p)) : Json(nullptr);
  };
  // mode tells whether a bundled folder was found; it is not derived from resolved_dir, so compare
  // both when they seem to disagree.
  return Json::object({
      {"resource_name", "kanvo-python-core"},
      {"resolved_dir", core_display_path(resolved)},
      {"resolved_dir_exists", exists_following_links(resolved)},
      {"bundled_dir", optional_text(bundled)},
      {"dev_source_dir", core_display_path(dev)},
      {"dev_source_dir_exists", exists_following_links(dev)},
      {"runtime_dir", core_display_path(runtime)},
      {"runtime_dir_exists", exists_following_links(runtime)},
      {"runtime_python", optional_text(runtime_python)},
      {"runtime_python_installed", runtime_python.has_value()},
      {"arch", std::string(platform::build_arch())},
      {"mode", bundled ? "bundled" : "dev_source"},
  });
}

}  // namespace kanvo::engine_bridge
