/*
 * Carries out a JSON plan that sorts media into an output folder by copying files or cutting
 * ranges out of videos with ffmpeg, and can summarise a plan without writing anything. Both entry
 * points share one plan reader. For each item, applying resolves the source, confines the target
 * to the output folder, picks a free name and only then creates the file exclusively. Items marked
 * skip, without a source file or with an unknown action are listed and passed over; other failures
 * end the run, and files already written stay.
 */
#include "material_store/sucai_organize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <system_error>

#include "base/helpers.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "engine_bridge/runtime_paths.h"
#include "material_store/sucai_paths.h"
#include "platform/process.h"

namespace kanvo::material_store {

namespace fs = std::filesystem;

namespace {

// A plan must carry exactly this purpose, which keeps other JSON files from being taken for one.
constexpr std::string_view kPlanPurpose = "kanvo_sucai_organize_plan";
constexpr std::size_t kSampleItems = 20;
constexpr int kMaxNumberedCandidates = 999;

// The plan's output folder, made and taken in its canonical form, which targets must lie inside.
Result<fs::path> prepare_output_dir(const std::string& text) {
  if (text.empty()) return fail("整理计划缺少 output_dir。");
  const auto path = path_from_text(text);
  // A relative folder would depend on where the application was started.
  if (!path || !path->is_absolute()) return fail("整理计划 output_dir 必须是绝对路径。");
  std::error_code ec;
  // Created before it is resolved, because fs::canonical fails on a path that does not exist.
  fs::create_directories(*path, ec);
  if (ec) return fail_fmt("创建整理输出目录失败：{}", ec.message());
  auto canonical = fs::canonical(*path, ec);
  if (ec) return fail_fmt("创建整理输出目录失败：{}", ec.message());
  return canonical;
}

// The target in its canonical form when it is an absolute path without "..", lying strictly inside
// the canonical output folder once links in its existing part are resolved; nothing otherwise.
std::optional<fs::path> confined_target(const std::string& text, const fs::path& output_dir) {
  // With /out as the output folder, /out/cats/a.mp4 passes. /out/../etc/a is refused for its "..",
  // /out itself for not being strictly inside, and /out/link/a when link leads elsewhere.
  const auto path = path_from_text(text);
  if (!path || !path->is_absolute()) return std::nullopt;
  for (const auto& part : *path) {
    if (part == "..") return std::nullopt;
  }
  // The target normally does not exist yet, so a plain canonical call would fail on it. output_dir
  // must already be canonical, or the comparison would be between two different forms.
  auto canonical = canonicalize_allow_missing(*path);
  if (!canonical || !path_strictly_inside(*canonical, output_dir)) return std::nullopt;
  return *canonical;
}

// Creates the file exclusively (never through an existing file or link); the descriptor or errno.
std::expected<posix_io::UniqueFd, int> create_exclusive(const fs::path& path, mode_t mode) {
  // O_EXCL makes the check and the creation one step, so a file that appears after the name was
  // chosen gives EEXIST instead of being overwritten. O_CLOEXEC keeps the descriptor out of child
  // processes such as ffmpeg.
  posix_io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return std::unexpected(errno);
  return fd;
}

// Copies contents and permission bits into a new file; a half-written target is removed.
Status copy_material_file(const fs::path& source, const fs::path& target) {
  auto failed = [](int error) { return fail_fmt("复制素材失败：{}", posix_io::errno_text(error)); };
  posix_io::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return failed(errno);
  struct stat info{};
  if (::fstat(in.get(), &info) != 0) return failed(errno);
  // Starts readable by the owner alone; the source's permission bits are set only once the
  // contents are complete.
  auto out = create_exclusive(target, 0600);
  if (!out) return failed(out.error());
  int error = posix_io::for_each_piece(in.get(), [&](std::string_view piece) { return posix_io::write_all(out->get(), piece); });
  // fchmod is not subject to the umask, unlike the mode given to open, so the bits arrive
  // unchanged. The mask drops the file type that st_mode also holds.
  if (error == 0 && ::fchmod(out->get(), info.st_mode & 07777) != 0) error = errno;
  // Some write errors show up only at close, so the copy counts as done only after this succeeds.
  if (error == 0) error = out->close_checked();
  if (error != 0) {
    // The error number was saved earlier, so the clean-up cannot change what is reported. Removal
    // is reached only once this call has created the target itself, so it never deletes a file
    // that was there before.
    out->reset();
    std::error_code ignored;
    fs::remove(target, ignored);
    return failed(error);
  }
  return ok();
}

// Seconds in plain decimal with three places, as ffmpeg's -ss and -to take them.
std::string seconds_text(double seconds) { return fmt::format("{:.3f}", seconds); }

// The extension when it is plain ASCII letters and digits, lower-cased; else nothing. ffmpeg
// picks its muxer by it, and nothing else of the plan's name ever reaches ffmpeg.
std::string plain_extension(const fs::path& target) {
  // "Clip.MP4" gives ".mp4", while "clip" and "clip." give nothing. The loop starts at 1 to pass
  // over the dot, and the cast is needed because isalnum is undefined for negative char values.
  const std::string ext = target.extension().native();
  if (ext.size() < 2) return {};
  for (std::size_t i = 1; i < ext.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(ext[i]))) return {};
  }
  return ascii_lower(ext);
}

