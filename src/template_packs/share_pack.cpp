/*
 * Turns a preset folder into a light share archive in which referenced pictures and videos are
 * replaced by small JPEG stills. prepare_share_upload_zip drives it: the preset is copied without
 * its "Resources", the references are collected from the original draft, and
 * rewrite_light_resources fills a new "Resources" and returns pairs of old reference and still
 * name. Those pairs then steer the rewriting of the copy's text files, through a ReplacementIndex
 * for JSON and plain text replacement otherwise. Zipping comes last, once names and files agree.
 */
#include "template_packs/share_pack.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/hashing.h"
#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "platform/process.h"
#include "template_packs/input_paths.h"
#include "template_packs/pack_tree.h"
#include "template_packs/template_pack.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kResourcesSlash = "Resources/";
constexpr std::size_t kStillNameAttempts = 32;
// The longer side 480 pixels, the other proportional and even; one argument, no shell.
constexpr std::string_view kStillScale = "scale=if(gt(iw\\,ih)\\,480\\,-2):if(gt(iw\\,ih)\\,-2\\,480)";

// The text behind the last dot of the name, ASCII-lowercased; empty when there is no dot.
std::string extension_of(std::string_view path_text) {
  // Only the part after the last slash counts, so "a.b/clip" has no extension, while "b/Clip.MP4"
  // gives "mp4" and ".png" gives "png".
  const std::size_t slash = path_text.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path_text : path_text.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_lower(name.substr(dot + 1));
}

bool is_video_extension(std::string_view ext) {
  return ext == "mp4" || ext == "mov" || ext == "m4v" || ext == "avi" || ext == "mkv" || ext == "webm";
}

bool is_picture_extension(std::string_view ext) {
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp" || ext == "gif" || ext == "tif" ||
         ext == "tiff" || ext == "webp";
}

bool is_share_skipped_name(std::string_view name) {
  // Leaves out "Resources" in any ASCII case and at every depth, files of that name too;
  // rewrite_light_resources builds a new one in the copy.
  return is_pack_skipped_name(name) || ascii_lower(name) == "resources";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t start = 0;
  // The search resumes behind the piece just replaced, so inserted text is not scanned again:
  // "aaa" with "aa" to "b" gives "ba". As `from` is not empty, `start` is still 0 afterwards only
  // if nothing matched.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string with_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The first pair, in list order, whose "Resources/" + reference occurs in a text. Each
// occurrence of "Resources/" is tried against the reference lengths present, one hash lookup
// each, instead of trying every pair on every string.
class ReplacementIndex {
 public:
  // The keys are views into `pairs`, so the list has to outlive the index and stay unchanged.
  // try_emplace keeps the earliest position of a repeated reference. An empty reference is left
  // out because it would match at every "Resources/".
  explicit ReplacementIndex(const std::vector<StillReplacement>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].reference.empty()) continue;
      first_.try_emplace(pairs[i].reference, i);
      lengths_.push_back(pairs[i].reference.size());
    }
    std::sort(lengths_.begin(), lengths_.end());
    lengths_.erase(std::unique(lengths_.begin(), lengths_.end()), lengths_.end());
  }

  std::optional<std::size_t> first_match(std::string_view text) const {
    std::optional<std::size_t> best;
    for (std::size_t at = text.find(kResourcesSlash); at != std::string_view::npos;
         at = text.find(kResourcesSlash, at + 1)) {
      const std::string_view rest = text.substr(at + kResourcesSlash.size());
      for (const std::size_t length : lengths_) {
        // Lengths ascend, so the first that is too long ends the round: with lengths 5 and 9 and 7
        // bytes left, only the 5-byte prefix is looked up.
        if (length > rest.size()) break;
        const auto it = first_.find(rest.substr(0, length));
        if (it != first_.end() && (!best || it->second < *best)) best = it->second;
      }
    }
    return best;
  }

 private:
  std::unordered_map<std::string_view, std::size_t> first_;
  std::vector<std::size_t> lengths_;
};

