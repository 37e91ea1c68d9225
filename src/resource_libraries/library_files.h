// What the music and the packaging library share: the index file's read and write pipeline
// (one description per library), the copy of preset folders, the draft file of a preset and
// the small readers of draft values. The two modules expose these under their own names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent_api/agent_context_file.h"
#include "base/atomic_file.h"
#include "base/file_aside.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/result.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "bridge/bridge_args.h"

namespace kanvo::resource_libraries {

inline constexpr std::uint64_t kIndexSchemaVersion = 3;

inline constexpr std::string_view kNotAPresetText = "所选目录不是有效的剪映组合预设。";

// Whole seconds since the epoch, 0 before it.
inline std::uint64_t now_seconds() { return current_unix_time().seconds; }

// The texts of one library's folder copy. `copy_file` takes the system's error text, or, with
// `copy_file_names_paths`, the source, the target and then the error text.
struct CopyMessages {
  std::string_view create_target;
  std::string_view list_source;
  std::string_view read_entry;
  std::string_view copy_file;
  bool copy_file_names_paths = false;
};

// Copies the folder's content into `target` (created with its parents), links followed, hidden
// names included, files of the same name replaced, permission bits kept. A target inside the
// source, a folder reached twice (a link loop) or a tree deeper than the bound ends the copy
// with the listing message. What was copied before a failure stays.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target,
                const CopyMessages& messages);

// The draft file of a preset folder: the first regular file (a link to one counts) of
// preset_draft/draft_content.json, preset_draft/template-2.tmp, preset_draft/template.tmp.
std::optional<std::filesystem::path> source_draft_path(const std::filesystem::path& preset_dir);

// The draft file read whole as UTF-8 and parsed (within the JSON depth limit); `read_message`
// and `parse_message` receive the cause.
Result<Json> read_preset_draft(const std::filesystem::path& draft_file, std::string_view read_message,
                               std::string_view parse_message);

// "<prefix>" and the first 24 lowercase hexadecimal digits of the SHA-256 of the folder's
// display path.
std::string user_package_id(std::string_view prefix, const std::filesystem::path& folder);

// A material's `duration` (microseconds) in whole milliseconds, when it is an integer of 0 or
// more; else 0.
std::uint64_t duration_ms_of(const Json& material);

// A text member, or empty when it is missing or of another kind.
std::string text_member(const Json& object, std::string_view key);

// The folder's last path component as text when it is valid UTF-8.
std::optional<std::string> folder_name_text(const std::filesystem::path& folder);

// Removes whatever is at `path` (a link as a link, a folder with its content); nothing there is
// no failure.
std::error_code remove_tree(const std::filesystem::path& path);

// The repository's resources: the last place the built-in packages are looked for, so that a
// run from the build tree finds them.
std::filesystem::path development_resource_dir();

// The first folder of R/resources/<group>/<name> and R/<group>/<name> (R the application's
// resource folder), else <development>/resources/<group>/<name>, which need not exist.
std::filesystem::path builtin_source_dir(const AppHandle& app, const std::filesystem::path& development_dir,
                                         std::string_view group, std::string_view name);

// Copies `source` to `target` only when `target` is no folder yet, through the hidden staging
// folder ".<name>.copying" beside it (one left by an interrupted run is removed first), so a
// copy cut short never stands as a partial target. `message` takes the cause of a failed
// clean-up or rename.
Status install_builtin_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                            Status (*copy)(const std::filesystem::path&, const std::filesystem::path&),
                            std::string_view message);

// ---- The index pipeline, written once over a description of the library ----

template <class Index>
struct IndexDescription {
  std::filesystem::path (*index_path)();
  Status (*ensure_dirs)();
  // Member of `paths` in agent-context.json that names the index file.
  std::string_view agent_key;
  std::string_view serialise_message;
  std::string_view write_message;
  // The stable order that every write gives the index.
  void (*sort)(Index&);
  OrderedJson (*to_json)(const Index&);
  // When set: the same text as to_pretty(to_json(index)), written without the JSON tree
  // (large libraries).
  std::string (*to_text)(const Index&) = nullptr;
};

// The index of a text: valid UTF-8, one JSON object with no key twice in any object, every
// present field of its exact type. Nothing for anything else.
template <class Index>
std::optional<Index> parse_index_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto value = parse_json(text, JsonDuplicates::Refuse);
  if (!value) return std::nullopt;
  auto index = bridge::ArgCodec<Index>::decode(*value);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// The file's text when it is a regular file that can be read.
std::optional<std::string> index_file_text(const std::filesystem::path& path);

// Remembers that the file as it stands now (device, inode, size, change time) reads as an
// index, so the write that follows a read need not parse it again to know it is no rubbish.
void remember_readable_index(const std::filesystem::path& path);
bool known_readable_index(const std::filesystem::path& path);

template <class Index>
Index read_index(const IndexDescription<Index>& library) {
  const std::filesystem::path path = library.index_path();
  if (auto text = index_file_text(path)) {
    if (auto index = parse_index_text<Index>(*text)) {
      remember_readable_index(path);
      return std::move(*index);
    }
  }
  return Index{};
}

// Keeps an existing index that does not read as one beside itself before it is replaced.
Status keep_unreadable_index_aside(const std::filesystem::path& path, bool (*readable)(std::string_view),
                                   std::string_view message);

template <class Index>
bool index_text_readable(std::string_view text) {
  return parse_index_text<Index>(text).has_value();
}

template <class Index>
Status write_index(const IndexDescription<Index>& library, Index& index) {
  if (auto made = library.ensure_dirs(); !made) return made;
  index.schema_version = kIndexSchemaVersion;
  index.updated_at = now_seconds();
  library.sort(index);
  const std::filesystem::path path = library.index_path();
  OrderedJson document;
  std::string text;
  try {
    if (library.to_text != nullptr) {
      text = library.to_text(index);
      text.push_back('\n');
    } else {
      document = library.to_json(index);
    }
  } catch (const std::exception& e) {
    return fail(fmt::format(fmt::runtime(library.serialise_message), e.what()));
  }
  if (auto kept = keep_unreadable_index_aside(path, &index_text_readable<Index>, library.write_message); !kept) {
    return kept;
  }
  if (library.to_text != nullptr) {
    AtomicWriteOptions options;
    options.messages = AtomicWriteMessages::all(library.write_message);
    if (auto written = atomic_write_file(path, text, options); !written) return written;
  } else {
    PrettyJsonOptions options;
    options.create_folders = false;
    options.messages.serialise = library.serialise_message;
    options.messages.write = AtomicWriteMessages::all(library.write_message);
    if (auto written = atomic_write_pretty_json(path, document, options); !written) return written;
  }
  remember_readable_index(path);
  return agent_api::set_agent_context_index_path(library.agent_key, path);
}

}  // namespace kanvo::resource_libraries
