// Runs the outside Python core (the draft engine and the core runner) as child processes and
// turns their exit status and JSON answer into an answer or one message; also reports where
// the core and the portable interpreter were found.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace kanvo::engine_bridge {

struct DraftEngineRequest {
  std::filesystem::path plan_path;
  std::filesystem::path draft_output_dir;
  std::optional<std::filesystem::path> resource_root;
  std::optional<std::filesystem::path> template_manifest;
  bool legacy_plan = false;
  bool overwrite = false;
};

struct AssemblerRequest {
  std::string mode;
  std::filesystem::path plan_path;
  std::filesystem::path template_config_file;
  std::filesystem::path template_dir;
  std::filesystem::path draft_output_dir;
  std::filesystem::path base_draft_dir;
};

// Arguments after the interpreter, exactly as the child receives them.
std::vector<std::string> draft_engine_args(const std::filesystem::path& core_dir,
                                           const DraftEngineRequest& request);
std::vector<std::string> assembler_args(const std::filesystem::path& core_dir,
                                        const AssemblerRequest& request);

// The engine's answer. An exit status 0 succeeds even when the output was not JSON: the answer
// is then the fallback object {ok: false, stdout, stderr}, which callers treat as a failure.
Result<Json> run_draft_engine(const AppHandle* app, DraftEngineRequest request);
Result<Json> run_assembler(const AppHandle* app, AssemblerRequest request);

enum class CoreProgram { DraftEngine, CoreRunner };

// An answer that is a JSON object whose `ok` is false (the fallback for output that was not
// JSON included) becomes a failure: the text of a failed exit (`message`, else `error`, else
// the program's default text), then a line feed and the answer's trimmed `stderr` if any.
Result<Json> require_successful_answer(Result<Json> outcome, CoreProgram program);

// That failure text for any answer taken as failed (a non-object answer gives the default).
std::string failed_answer_text(const Json& answer, CoreProgram program);

// Diagnostic snapshot of the core folder candidates and the portable interpreter.
Json core_status(const AppHandle* app);

// A path as text with every "\\?\" removed (not only a leading one).
std::string core_display_path(const std::filesystem::path& path);

}  // namespace kanvo::engine_bridge