// `index` has to be built from the same `pairs`, since its matches are positions in that list.
// Keys are left alone and containers keep their size, so the iterators on the stack stay valid
// while values are replaced.
bool rewrite_with_index(Json& value, const std::vector<StillReplacement>& pairs, const ReplacementIndex& index) {
  bool changed = false;
  std::string slashed;
  auto visit_string = [&](Json& v) {
    const std::string& text = v.get_ref<const std::string&>();
    std::string_view view = text;
    if (text.find('\\') != std::string::npos) {
      slashed = text;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      view = slashed;
    }
    if (const auto match = index.first_match(view)) {
      // The whole string is replaced, not just the matched part: "C:\p\Resources\a.mp4" becomes
      // "Resources/" plus the still's name. `match` is a position, so nothing here still reads the
      // string being overwritten.
      v = std::string(kResourcesSlash) + pairs[*match].still_name;
      changed = true;
    }
  };
  struct Frame {
    Json::iterator next;
    Json::iterator end;
  };
  std::vector<Frame> stack;
  auto visit = [&](Json& v) {
    if (v.is_string()) {
      visit_string(v);
    } else if ((v.is_array() || v.is_object()) && !v.empty()) {
      stack.push_back({v.begin(), v.end()});
    }
  };
  visit(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    // Taken and advanced before the visit, which may push a frame and leave `top` dangling.
    Json& child = *top.next;
    ++top.next;
    visit(child);
  }
  return changed;
}

std::string rewrite_failure_pattern(const fs::path& file) {
  // Braces in the path are escaped so that the closing "{}" stays the only placeholder when the
  // message is formatted later.
  return "改写预设资源引用失败：" + escape_format_braces(display_path(file)) + "，{}";
}

Status rewrite_file(const fs::path& file, const std::vector<StillReplacement>& pairs, const ReplacementIndex& index) {
  auto text = read_regular_file(file);
  // A file that cannot be read or is not UTF-8 counts as done and stays as it is.
  if (!text || !is_valid_utf8(*text)) return ok();
  const std::string pattern = rewrite_failure_pattern(file);
  if (extension_of(file.native()) == "json") {
    // Valid JSON is written back only if a string changed. A ".json" file that does not parse
    // falls through to the plain text pass.
    if (auto parsed = parse_json(*text)) {
      if (!rewrite_with_index(*parsed, pairs, index)) return ok();
      PrettyJsonOptions options;
      options.create_folders = false;
      options.messages.serialise = "生成 JSON 失败：{}";
      options.messages.write = AtomicWriteMessages::all(pattern);
      return atomic_write_pretty_json(file, *parsed, options);
    }
  }
  std::string rewritten = *text;
  // Unlike the JSON pass, this swaps just the matched text, so "D:/p/Resources/a.png" keeps its
  // "D:/p/". Matching is by exact case, and the second call covers paths written with backslashes
  // throughout.
  for (const StillReplacement& pair : pairs) {
    replace_all(rewritten, std::string(kResourcesSlash) + pair.reference, std::string(kResourcesSlash) + pair.still_name);
    replace_all(rewritten, with_backslashes(std::string(kResourcesSlash) + pair.reference),
                with_backslashes(std::string(kResourcesSlash) + pair.still_name));
  }
  if (rewritten == *text) return ok();
  AtomicWriteOptions options;
  options.messages = AtomicWriteMessages::all(pattern);
  return atomic_write_file(file, rewritten, options);
}

bool is_rewritten_kind(const fs::path& file) {
  const std::string ext = extension_of(file.native());
  return ext == "json" || ext == "txt" || ext == "xml" || ext == "plist";
}

// The last line of ffmpeg's complaint, or the generic text when it said nothing.
std::string last_error_line(std::string_view stderr_bytes) {
  // Trailing line ends go first, or the last line would come out empty: "a\nb\r\n" yields "b".
  while (!stderr_bytes.empty() && (stderr_bytes.back() == '\n' || stderr_bytes.back() == '\r')) {
    stderr_bytes.remove_suffix(1);
  }
  const std::size_t newline = stderr_bytes.rfind('\n');
  const std::string_view line = newline == std::string_view::npos ? stderr_bytes : stderr_bytes.substr(newline + 1);
  return line.empty() ? std::string("FFmpeg 执行失败") : utf8_lossy(line);
}

