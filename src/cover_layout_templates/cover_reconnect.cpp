/*
 * Walks a JSON value depth-first and turns the texts under `path`, `media_path`, `mask_video_path`
 * and `font_path` into paths below the final folder. Such a text is resolved against the source
 * folder, sorted into media or local, and then handled as a regular file, a folder or a missing
 * resource. Text under `content` that parses as a JSON object is walked the same way and stored
 * back as text. Rewritten paths name the final folder while copies are put in staging, so they
 * resolve once staging's content stands there. A failure leaves the rewrites already made in
 * `value`.
 */
#include "cover_layout_templates/cover_reconnect.h"

#include <array>
#include <system_error>
#include <utility>

#include "base/hashing.h"
#include "base/path_name.h"
#include "base/paths.h"
#include "base/text.h"

namespace kanvo::cover_layout_templates {

namespace fs = std::filesystem;

namespace {

// Text styles hold JSON inside a string, which may hold more; the walk stays within this
// many levels in all, the way the parser bounds one document.
constexpr std::size_t kReconnectMaxDepth = 4 * kMaxJsonDepth;

// Entries are lower case and have no dot, because `is_media_extension` compares them with an
// extension brought to that form.
constexpr std::array<std::string_view, 23> kMediaExtensions = {
    "ts",  "png",  "jpg",  "bmp",  "gif",  "tif",  "svg",  "mp4",  "mov",  "mkv",  "avi", "m4v",
    "mpg", "mts",  "flv",  "jpeg", "webp", "avif", "heic", "tiff", "webm", "mpeg", "m2ts"};

// The kind decides what happens to a path that cannot be mapped into the source: Local stays as
// written, while Media may be copied in, and when missing gives a warning or a failure.
enum class PathKind { Media, Local };

// Compares the paths as given, so callers bring both sides to the same form first, lexically
// normal or canonical.
bool reconnect_within(const fs::path& inner, const fs::path& outer) {
  return inner == outer || path_strictly_inside(inner, outer);
}

// Keeps the case as written, since the result also becomes the extension of a copied file; empty
// when there is none.
std::string reconnect_extension(const fs::path& path) {
  std::string ext = path_text(path.extension());
  if (ext.starts_with('.')) ext.erase(0, 1);
  return ext;
}

bool is_media_extension(const fs::path& candidate) {
  const std::string ext = ascii_lower(reconnect_extension(candidate));
  for (const auto media : kMediaExtensions) {
    if (ext == media) return true;
  }
  return false;
}

bool has_identifier(const Json& object) {
  for (const char* key : {"resource_id", "effect_id", "third_resource_id"}) {
    const auto id = json_str(object, key);
    if (id && !id->empty()) return true;
  }
  return false;
}

// Makes a path media whatever its extension: {"type":"photo","path":"a.dat"} is treated as media
// although "dat" is not in the list.
bool is_media_object(const Json& object) {
  const auto type = json_str(object, "type");
  return type && (*type == "video" || *type == "photo" || *type == "image");
}

// Keeps references to the caller's paths and warning set, so it must not outlive the call that
// created it.
class Reconnector {
 public:
  Reconnector(const fs::path& source, const fs::path& staging, const fs::path& final_dir,
              std::set<std::string>& warnings, OutsideMedia outside)
      : source_(source), staging_(staging), final_(final_dir), warnings_(warnings), outside_(outside) {}

  // The depth is tested before the type, so a plain text or number counts as a level too.
  // Documents inside `content` go on counting from the level that holds them rather than from 1.
  Status walk(Json& value, std::size_t depth) {
    if (depth > kReconnectMaxDepth) return fail("保存封面文字样式失败：文字样式嵌套过深");
    if (value.is_array()) {
      for (Json& item : value) {
        if (auto walked = walk(item, depth + 1); !walked) return walked;
      }
      return ok();
    }
    if (!value.is_object()) return ok();
    // Both answers come from the object that directly holds the path; identifiers or types of
    // enclosing objects do not count.
    const bool identified = has_identifier(value);
    const bool media_object = is_media_object(value);
    for (auto& [key, member] : value.items()) {
      if (key == "content" && member.is_string()) {
        if (auto done = reconnect_content(member, depth); !done) return done;
      } else if (member.is_string() && !member.get_ref<const std::string&>().empty()) {
        if (key == "path" || key == "media_path" || key == "mask_video_path") {
          if (auto done = reconnect_path(member, media_object, false, identified); !done) return done;
        } else if (key == "font_path") {
          if (auto done = reconnect_path(member, false, true, identified); !done) return done;
        }
      }
      if (auto walked = walk(member, depth + 1); !walked) return walked;
    }
    return ok();
  }

 private:
  // Text that is not a JSON object stays byte for byte as it was. An object is written back in
  // compact form even when no path in it changed.
  Status reconnect_content(Json& member, std::size_t depth) {
    auto parsed = parse_json(member.get_ref<const std::string&>());
    if (!parsed || !parsed->is_object()) return ok();
    if (auto walked = walk(*parsed, depth + 1); !walked) return walked;
    try {
      member = to_compact(*parsed);
    } catch (const std::exception& e) {
      return fail_fmt("保存封面文字样式失败：{}", e.what());
    }
    return ok();
  }

  // A closed "##...##" prefix is dropped: "##x##\media\a.png" becomes media/a.png below the
  // source. The slashes after it go too, because joining an absolute path would replace `source_`.
  // Without a closing "##" the whole text is taken as a relative name.
  fs::path candidate_of(const std::string& text) const {
    std::string_view rest = text;
    if (rest.starts_with("##")) {
      const std::size_t close = rest.find("##", 2);
      if (close != std::string_view::npos) {
        rest.remove_prefix(close + 2);
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        return source_ / slashed(rest);
      }
    }
    if (rest.starts_with('/')) return fs::path(std::string(rest));
    return source_ / slashed(rest);
  }

