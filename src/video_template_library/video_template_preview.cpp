// Analysis data, enrichment and saving of a video-template task; see video_template_preview.h.
#include "video_template_library/video_template_preview.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "engine_bridge/python_core.h"
#include "shell/ai_preset_index.h"

namespace kanvo::video_template_library {

namespace fs = std::filesystem;

namespace {

// The save route accepts this name only, and tests it both on the path given and on the path its
// links lead to.
constexpr std::string_view kAnalysisFileName = "video_template_analysis.json";

RouteAnswer failure(int status, std::string message) {
  return {status, Json{{"ok", false}, {"error", std::move(message)}}};
}

// Null for a missing key and for a value that is not an object, so lookups can be chained without
// a type check at each step. The pointer allows changes in place.
Json* member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Gives a copy, because callers go on to change the same object and a view into it might not
// survive that.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  auto v = json_str(object, key);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// ---- media search ----

enum class MediaKind { None, Image, Video };

// Judged by the extension alone, ignoring ASCII case: "Cover.JPG" is an image, "notes.txt" is
// nothing. The size test drops an empty extension and a bare dot, so removing the leading dot
// always leaves at least one character.
MediaKind media_kind(const fs::path& name) {
  const std::string ext = name.extension().native();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return MediaKind::None;
  const std::string lowered = ascii_lower(std::string_view(ext).substr(1));
  for (const char* image : {"jpg", "jpeg", "png", "gif", "webp"}) {
    if (lowered == image) return MediaKind::Image;
  }
  for (const char* video : {"mp4", "mov", "webm"}) {
    if (lowered == video) return MediaKind::Video;
  }
  return MediaKind::None;
}

// The word may stand anywhere in the name and in any ASCII case, so "MyCover01.png" counts, and so
// does "discover.mp4".
bool keyword_name(const fs::path& name) {
  const std::string& raw = name.native();
  if (!is_valid_utf8(raw)) return false;
  const std::string lowered = ascii_lower(raw);
  for (const char* word : {"preview", "cover", "thumb", "poster"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// Collects the candidates for one kind of media in the order of the walk; a place once filled is
// not replaced. After b.png, cover.png and poster.png the result is cover.png, and b.png would be
// answered only if no keyword name had turned up.
struct MediaPlaces {
  std::optional<fs::path> keyword;
  std::optional<fs::path> first;
  void offer(const fs::path& path, bool is_keyword) {
    if (is_keyword && !keyword) keyword = path;
    else if (!first) first = path;
  }
  std::optional<std::string> result() const {
    if (keyword) return analysis_display_path(*keyword);
    if (first) return analysis_display_path(*first);
    return std::nullopt;
  }
};

using FolderId = std::pair<dev_t, ino_t>;

// Device and inode together identify a folder whatever path leads to it; the inode alone may
// repeat on another device. Because stat follows links, a link and its target get the same id.
std::optional<FolderId> folder_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// Declared ahead of its definition for `enrich_analysis`. `search_appended` decides whether
// presets added from the index have their media looked up at once.
void merge_candidates(Json& analysis, bool search_appended);

void enrich_preset_value(Json& preset) {
  if (!preset.is_object()) return;
  auto path = text_member(preset, "preset_path");
  if (!path) return;
  auto folder = path_from_text(trim_unicode(*path));
  if (!folder) return;
  const PreviewMedia media = find_preview_media_paths(*folder);
  // Only what was found is set, so an earlier detected path stays when the search comes back
  // empty.
  if (media.image) preset["detected_image_path"] = *media.image;
  if (media.video) preset["detected_video_path"] = *media.video;
}

// ---- saving ----

Json subtitle_plan(const Json& analysis, const Json& source, std::uint64_t updated_at) {
  // The analysis goes before `source`; when neither has the key, it is still written, as null.
  const auto pick = [&](std::string_view key) -> Json {
    if (const Json* v = json_get(analysis, key)) return *v;
    if (const Json* v = json_get(source, key)) return *v;
    return nullptr;
  };
  Json subtitles = Json::array();
  // An empty list in the analysis counts as given, so subtitles that were all deleted do not come
  // back from the generation plan.
  if (const Json* own = json_arr(analysis, "subtitles")) subtitles = *own;
  else if (const Json* planned = json_arr(source, "subtitles")) subtitles = *planned;
  // Looked up in `source` alone, which is the analysis itself when that has no generation plan.
  const Json* timeline = json_get(source, "line_timeline_file");
  return Json{{"favorite_selection", pick("favorite_selection")},
              {"kind", "subtitle_plan"},
              {"line_timeline_file", timeline ? *timeline : Json(nullptr)},
              {"schema_version", 1},
              {"source", "video_template_analysis"},
              {"subtitle_strategy", pick("subtitle_strategy")},
              {"subtitles", std::move(subtitles)},
              {"updated_at", updated_at}};
}

Json material_plan(const Json& analysis, const Json& source, std::uint64_t updated_at) {
  Json plan;
  // The order is the reverse of `subtitle_plan`: `source` is asked before the analysis. Other
  // members of the plan found are kept; the four set below are overwritten, and `items` is added
  // only when missing.
  if (const Json* planned = json_obj(source, "material_plan")) plan = *planned;
  else if (const Json* own = json_obj(analysis, "material_plan")) plan = *own;
  else plan = Json{{"items", Json::array()}};
  plan["schema_version"] = 1;
  plan["kind"] = "material_plan";
  plan["source"] = "video_template_analysis";
  plan["updated_at"] = updated_at;
  if (!plan.contains("items")) plan["items"] = Json::array();
  return plan;
}

fs::path sibling(const fs::path& file, std::string_view name) { return file.parent_path() / name; }

}  // namespace

std::optional<std::string> analysis_file_param(std::string_view query) {
  return kanvo::query_param(query, "analysis_file");
}

std::string analysis_display_path(const fs::path& path) { return engine_bridge::core_display_path(path); }

Result<LoadedAnalysis> load_enriched_analysis(std::string_view query) {
  auto file = analysis_file_param(query);
  if (!file) return fail("缺少 analysis_file 参数。");
  auto path = path_from_text(*file);
  if (!path) return fail("读取分析文件失败：file name contained an unexpected NUL byte");
  // Keys and the session are never read for a request, whatever name reaches them.
  if (is_secret_data_file(*path)) return fail(fmt::format("读取分析文件失败：{}", posix_io::errno_text(ENOENT)));
  auto text = read_regular_file(*path);
  if (!text) return fail(fmt::format("读取分析文件失败：{}", text.error()));
  // Checked before parsing, so bad bytes are reported as a read failure and not as a JSON error.
  if (!is_valid_utf8(*text)) return fail("读取分析文件失败：stream did not contain valid UTF-8");
  auto analysis = parse_json(*text);
  if (!analysis) return fail(fmt::format("解析分析 JSON 失败：{}", analysis.error()));
  // Changes the copy in memory only; the analysis file is not written back.
  enrich_analysis(*analysis);
  return LoadedAnalysis{analysis_display_path(*path), std::move(*analysis)};
}

RouteAnswer analysis_data_response(std::string_view query) {
  auto loaded = load_enriched_analysis(query);
  // A missing file is answered with 400 here, like the other load failures, while the save route
  // answers 404 for it.
  if (!loaded) return failure(400, std::move(loaded.error()));
  return {200, Json{{"ok", true}, {"analysis_file", std::move(loaded->display_file)},
                    {"analysis", std::move(loaded->analysis)}}};
}

void enrich_analysis(Json& analysis) {
  // The candidates appended here are searched with all the others just below.
  merge_candidates(analysis, false);
  if (Json* selection = member(analysis, "favorite_selection")) {
    if (Json* candidates = member(*selection, "candidates"); candidates && candidates->is_array()) {
      for (Json& candidate : *candidates) enrich_preview_media(candidate);
    }
    // The chosen preset is stored apart from the candidate list, so it needs a search of its own.
    if (Json* selected = member(*selection, "selected_for_03")) enrich_preview_media(*selected);
  }
  const auto template_dir = text_member(analysis, "template_dir");
  if (!template_dir) return;
  auto folder = path_from_text(trim_unicode(*template_dir));
  if (!folder) return;
  const PreviewMedia media = find_preview_media_paths(*folder);
  Json preview = Json::object();
  if (media.image) preview["detected_image_path"] = *media.image;
  if (media.video) preview["detected_video_path"] = *media.video;
  // The whole member is replaced, so an old image can't remain beside a new video. When nothing
  // was found, an existing preview is left as it was.
  if (!preview.empty()) analysis["template_preview"] = std::move(preview);
}

namespace {

// First drops candidates that the local index no longer lists or has not enabled, then appends the
// enabled presets that are not offered yet. With candidates A and B, an index of A, C and D, and A
// and C enabled, B goes, C is added and D stays out.
void merge_candidates(Json& analysis, bool search_appended) {
  Json* selection = member(analysis, "favorite_selection");
  Json* candidates = selection ? member(*selection, "candidates") : nullptr;
  if (candidates == nullptr || !candidates->is_array()) return;

  const Json index = shell::read_local_ai_preset_index();
  // An empty set means no restriction: a missing or empty list lets all presets of the index
  // through.
  std::set<std::string, std::less<>> enabled;
  if (const Json* ids = json_arr(index, "enabled_preset_ids")) {
    for (const Json& id : *ids) {
      if (id.is_string()) enabled.insert(id.get<std::string>());
    }
  }
  static const Json kNoPresets = Json::array();
  const Json* listed = json_arr(index, "presets");
  const Json& presets = listed ? *listed : kNoPresets;

  // Filtering against an index without presets would remove every candidate, so the list is then
  // left alone.
  if (!presets.empty()) {
    std::set<std::string, std::less<>> latest;
    for (const Json& preset : presets) {
      if (auto id = json_str(preset, "preset_id")) latest.emplace(*id);
    }
    Json kept = Json::array();
    for (Json& candidate : *candidates) {
      // A candidate without an id is looked up as empty text, so it is dropped unless the index
      // itself lists an empty id.
      const std::string id(json_str(candidate, "preset_id").value_or(""));
      if (latest.contains(id) && (enabled.empty() || enabled.contains(id))) kept.push_back(std::move(candidate));
    }
    *candidates = std::move(kept);
  }

  // Gathered after the filter and extended with each preset appended, so an id listed twice in the
  // index is added once.
  std::set<std::string, std::less<>> offered;
  for (const Json& candidate : *candidates) {
    if (auto id = json_str(candidate, "preset_id")) offered.emplace(*id);
  }
  for (const Json& preset : presets) {
    const auto id = json_str(preset, "preset_id");
    if (!id || id->empty()) continue;
    if (!enabled.empty() && !enabled.contains(*id)) continue;
    if (offered.contains(*id)) continue;
    Json copy = preset;
    if (copy.is_object()) {
      const auto path = json_str(copy, "preset_path");
      const auto folder = path ? path_from_text(*path) : std::nullopt;
      // Tested on disk at each merge, since the index may name a folder that has gone in the
      // meantime.
      copy["preset_path_exists"] = folder.has_value() && is_dir_following_links(*folder);
      copy["preset_path_source"] = "latest_ai_preset_index";
      copy["text_slot_count"] = json_u64(copy, "slot_count").value_or(0);
    }
    if (search_appended) enrich_preset_value(copy);
    offered.emplace(*id);
    candidates->push_back(std::move(copy));
  }
}

}  // namespace

// Looks up media for the appended presets only; candidates that were already listed are not
// searched.
void merge_latest_ai_preset_candidates(Json& analysis) { merge_candidates(analysis, true); }

void enrich_preview_media(Json& preset) { enrich_preset_value(preset); }

// Walks the tree depth first with its own stack. The entries of a folder are looked at before any
// of its subfolders is opened, so among names of equal rank a file at the top wins over a nested
// one.
PreviewMedia find_preview_media_paths(const fs::path& folder) {
  PreviewMedia result;
  if (!is_dir_following_links(folder)) return result;
  MediaPlaces images;
  MediaPlaces videos;
  std::set<FolderId> visited;
  // The starting folder counts as visited, so a link leading back to it is not walked again.
  if (auto id = folder_id(folder)) visited.insert(*id);
  std::vector<fs::path> stack{folder};
  // Counts folders and unrelated files too, over the whole tree. With 499 text files and one
  // subfolder at the top, the limit of 500 is reached and the subfolder is not opened.
  std::size_t examined = 0;
  while (!stack.empty() && examined < kMaxPreviewMediaEntries) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that can't be opened is skipped. The error code belongs to this folder, so a
    // listing that breaks off also leaves the rest of the stack to be searched.
    if (ec) continue;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (examined == kMaxPreviewMediaEntries) break;
      ++examined;
      const fs::path& path = it->path();
      const fs::path name = path.filename();
      // The listing's own file type spares a stat for everything but links.
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        // A folder met again through a link would only spend the budget.
        if (auto id = folder_id(path); id && visited.insert(*id).second) stack.push_back(path);
        continue;
      }
      const MediaKind kind = media_kind(name);
      if (kind == MediaKind::Image) images.offer(path, keyword_name(name));
      else if (kind == MediaKind::Video) videos.offer(path, keyword_name(name));
    }
  }
  // Chosen only after the walk, because a keyword name deep in the tree still beats a plain one
  // met earlier.
  result.image = images.result();
  result.video = videos.result();
  return result;
}

// Takes null, so a lookup can be passed in unchecked. The list ["  A b ", "", 7, "C"] gives "A b"
// and "C".
std::vector<std::string> trimmed_text_lines(const Json* list) {
  std::vector<std::string> lines;
  if (list == nullptr || !list->is_array()) return lines;
  for (const Json& item : *list) {
    if (!item.is_string()) continue;
    const std::string_view line = trim_unicode(item.get_ref<const std::string&>());
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

namespace {

// One count per line in the same order, so `line_chars` stays parallel to `lines`.
Json line_chars(const std::vector<std::string>& lines) {
  Json counts = Json::array();
  for (const auto& line : lines) counts.push_back(count_scalars(line));
  return counts;
}

// Nothing is put between the lines: "AB" and "CD" give "ABCD".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line;
  return out;
}

}  // namespace

void normalize_analysis_text(Json& analysis) {
  if (Json* title = member(analysis, "title"); title && title->is_object()) {
    if (const Json* list = json_arr(*title, "lines")) {
      // A copy, made before the title is written to, because `list` points at the member replaced
      // below.
      const auto lines = trimmed_text_lines(list);
      (*title)["text"] = joined(lines);
      (*title)["lines"] = lines;
      (*title)["line_chars"] = line_chars(lines);
    }
  }
  Json* subtitles = member(analysis, "subtitles");
  if (subtitles == nullptr || !subtitles->is_array()) return;
  for (Json& subtitle : *subtitles) {
    if (!subtitle.is_object()) continue;
    const std::string base(trim_unicode(json_str(subtitle, "text").value_or("")));
    auto lines = trimmed_text_lines(json_get(subtitle, "lines"));
    // A subtitle without usable lines gets its own text as the single line; with neither, text and
    // lists all end up empty.
    if (lines.empty() && !base.empty()) lines.push_back(base);
    const bool emphasis = json_str(subtitle, "style_level") == std::optional<std::string_view>("03");
    // Level "03" takes all lines as its text, other levels only the first: "AB" and "CD" give
    // "ABCD" or "AB". `lines` keeps both in either case.
    subtitle["text"] = emphasis ? joined(lines) : (lines.empty() ? std::string() : lines.front());
    subtitle["lines"] = lines;
    subtitle["line_chars"] = line_chars(lines);
  }
  if (Json* plan = member(analysis, "generation_plan"); plan && plan->is_object()) {
    // Copied last, so the plan receives the normalised text. A key the analysis lacks leaves the
    // plan's own value in place.
    for (const char* key : {"title", "subtitles", "favorite_selection", "subtitle_strategy"}) {
      if (const Json* value = json_get(analysis, key)) (*plan)[key] = *value;
    }
  }
}

Status write_analysis_sidecars(const fs::path& analysis_file, const Json& analysis) {
  // A bare file name has no folder part, so no plans are written and the call still succeeds.
  if (!analysis_file.has_parent_path()) return ok();
  // Read once, so both plan files carry the same time.
  const std::uint64_t updated_at = current_unix_time().seconds;
  const Json* planned = json_obj(analysis, "generation_plan");
  // Falls back on the analysis, so the two builders always have an object to look in or find
  // nothing.
  const Json& source = planned ? *planned : analysis;
  if (auto written = write_json(sibling(analysis_file, "subtitle_plan.json"),
                                                   subtitle_plan(analysis, source, updated_at));
      !written) {
    return written;
  }
  return write_json(sibling(analysis_file, "material_plan.json"),
                                       material_plan(analysis, source, updated_at));
}

RouteAnswer save_analysis_request(std::string_view body) {
  auto request = parse_json(body);
  if (!request) return failure(400, fmt::format("解析保存请求失败：{}", request.error()));
  const auto file_text = json_str(*request, "analysis_file");
  if (!file_text) return failure(400, "缺少 analysis_file。");
  const std::string trimmed(trim_unicode(*file_text));
  const auto path = path_from_text(trimmed);
  // Compares the exact bytes of the last path component; a name in other case is refused.
  if (!path || path->filename().native() != kAnalysisFileName) {
    return failure(400, "只能保存 video_template_analysis.json。");
  }
  std::error_code ec;
  // An error during this test counts as a missing file and is answered with 404.
  if (!fs::is_regular_file(*path, ec)) return failure(404, "分析文件不存在。");
  // Links resolved first, so the checks and the writes concern the same file.
  const fs::path resolved = fs::canonical(*path, ec);
  if (ec) return failure(404, "分析文件不存在。");
  // Tested again, because a link with the accepted name may lead to a file with another one.
  if (resolved.filename().native() != kAnalysisFileName) return failure(400, "只能保存 video_template_analysis.json。");
  const Json* given = json_get(*request, "analysis");
  if (given == nullptr) return failure(400, "缺少 analysis。");

  Json analysis = *given;
  normalize_analysis_text(analysis);
  PrettyJsonOptions options;
  // The path has just been resolved on disk, so its folder is there and none needs creating.
  options.create_folders = false;
  options.messages.serialise = "序列化分析文件失败：{}";
  options.messages.write = AtomicWriteMessages::all("写入分析文件失败：{}");
  if (auto written = atomic_write_pretty_json(resolved, analysis, options); !written) {
    return failure(400, std::move(written.error()));
  }
  // The analysis is already on disk at this point, so a 400 from this step does not mean that the
  // edit was lost.
  if (auto sidecars = write_analysis_sidecars(resolved, analysis); !sidecars) {
    return failure(400, fmt::format("写入分层计划失败：{}", sidecars.error()));
  }
  // The files written, links resolved: the plans lie beside the analysis itself.
  return {200, Json{{"ok", true},
                    {"analysis_file", analysis_display_path(resolved)},
                    {"subtitle_plan_file", analysis_display_path(sibling(resolved, "subtitle_plan.json"))},
                    {"material_plan_file", analysis_display_path(sibling(resolved, "material_plan.json"))}}};
}

}  // namespace kanvo::video_template_library