Result<std::string> make_still(const std::optional<fs::path>& ffmpeg, const fs::path& source,
                               const fs::path& light_resources, const std::string& reference, bool video) {
  // Checked here and not where the tool is looked up, so a preset that needs no still is packed
  // even without FFmpeg.
  if (!ffmpeg) return fail("请先在素材库页面安装视频组件 FFmpeg，再上传预设。");
  auto name = choose_still_name(light_resources, reference);
  if (!name) return fail(name.error());
  const fs::path output = fs::absolute(light_resources / *name);
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  if (ec) return fail_fmt("创建轻量图片目录失败：{}", ec.message());

  // The scale filter fixes the longer side and lets "-2" work out the other as an even number:
  // 1920x1080 gives 480x270, 1080x1920 gives 270x480. A square takes the second branch, and
  // smaller pictures are enlarged.
  platform::ProcessRequest request;
  request.program = *ffmpeg;
  request.args = {"-y"};
  if (video) request.args.insert(request.args.end(), {"-ss", "0"});
  // Absolute paths: no name can be read as an option or a protocol.
  request.args.insert(request.args.end(), {"-i", fs::absolute(source).string(), "-frames:v", "1", "-vf",
                                           std::string(kStillScale), "-q:v", "5", output.string()});
  auto outcome = platform::run_process(request);
  if (!outcome) return fail_fmt("执行 FFmpeg 生成轻量图片失败：{}", outcome.error().text);
  if (!outcome->succeeded()) return fail_fmt("生成轻量图片失败：{}", last_error_line(outcome->stderr_bytes));
  return *name;
}

}  // namespace

Result<std::string> choose_still_name(const fs::path& light_resources, std::string_view reference) {
  const std::string stamp = now_task_suffix();
  // The counter changes the hash on each try. The first 32 hex digits plus ".jpg" make a flat name
  // without the reference's folders. symlink_status lets a dangling link count as taken. The name
  // is not reserved; the caller has to create the file.
  for (std::size_t n = 0; n < kStillNameAttempts; ++n) {
    std::string candidate = sha256_hex(std::string(reference) + stamp + std::to_string(n)).substr(0, 32) + ".jpg";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(light_resources / candidate, ec))) return candidate;
  }
  return fail("生成轻量资源文件名失败。");
}

bool is_video_file(const fs::path& path) { return is_video_extension(extension_of(path.native())); }
bool is_picture_file(const fs::path& path) { return is_picture_extension(extension_of(path.native())); }

Status copy_preset_tree(const fs::path& source, const fs::path& target, std::vector<fs::path> pass_over) {
  PackCopyRules rules;
  rules.skip = is_share_skipped_name;
  rules.clear_target = "清理临时上传目录失败：{}";
  rules.create_target = "创建临时上传目录失败：{}";
  rules.pass_over = std::move(pass_over);
  return copy_pack_tree(source, target, rules);
}

Result<std::vector<StillReplacement>> rewrite_light_resources(const fs::path& preset_dir, const fs::path& light_copy,
                                                              const ResourceRefs& references) {
  const std::optional<fs::path> ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg");
  const fs::path roots[] = {preset_dir / "Resources", pack_resource_root(preset_dir) / "Resources"};
  const fs::path light_resources = light_copy / "Resources";
  std::error_code ec;
  fs::create_directories(light_resources, ec);
  if (ec) return fail_fmt("创建轻量资源目录失败：{}", ec.message());

  std::vector<StillReplacement> replacements;
  for (const ResourceRef& ref : references.items()) {
    std::optional<fs::path> found;
    // Root order outranks spelling order: all spellings are tried in the preset's own folder
    // before the second root is searched.
    for (const fs::path& root : roots) {
      for (const std::string& spelling : ref.spellings) {
        if (is_file_following_links(root / spelling)) {
          found = root / spelling;
          break;
        }
      }
      if (found) break;
    }
    if (!found) continue;  // the editor's own files, which every receiver has
    // One spelling is enough: they differ only in ASCII case, which extension_of removes.
    const std::string ext = extension_of(ref.text);
    if (is_picture_extension(ext) || is_video_extension(ext)) {
      auto still = make_still(ffmpeg, *found, light_resources, ref.text, is_video_extension(ext));
      if (!still) return fail(still.error());
      // Every spelling the draft used, so none keeps naming a video the package lacks.
      for (const std::string& spelling : ref.spellings) replacements.push_back({spelling, *still});
      continue;
    }
    // Other files keep their path, under the first spelling, and their bytes, and get no
    // replacement. The reference must be relative and free of "..": a leading slash would make the
    // join drop `light_resources`.
    const fs::path target = light_resources / ref.text;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail_fmt("创建资源目录失败：{}", ec.message());
    if (auto copied = copy_file_content(*found, target); !copied) return fail_fmt("复制资源失败：{}", copied.error());
  }
  return replacements;
}