  static std::string slashed(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c == '\\') c = '/';
    }
    return out;
  }

  Status reconnect_path(Json& member, bool media_object, bool font, bool identified) {
    const std::string& text = member.get_ref<const std::string&>();
    // A NUL cuts a system path short, so such a text names no file at all.
    const bool nameable = text.find('\0') == std::string::npos;
    const fs::path candidate = nameable ? candidate_of(text) : fs::path();
    // A comparison of the text alone, which folds ".." but follows no links. It only selects the
    // kind; the canonical paths decide later whether the member is rewritten.
    const bool inside = nameable && reconnect_within(candidate.lexically_normal(), source_.lexically_normal());
    PathKind kind;
    // A font is never Media, so one outside the source is left alone and never copied.
    if (!font && (media_object || is_media_extension(candidate))) {
      kind = PathKind::Media;
    } else if (inside) {
      kind = PathKind::Local;
    } else {
      return ok();
    }

    std::error_code ec;
    const fs::file_status status = nameable ? fs::status(candidate, ec) : fs::file_status();
    if (nameable && fs::is_regular_file(status)) return reconnect_file(member, candidate, kind);
    if (nameable && fs::is_directory(status)) {
      // An empty optional falls through to the handling of missing resources below. An empty path
      // means the source folder itself; joining it to `final_` would add a trailing separator.
      auto folder = reconnect_folder(candidate);
      if (!folder) return fail(std::move(folder.error()));
      if (*folder) {
        member = display_path((*folder)->empty() ? final_ : final_ / **folder);
        return ok();
      }
    }
    if (kind == PathKind::Local) return ok();
    if (identified) {
      warnings_.insert(kBuiltInResourceWarning);
      return ok();
    }
    return fail_fmt("封面模板缺少资源文件：{}", nameable ? display_path(candidate) : utf8_lossy(text));
  }

  Result<fs::path> canonical_source() const {
    std::error_code ec;
    fs::path source = fs::canonical(source_, ec);
    if (ec) return fail_fmt("解析封面源目录失败：{}", ec.message());
    return source;
  }

  // Links are resolved on both sides before comparing, so a link inside the source that leads out
  // counts as outside. With source /t/src and final /t/out, /t/src/a/b.png becomes /t/out/a/b.png,
  // and nothing is copied here.
  Status reconnect_file(Json& member, const fs::path& candidate, PathKind kind) {
    std::error_code ec;
    const fs::path file = fs::canonical(candidate, ec);
    if (ec) return fail_fmt("解析封面资源路径失败：{}", ec.message());
    auto source = canonical_source();
    if (!source) return fail(std::move(source.error()));
    if (path_strictly_inside(file, *source)) {
      member = display_path(final_ / file.lexically_relative(*source));
      return ok();
    }
    if (kind == PathKind::Local || outside_ == OutsideMedia::LeaveAsIs) return ok();

    // The hash covers the canonical path and not the content: two spellings of one path share a
    // copy, while equal files at two places get two.
    const std::string ext = reconnect_extension(file);
    const std::string name =
        sha256_hex(path_text(file)) + "." + (ext.empty() || !is_valid_utf8(ext) ? std::string("bin") : ext);
    const fs::path resources = staging_ / "Resources";
    // One outside file always gets the same name, so a second reference needs no second copy.
    if (!copied_.contains(name)) {
      fs::create_directories(resources, ec);
      if (ec) return fail_fmt("创建封面依赖目录失败：{}", ec.message());
      fs::copy_file(file, resources / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail_fmt("保存封面依赖失败：{}", ec.message());
      copied_.insert(name);
    }
    member = display_path(final_ / "Resources" / name);
    return ok();
  }

  // The folder's path relative to the source when it lies inside; nothing when it does not
  // resolve or lies outside (it is then treated as missing).
  Result<std::optional<fs::path>> reconnect_folder(const fs::path& candidate) const {
    // The first round treats any failure as a missing folder. The second resolves both paths
    // again, reports failures as errors, and supplies the path that is returned.
    std::error_code ec;
    const fs::path folder = fs::canonical(candidate, ec);
    auto source = canonical_source();
    if (ec || !source || !reconnect_within(folder, *source)) return std::optional<fs::path>();
    const fs::path again = fs::canonical(candidate, ec);
    if (ec) return fail_fmt("解析封面目录资源失败：{}", ec.message());
    auto source_again = canonical_source();
    if (!source_again) return fail(std::move(source_again.error()));
    if (!reconnect_within(again, *source_again)) return fail("封面目录资源路径越界。");
    if (again == *source_again) return std::optional<fs::path>(fs::path());
    return std::optional<fs::path>(again.lexically_relative(*source_again));
  }

  const fs::path& source_;
  const fs::path& staging_;
  const fs::path& final_;
  std::set<std::string>& warnings_;
  OutsideMedia outside_;
  // Names copied during this walk only; a later walk may copy the same file again, which
  // overwrites the copy under the same name.
  std::set<std::string> copied_;
};

}  // namespace

Status reconnect_resources(Json& value, const fs::path& source_dir, const fs::path& staging_dir,
                           const fs::path& final_dir, std::set<std::string>& warnings, OutsideMedia outside_media) {
  Reconnector reconnector(source_dir, staging_dir, final_dir, warnings, outside_media);
  return reconnector.walk(value, 1);
}

}  // namespace kanvo::cover_layout_templates