// Expects the lower-cased form with its dot, as plain_extension returns it.
bool is_still_extension(std::string_view ext) {
  for (const std::string_view still : {".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tif", ".tiff"}) {
    if (ext == still) return true;
  }
  return false;
}

// Cuts [start, end] out of the source into the target with stream copy. The target's name is
// reserved first; ffmpeg writes a name chosen here (a '%' in the plan's name would be a frame
// number pattern to it, and another file would be written) and the result is renamed over the
// reserved name. A failed cut removes both.
Status cut_material_file(const fs::path& ffmpeg, const fs::path& source, const fs::path& target, double start,
                         double end) {
  auto reserved = create_exclusive(target, 0644);
  if (!reserved) return fail_fmt("执行 FFmpeg 裁剪失败：{}", posix_io::errno_text(reserved.error()));
  // Only the name is needed: the empty file keeps it taken while ffmpeg works, so the descriptor
  // is closed at once.
  reserved->reset();
  const std::string ext = plain_extension(target);
  fs::path written;
  for (int attempt = 0; written.empty(); ++attempt) {
    // Lies in the target's own folder, so the final rename stays within one directory and can
    // replace the reserved file in one step.
    const fs::path candidate =
        target.parent_path() / fmt::format(".kanvo-cut-{}-{}{}", ::getpid(), static_cast<std::uint64_t>(current_unix_time().micros) + attempt, ext);
    auto own = create_exclusive(candidate, 0644);
    if (own) {
      // Only a taken name is worth another try, with the attempt added to the time. Any other
      // error, or a 101st collision, gives up and releases the reserved target.
      written = candidate;
    } else if (own.error() != EEXIST || attempt >= 100) {
      std::error_code ignored;
      fs::remove(target, ignored);
      return fail_fmt("执行 FFmpeg 裁剪失败：{}", posix_io::errno_text(own.error()));
    }
  }
  platform::ProcessRequest request;
  request.program = ffmpeg;
  // The source's own bytes: a name that is not UTF-8 still names the file.
  request.args = {"-y", "-ss", seconds_text(start), "-to", seconds_text(end), "-i", source.native(),
                  "-map", "0", "-c", "copy"};
  // For still images ffmpeg expects a numbered series of files; -update 1 makes it write to the
  // one name given.
  if (is_still_extension(ext)) {
    request.args.push_back("-update");
    request.args.push_back("1");
  }
  request.args.push_back(written.native());
  request.inherit_outputs = true;
  const auto outcome = platform::run_process(request);
  std::error_code ignored;
  if (outcome && outcome->succeeded()) {
    std::error_code renamed;
    // Until this succeeds the target is only the empty placeholder, so a finished cut appears
    // under its name all at once.
    fs::rename(written, target, renamed);
    if (!renamed) return ok();
    fs::remove(written, ignored);
    fs::remove(target, ignored);
    return fail_fmt("执行 FFmpeg 裁剪失败：{}", renamed.message());
  }
  fs::remove(written, ignored);
  fs::remove(target, ignored);
  if (!outcome) return fail_fmt("执行 FFmpeg 裁剪失败：{}", outcome.error().text);
  return fail("FFmpeg 裁剪失败，请检查源视频编码或裁剪时间。");
}

}  // namespace

