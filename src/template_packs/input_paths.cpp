/*
 * Cleans path text, makes a time-based suffix and writes JSON files for the template-pack
 * commands; the functions share no state.
 */
#include "template_packs/input_paths.h"

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::template_packs {

std::string clean_quoted_path(std::string_view text) { return std::string(trim_matches(trim_unicode(text), '"')); }

std::string normalize_input_path(std::optional<std::string_view> text) {
  if (!text) return {};
  // The order matters: "'a'" becomes a, but '"a"' keeps its double quotes, because they are not at
  // the ends when they are trimmed.
  return std::string(trim_matches(trim_matches(trim_unicode(*text), '"'), '\''));
}

std::string now_task_suffix() {
  const uint128 micros = current_unix_time().micros;
  // The loop below would give an empty text for zero.
  if (micros == 0) return "0";
  std::string digits;
  // Remainders come lowest digit first, so each goes to the front: 120 grows as 0, 20, 120.
  for (uint128 rest = micros; rest != 0; rest /= 10) digits.insert(digits.begin(), static_cast<char>('0' + rest % 10));
  return digits;
}

Status write_json_pretty(const std::filesystem::path& path, const Json& value) {
  PrettyJsonOptions options;
  options.messages.create_folder = "创建目录失败：{}";
  options.messages.serialise = "生成 JSON 失败：{}";
  options.messages.write = AtomicWriteMessages::all("写入 JSON 失败：{}");
  return atomic_write_pretty_json(path, value, options);
}

}  // namespace kanvo::template_packs