bool rewrite_json_resource_refs(Json& value, const std::vector<StillReplacement>& replacements) {
  const ReplacementIndex index(replacements);
  return rewrite_with_index(value, replacements, index);
}

Status rewrite_resource_refs_in_dir(const fs::path& folder, const std::vector<StillReplacement>& replacements) {
  const ReplacementIndex index(replacements);
  DescentGuard guard;
  return walk_pack_tree(folder, guard, {"读取预设目录失败：{}", "读取预设文件失败：{}"},
                        [&](const fs::path& path, PackEntryKind kind) -> Result<bool> {
                          // What lies under "Resources" is left as it is; only the files around it
                          // have their references rewritten.
                          if (kind == PackEntryKind::Folder) return ascii_lower(path.filename().native()) != "resources";
                          if (kind == PackEntryKind::File && is_rewritten_kind(path)) {
                            if (auto rewritten = rewrite_file(path, replacements, index); !rewritten) {
                              return fail(std::move(rewritten.error()));
                            }
                          }
                          return false;
                        });
}

Result<fs::path> prepare_share_upload_zip(const fs::path& path) {
  // A ready archive is handed back as it is, with no look at its contents.
  if (is_file_following_links(path) && ascii_lower(path.extension().native()) == ".zip") return path;
  if (!is_dir_following_links(path)) return fail("只支持上传预设文件夹或 zip 文件。");
  const fs::path draft_path = path / "preset_draft" / "draft_content.json";
  if (!is_file_following_links(draft_path)) return fail("预设文件夹中缺少 preset_draft/draft_content.json。");

  const std::string micros = now_task_suffix();
  const fs::path share = app_data_dir() / "presets" / "share_uploads";
  const fs::path work = share / ("share_light_" + micros);
  // A path ending in ".." or a root has no name of its own; ".." as the copy name would make
  // the copy's clean-up step remove the share folder.
  const std::optional<std::string> name = path_final_name(path);
  const std::string copy_name = name && !trim_unicode(*name).empty() ? *name : std::string("preset_share");
  const fs::path light = work / copy_name;
  // Lies beside the work folder and not in it, so it survives the clean-up below. Both names carry
  // the same stamp.
  const fs::path package = share / ("share_" + micros + ".zip");

  // Has to come before "Resources" is filled, because the copy clears its target first. Passing
  // over the share folder keeps earlier packages and this work folder out when the preset holds
  // the data folder.
  if (auto copied = copy_preset_tree(path, light, {share}); !copied) return fail(copied.error());
  auto text = read_regular_file(draft_path);
  if (!text) return fail_fmt("读取 draft_content.json 失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail("读取 draft_content.json 失败：stream did not contain valid UTF-8");
  auto draft = parse_json(*text);
  if (!draft) return fail_fmt("解析 draft_content.json 失败：{}", draft.error());
  ResourceRefs references;
  collect_resource_refs(*draft, kShareResourcesNeedle, references);
  // Only the references are needed from here, so the draft's values are released before the stills
  // are made.
  draft->clear();

  if (!references.empty()) {
    auto replacements = rewrite_light_resources(path, light, references);
    if (!replacements) return fail(replacements.error());
    if (!replacements->empty()) {
      if (auto rewritten = rewrite_resource_refs_in_dir(light, *replacements); !rewritten) return fail(rewritten.error());
    }
  }
  if (auto written = write_pack_zip(light, package); !written) return fail(written.error());
  std::error_code ec;
  // The package is complete by now, so a failure to remove the work folder is ignored.
  fs::remove_all(work, ec);
  return package;
}

}  // namespace kanvo::template_packs