// A value that is no object, a missing key and blank text all give an empty string, so callers
// need just one test.
std::string organize_value_string(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto text = json_str(value, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

std::optional<double> organize_value_f64(const Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  return json_f64(value, key);
}

// Only proposes a name and creates nothing; the exclusive creation later settles whether it is
// still free. For a taken a.mp4 it tries a-1.mp4 up to a-999.mp4 in the same folder, then gives
// nothing.
std::optional<fs::path> unique_output_path(const fs::path& path) {
  if (!exists_following_links(path)) return path;
  const fs::path parent = path.parent_path();
  const std::string stem_bytes = path.stem().string();
  // A stem that is not valid UTF-8 is replaced by "material" in numbered names; a free path is
  // returned unchanged, whatever its bytes.
  const std::string stem = !stem_bytes.empty() && is_valid_utf8(stem_bytes) ? stem_bytes : std::string("material");
  const std::string ext_bytes = path.extension().string();
  const std::string ext = ext_bytes.size() > 1 && is_valid_utf8(ext_bytes) ? ext_bytes : std::string();
  for (int i = 1; i <= kMaxNumberedCandidates; ++i) {
    fs::path candidate = parent / fmt::format("{}-{}{}", stem, i, ext);
    if (!exists_following_links(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<Json> read_sucai_organize_plan(std::string_view plan_path) {
  const auto path = path_from_text(trim_unicode(plan_path));
  if (!path || !is_file_following_links(*path)) return fail("整理计划文件不存在。");
  auto text = read_regular_file(*path);
  if (!text) return fail_fmt("读取整理计划失败：{}", text.error());
  if (!is_valid_utf8(*text)) return fail("读取整理计划失败：文件不是有效的 UTF-8 文本");
  auto plan = parse_json(*text);
  if (!plan) return fail_fmt("解析整理计划失败：{}", plan.error());
  const auto purpose = plan->is_object() ? json_str(*plan, "purpose") : std::nullopt;
  // A missing purpose is an empty optional, which differs from the constant and is refused as
  // well.
  if (purpose != kPlanPurpose) return fail("不是有效的素材整理计划。");
  return plan;
}

Result<Json> preview_sucai_organize_plan(std::string_view plan_path) {
  auto plan = read_sucai_organize_plan(plan_path);
  if (!plan) return fail(plan.error());
  const Json* items = json_arr(*plan, "items");
  const Json none = Json::array();
  // A plan without an items array previews as an empty list, whereas applying it is an error. The
  // empty array has its own variable so that the reference stays valid.
  const Json& list = items ? *items : none;
  std::size_t copies = 0;
  std::size_t clips = 0;
  std::size_t skips = 0;
  Json sample = Json::array();
  for (const auto& item : list) {
    const auto action = item.is_object() ? json_str(item, "action") : std::nullopt;
    if (action == "copy") ++copies;
    if (action == "clip") ++clips;
    if (action == "skip") ++skips;
    if (sample.size() < kSampleItems) sample.push_back(item);
  }
  return Json{{"clip_count", clips},
              {"copy_count", copies},
              {"item_count", list.size()},
              {"ok", true},
              {"output_dir", organize_value_string(*plan, "output_dir")},
              {"plan_path", display_path(fs::path(std::string(trim_unicode(plan_path))))},
              {"requires_client_confirmation", json_bool(*plan, "requires_client_confirmation").value_or(true)},
              {"sample_items", std::move(sample)},
              {"skip_count", skips}};
}

Result<Json> apply_sucai_organize_plan(std::string_view plan_path) {
  auto plan = read_sucai_organize_plan(plan_path);
  if (!plan) return fail(plan.error());
  const std::string output_text = organize_value_string(*plan, "output_dir");
  auto output_dir = prepare_output_dir(output_text);
  if (!output_dir) return fail(output_dir.error());
  const Json* items = json_arr(*plan, "items");
  if (items == nullptr) return fail("整理计划 items 必须是数组。");

  // The tool is looked up before the first item, so a plan with clips fails here rather than after
  // some files were already copied. A plan without clips never needs ffmpeg.
  std::optional<fs::path> ffmpeg;
  bool any_clip = false;
  for (const auto& item : *items) {
    if (item.is_object() && json_str(item, "action") == "clip") any_clip = true;
  }
  if (any_clip) {
    ffmpeg = engine_bridge::find_ffmpeg_tool("ffmpeg");
    if (!ffmpeg) return fail("整理计划包含视频裁剪，但没有检测到 FFmpeg。");
  }

  Json executed = Json::array();
  Json skipped = Json::array();
  for (const auto& item : *items) {
    const auto raw_action = item.is_object() ? json_str(item, "action") : std::nullopt;
    // A missing action means copy, while an unknown one is skipped with a warning further down.
    const std::string action(trim_unicode(raw_action ? *raw_action : std::string_view("copy")));
    const std::string material_id = organize_value_string(item, "material_id");
    if (action == "skip") {
      skipped.push_back(Json{{"material_id", material_id}, {"reason", organize_value_string(item, "reason")}});
      continue;
    }
    const std::string source_text = organize_value_string(item, "source_path");
    const auto source = path_from_text(source_text);
    std::error_code ec;
    const fs::path canonical_source = source ? fs::canonical(*source, ec) : fs::path();
    // A missing source affects its own item only, unlike a target outside the output folder, which
    // ends the whole run.
    if (!source || ec || !is_file_following_links(canonical_source)) {
      skipped.push_back(Json{{"material_id", material_id}, {"warning", "源文件不存在"}});
      continue;
    }
    const std::string target_text = organize_value_string(item, "target_path");
    const auto target = confined_target(target_text, *output_dir);
    if (!target) return fail_fmt("目标路径不在整理输出目录中：{}", display_path(fs::path(target_text)));
    // Applying a plan twice therefore adds numbered files beside the first ones instead of
    // replacing them.
    const auto written = unique_output_path(*target);
    if (!written) return fail_fmt("无法生成可用的整理目标文件名：{}", display_path(fs::path(target_text)));
    if (written->has_parent_path()) {
      fs::create_directories(written->parent_path(), ec);
      if (ec) return fail_fmt("创建分类目录失败：{}", ec.message());
    }
    if (action == "copy") {
      if (auto copied = copy_material_file(canonical_source, *written); !copied) return fail(copied.error());
    } else if (action == "clip") {
      const auto start = organize_value_f64(item, "start_sec");
      if (!start) return fail("裁剪计划缺少 start_sec。");
      const auto end = organize_value_f64(item, "end_sec");
      if (!end) return fail("裁剪计划缺少 end_sec。");
      // Written as a negated comparison so that equal times and NaN are refused too.
      if (!(*end > *start)) return fail("裁剪计划 end_sec 必须大于 start_sec。");
      // The scan above compares the raw action while this branch sees it trimmed, so the tool is
      // checked again before it is dereferenced.
      if (!ffmpeg) return fail("没有检测到 FFmpeg。");
      if (auto cut = cut_material_file(*ffmpeg, canonical_source, *written, *start, *end); !cut) return fail(cut.error());
    } else {
      skipped.push_back(Json{{"material_id", material_id}, {"warning", fmt::format("未知 action：{}", action)}});
      continue;
    }
    // Reached only when a file was written. The source is reported as the plan named it, the
    // target under the name really used, number included.
    executed.push_back(Json{{"action", action},
                            {"material_id", material_id},
                            {"source_path", display_path(*source)},
                            {"target_path", display_path(*written)}});
  }
  // Taken before the arrays are moved into the result below.
  const std::size_t executed_count = executed.size();
  const std::size_t skipped_count = skipped.size();
  return Json{{"executed", std::move(executed)},
              {"executed_count", executed_count},
              {"ok", true},
              {"output_dir", display_path(fs::path(output_text))},
              {"plan_path", display_path(fs::path(std::string(trim_unicode(plan_path))))},
              {"skipped", std::move(skipped)},
              {"skipped_count", skipped_count}};
}

}  // namespace kanvo::material_store
