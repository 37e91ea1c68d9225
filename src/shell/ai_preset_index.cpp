// The AI-preset index locations, reader, agent index and writer; see ai_preset_index.h.
#include "shell/ai_preset_index.h"

#include <set>
#include <string>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_aside.h"
#include "base/helpers.h"
#include "base/paths.h"

namespace kanvo::shell {

namespace {

// The agent entry's fields and what a preset without the key gets.
struct AgentField {
  std::string_view key;
  enum class Missing { Null, DefaultCategory, Unspecified } missing;
};

// The table fixes the shape of an agent entry: a listed key appears in the result even if the
// preset lacks it, and an unlisted key is dropped. A new field needs only a row here, while a new
// Missing value also needs a case in agent_entry, or its key is left out.
constexpr AgentField kAgentFields[] = {
    {"ai_editing_ready", AgentField::Missing::Null},  {"category_ids", AgentField::Missing::DefaultCategory},
    {"cover_path", AgentField::Missing::Null},        {"duration_ms", AgentField::Missing::Null},
    {"name", AgentField::Missing::Null},              {"orientation", AgentField::Missing::Null},
    {"preset_id", AgentField::Missing::Null},         {"preset_path", AgentField::Missing::Null},
    {"preview_path", AgentField::Missing::Null},      {"slot_count", AgentField::Missing::Null},
    {"slot_max_chars", AgentField::Missing::Null},    {"style_level", AgentField::Missing::Null},
    {"subtitle_position", AgentField::Missing::Unspecified},
    {"subtitle_style_type", AgentField::Missing::Unspecified},
    {"tags", AgentField::Missing::Null},
};

// Walks the table, not the preset. For {"preset_id": "a", "x": 1} the entry has 15 keys: preset_id
// "a", category_ids ["default"], the two subtitle fields "unspecified", the other eleven null, and
// no x.
Json agent_entry(const Json& preset) {
  Json entry = Json::object();
  for (const AgentField& field : kAgentFields) {
    const std::string key(field.key);
    if (const Json* value = json_get(preset, field.key)) {
      entry[key] = *value;
      continue;
    }
    switch (field.missing) {
      case AgentField::Missing::Null:
        entry[key] = nullptr;
        break;
      case AgentField::Missing::DefaultCategory:
        entry[key] = Json::array({"default"});
        break;
      case AgentField::Missing::Unspecified:
        entry[key] = "unspecified";
        break;
    }
  }
  return entry;
}

}  // namespace

std::filesystem::path ai_preset_data_dir() { return app_data_dir() / "ai-presets"; }

std::filesystem::path local_ai_preset_index_path() { return ai_preset_data_dir() / "index.json"; }

std::filesystem::path local_ai_preset_agent_index_path() { return ai_preset_data_dir() / "ai-preset-index.json"; }

// The empty object hides why nothing was read, so the writer asks json_file_value itself when it
// must know whether the bytes on disk parse.
Json read_local_ai_preset_index() {
  auto value = json_file_value(local_ai_preset_index_path());
  return value ? std::move(*value) : Json::object();
}

Json build_ai_preset_agent_index(const Json& index) {
  // Ascending byte order: the list then reads the same on every run and in every file.
  std::set<std::string> enabled;
  if (const Json* ids = json_arr(index, "enabled_preset_ids")) {
    for (const Json& id : *ids) {
      // The set merges duplicates and ids that are not text are skipped: ["b", "a", "b", 3]
      // becomes ["a", "b"].
      if (id.is_string()) enabled.insert(id.get<std::string>());
    }
  }
  Json presets = Json::array();
  // Presets keep the order of the library, unlike the sorted ids. An enabled id without a matching
  // preset still stays in enabled_preset_ids.
  if (const Json* listed = json_arr(index, "presets"); listed != nullptr && !enabled.empty()) {
    for (const Json& preset : *listed) {
      const auto id = json_str(preset, "preset_id");
      if (!id || !enabled.contains(std::string(*id))) continue;
      presets.push_back(agent_entry(preset));
    }
  }
  Json out = Json::object();
  out["enabled_preset_ids"] = Json(enabled);
  out["kind"] = "ai_preset_index";
  out["presets"] = std::move(presets);
  out["schema_version"] = 2;
  return out;
}

Status write_local_ai_preset_index(const Json& index) {
  // The reader answers {} for bytes that are not JSON, and the page saves and pushes whatever it
  // read, so without this a hand edit or a newer format would be lost at the next start.
  const std::filesystem::path path = local_ai_preset_index_path();
  // A missing file fails this test too, so the first save also passes through keep_file_aside and
  // goes on only if that reports success.
  if (!json_file_value(path)) {
    if (auto kept = keep_file_aside(path, "写入 AI 重点预设索引失败：{}"); !kept) return kept;
  }

  PrettyJsonOptions full;
  full.messages.create_folder = "创建 AI 重点预设目录失败：{}";
  full.messages.serialise = "生成 AI 重点预设索引失败：{}";
  full.messages.write = AtomicWriteMessages::all("写入 AI 重点预设索引失败：{}");
  // The full index goes first because the agent index is derived from it. If the second write
  // fails, the next successful save rebuilds the agent file from the whole index.
  if (auto written = atomic_write_pretty_json(path, index, full); !written) return written;

  PrettyJsonOptions agent;
  // Both files share one folder, which the write above already needed.
  agent.create_folders = false;
  agent.messages.serialise = "生成 AI 字幕预设轻量索引失败：{}";
  agent.messages.write = AtomicWriteMessages::all("写入 AI 字幕预设轻量索引失败：{}");
  if (auto written = atomic_write_pretty_json(local_ai_preset_agent_index_path(), build_ai_preset_agent_index(index),
                                              agent);
      !written) {
    return written;
  }

  std::error_code ignored;
  // The error_code overload reports failure without throwing, so a leftover that cannot be removed
  // does not turn two finished writes into an error.
  std::filesystem::remove(ai_preset_data_dir() / "subtitle-preset-index.json", ignored);
  return ok();
}

}  // namespace kanvo::shell
