// Resource path classification and packaging; see resource_packaging.h.
#include "draft_reading/resource_packaging.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "draft_reading/draft_format.h"
#include "draft_reading/material_index.h"
#include "draft_reading/resource_digest.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"

namespace kanvo::draft_reading {

namespace fs = std::filesystem;

namespace {

// Walks a draft material's JSON for strings under path keys, gives each path a status and copies
// the local ones into the package folder. The public entry hands a private pointer buffer to the
// recursive collect_paths, which asks classify about each path; a local one goes on to
// package_resource, the others only leave a diagnostic. package_resource consults keys_by_path and
// then table before it reads file contents, so one PackagingContext must serve all walks of an
// analysis. The indexes kept in table point into context.resources, so that array may only grow at
// its end.
struct Classification {
  std::string_view status;
  std::string_view evidence;  // built_in_id only
};

// The one status that leads to packaging. Diagnostics do not carry it: package_resource reports
// such a path as local_packaged or missing.
constexpr std::string_view kLocal = "local";

// An id counts when it is a number above 0, or a text that after trimming is not empty, "none" or
// "0". The comparison is case-sensitive.
template <class M>
bool has_font_resource_id(const M& material) {
  const M* v = json_get(material, "font_resource_id");
  if (v == nullptr) return false;
  if (const auto n = json_value_u64(*v)) return *n > 0;
  if (!v->is_string()) return false;
  const std::string_view t = trim_unicode(json_text(*v));
  return !t.empty() && t != "none" && t != "0";
}

bool in(std::string_view bucket, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), bucket) != names.end();
}

// Whether `text` holds `lower` (lower-case ASCII) once its ASCII letters are lowered; no copy.
bool contains_lowered(std::string_view text, std::string_view lower) {
  const auto lowered = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sum stands on the left because `text.size() - lower.size()` would wrap when `lower` is the
  // longer one; as written the loop then does not run and the answer is false.
  for (std::size_t at = 0; at + lower.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < lower.size() && lowered(text[at + i]) == lower[i]) ++i;
    if (i == lower.size()) return true;
  }
  return false;
}

// `holder` is the object naming the path: a part of the material, or of JSON held in one of its
// texts (then parsed apart from the draft, so of another kind of value than `material`).
template <class H, class M>
Classification classify(std::string_view raw, const std::string& pointer, const H& holder, const M& material,
                        std::string_view bucket) {
  // Trimmed, with '/' for '\\', ASCII letters lowered: one copy.
  std::string lower(trim_unicode(raw));
  // Bytes from 0x80 up pass unchanged, so UTF-8 names survive.
  // `C:\JianyingPro\Apps\1\Resources\a.png` becomes `c:/jianyingpro/apps/1/resources/a.png`, the
  // form the searches below are written in.
  for (char& c : lower) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The whole pointer is searched, not just its last step, so a `path` inside an object called
  // `fonts` is a font path too, whatever the bucket.
  const bool font = contains_lowered(pointer, "font");
  const std::string_view type = string_field(material, "type");

  // The first matching test decides, so the order of these tests is part of the result: a URL in a
  // font field is remote, not external_font.
  if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("data:")) {
    return {"remote", {}};
  }
  if (lower.find("##_presetpath_placeholder_") != std::string::npos) return {"template_placeholder", {}};
  // Must come before the external_font test: an id is what separates a font the editor can supply
  // from one that has to be installed on the target computer.
  if (font && has_font_resource_id(material)) return {"built_in_id", "font_resource_id"};
  if (lower.find("/jianyingpro/apps/") != std::string::npos &&
      lower.find("/resources/") != std::string::npos) {
    return {"built_in_id", "jianying_app_resource"};
  }
  if (font || bucket == "font" || bucket == "fonts") return {"external_font", {}};
  // Stands before the id tests so that extracted or local audio is packaged even when an id or a
  // source platform would otherwise make it built_in_id.
  if (bucket == "audios" &&
      (type == "extract_music" || ascii_lower(string_field(material, "category_name")) == "local")) {
    return {kLocal, {}};
  }
  const bool id_bucket = in(bucket, {"effects", "stickers", "transitions", "video_effects", "audio_effects",
                                     "text_templates", "material_animations"});
  if (id_bucket || bucket == "audios") {
    // The object naming the path is asked before the whole material, so an id right beside the
    // path wins. Audio gets this lookup only as "music" or "sound"; other audio can still count as
    // built in through the platform test below.
    if (id_bucket || type == "music" || type == "sound") {
      auto field = decimal_resource_id_field(holder);
      if (!field) field = decimal_resource_id_field(material);
      if (field) return {"built_in_id", *field};
    }
    if (has_positive_source_platform(material) && is_managed_material_type(bucket, type)) {
      return {"built_in_id", "source_platform_and_type"};
    }
  }
  // Reached only when no id or platform vouched for the path. A cache file is then reported as
  // ambiguous instead of being packaged.
  if (lower.find("/jianyingpro/user data/cache/") != std::string::npos) return {"ambiguous", {}};
  return {kLocal, {}};
}

// One record of `resource_diagnostics`; empty optional members are left out.
struct Diagnostic {
  // The text members are views, so the strings behind them must live until record() has turned the
  // diagnostic into a tree or into text.
  std::string_view bucket;
  std::string_view material_id;
  std::string_view source_field;
  std::string_view original_path;
  std::string_view status;
  std::string_view evidence;
  std::string_view level;
  std::string_view message;
  std::string_view package_path;
  bool missing = false;

  // Must hold the same members under the same conditions as append_text, since the context's
  // setting alone decides which of the two forms a caller gets.
  Json tree() const {
    Json record{{"material_id", material_id},
                {"material_bucket", bucket},
                {"source_field", source_field},
                {"original_path", original_path},
                {"status", status}};
    if (!evidence.empty()) record["evidence"] = evidence;
    if (!level.empty()) record["level"] = level;
    if (!message.empty()) record["message"] = message;
    if (!package_path.empty()) record["package_path"] = package_path;
    if (missing) record["missing"] = true;
    return record;
  }

  // The compact text of tree(): members in the tree's (byte) order.
  void append_text(std::string& out) const {
    // Evidence and level may both be absent, so which member comes first is known only while
    // writing; it gets the opening brace, the later ones a comma.
    bool first = true;
    const auto member = [&](std::string_view key, std::string_view value) {
      out += first ? "{\"" : ",\"";
      first = false;
      out += key;
      out += "\":";
      append_json_string(out, value);
    };
    const auto optional = [&](std::string_view key, std::string_view value) {
      if (!value.empty()) member(key, value);
    };
    // Status, level and message are this file's own texts, none needing an escape.
    const auto fixed = [&](std::string_view key, std::string_view value) {
      if (value.empty()) return;
      out += first ? "{\"" : ",\"";
      first = false;
      out += key;
      out += "\":\"";
      out += value;
      out += '"';
    };
    // A new member belongs at its sorted place, not at the end: "message" precedes "missing"
    // because 'e' sorts before 'i'.
    optional("evidence", evidence);
    fixed("level", level);
    member("material_bucket", bucket);
    member("material_id", material_id);
    fixed("message", message);
    // The comma can be fixed here because material_bucket and material_id have already been
    // written, even when their values are empty.
    if (missing) out += R"(,"missing":true)";
    member("original_path", original_path);
    optional("package_path", package_path);
    member("source_field", source_field);
    fixed("status", status);
    out += '}';
  }
};

// Each diagnostic takes exactly one form. With diagnostics_text set, context.diagnostics stays as
// it was and no Json record is built.
void record(PackagingContext& context, const Diagnostic& d) {
  if (context.diagnostics_text == nullptr) {
    context.diagnostics.push_back(d.tree());
    return;
  }
  std::string& out = *context.diagnostics_text;
  if (!out.empty() && out.back() != '[') out += ',';
  d.append_text(out);
}

Json reference(std::string_view bucket, std::string_view material_id, const std::string& source_field) {
  // Built as its members: a draft may name its files hundreds of thousands of times.
  Json::object_t members;
  members.emplace("material_bucket", bucket);
  members.emplace("material_id", material_id);
  members.emplace("source_field", source_field);
  return Json(std::move(members));
}

// The bucket decides first, and the extension matters only for buckets not named here: an .mp4 in
// `stickers` is filed under "image". The answer becomes the folder name below the package folder.
// `ext` must already be lower case, as extension_of returns it.
std::string_view kind_for(std::string_view bucket, const std::optional<std::string>& ext) {
  if (bucket == "audios" || bucket == "audio_effects") return "audio";
  if (bucket == "videos") return "video";
  if (bucket == "images" || bucket == "stickers") return "image";
  if (in(bucket, {"effects", "transitions", "video_effects", "text_templates"})) return "effect";
  if (!ext) return "other";
  if (in(*ext, {"mp3", "wav", "m4a", "aac", "flac"})) return "audio";
  if (in(*ext, {"mp4", "mov", "mkv", "webm"})) return "video";
  if (in(*ext, {"png", "jpg", "gif", "jpeg", "webp"})) return "image";
  return "other";
}

// The lower-case extension of the path's file name: none for ".hidden" or "name.".
std::optional<std::string> extension_of(std::string_view written) {
  // Only the last dot counts: "photo.PNG" gives "png" and "a.tar.gz" gives "gz".
  const std::string name = fs::path(written).filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  // The extension becomes part of package_path, which is stored as JSON text, so one that is not
  // valid UTF-8 is dropped and the file is named by its digest alone.
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ascii_lower(ext);
}

// Compares whole path steps, not characters: `/a/b` contains `/a/b/c` and itself, but not `/a/bc`.
// The empty last step left by a trailing slash is passed over. Both paths should be resolved in
// the same way beforehand, as nothing is looked up on disk here.
bool contains_path(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Copies a file into `dest` through a temporary file beside it, hashing on the way; an
// existing `dest` is kept. Answers the digest.
Result<std::string> package_file(const fs::path& source, const fs::path& kind_dir,
                                 const std::optional<std::string>& ext, fs::path& dest,
                                 std::string& name) {
  std::error_code ec;
  fs::create_directories(kind_dir, ec);
  if (ec) return fail_fmt("创建资源目录失败：{}", ec.message());
  // Placed in the target folder so that the later rename stays within one file system. mkstemp
  // replaces the six X's in `temp` itself, which is why the text must be writable.
  std::string temp = (kind_dir / ".incoming-XXXXXX").native();
  posix_io::UniqueFd fd(::mkstemp(temp.data()));
  if (!fd.valid()) {
    return fail_fmt("复制模板资源失败（{}）：{}", display_path(source), posix_io::errno_text(errno));
  }
  // Only the reserved name is needed from here on, as copy_file_hashing is given the path and not
  // the descriptor.
  fd.reset();
  auto digest = copy_file_hashing(source, temp);
  if (!digest) {
    fs::remove(temp, ec);
    return digest;
  }
  // The name is known only after the copy, since it comes from the digest: the same content with
  // the same extension in the same kind folder gets the same name, while another extension gives a
  // second file.
  name = digest->substr(0, 16);
  if (ext) name += "." + *ext;
  dest = kind_dir / name;
  // symlink_status does not follow links, so even a dangling link under this name counts as
  // existing and is kept.
  if (fs::exists(fs::symlink_status(dest, ec))) {
    fs::remove(temp, ec);
    return digest;
  }
  fs::rename(temp, dest, ec);
  if (ec) {
    // A separate error code keeps the rename's error in `ec` for the message below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail_fmt("复制模板资源失败（{}）：{}", display_path(source), ec.message());
  }
  return digest;
}

}  // namespace

// Two lookups come before the costly work: keys_by_path turns the written path into a source key,
// and table turns that key into a packaged resource. `a.png` and `./a.png` are two entries in the
// first but share one canonical key, hence one resource record with two references. A path that
// names nothing usable is reported and still answers ok; failed hashing, copying or measuring is
// an error.
Status package_resource(std::string_view written, std::string_view bucket, std::string_view material_id,
                        const std::string& source_field, PackagingContext& context) {
  auto missing = [&] {
    record(context, {.bucket = bucket,
                     .material_id = material_id,
                     .source_field = source_field,
                     .original_path = written,
                     .status = "missing",
                     .level = "warning",
                     .missing = true});
    return ok();
  };
  std::string found_key;
  // Points at found_key or at the text held in keys_by_path, so a repeated path needs no copy of
  // its key.
  const std::string* key = &found_key;
  bool known_path = false;
  fs::path source;
  fs::path canonical;
  bool is_dir = false;
  std::error_code ec;
  if (const auto known = context.keys_by_path.find(written); known != context.keys_by_path.end()) {
    if (!known->second) return missing();
    // source, canonical and is_dir stay unset on this route, so the key has to be in
    // context.table; the packaging branch below would otherwise work on an empty source.
    key = &*known->second;  // packaged at its first mention: the table holds it
    known_path = true;
  } else {
    const auto parsed = path_from_text(written);
    // Relative to the draft's folder, never to wherever the process was started.
    if (parsed) source = parsed->is_relative() && !context.draft_dir.empty() ? context.draft_dir / *parsed : *parsed;
    const fs::file_status status = parsed ? fs::status(source, ec) : fs::file_status();
    is_dir = fs::is_directory(status);
    // Devices, pipes and sockets could be read forever; only files and folders are packaged.
    if (!parsed || ec || !(is_dir || fs::is_regular_file(status))) {
      // The miss is remembered as well: later mentions of this path report missing without asking
      // the file system again, even if the file has appeared meanwhile.
      context.keys_by_path.emplace(std::string(written), std::nullopt);
      return missing();
    }
    // Resolves links and dots, so different spellings of one file meet at one key. If this fails,
    // `canonical` is empty and the written path serves as the key.
    canonical = fs::canonical(source, ec);
    found_key = ec ? std::string(written) : canonical.native();
  }

  std::string package_path;
  if (const auto hit = context.table.find(*key); hit != context.table.end()) {
    package_path = hit->second.first.package_path;
    // Only the reference list grows here; digest, size and package path stay those of the first
    // mention.
    context.resources[hit->second.second]["references"].push_back(
        reference(bucket, material_id, source_field));
  } else {
    // Taken from the path as written, so a link's own name decides, not its target's. The kind is
    // fixed at the first mention: when another bucket names the same source later, it reuses this
    // package path.
    const auto ext = extension_of(written);
    const std::string_view kind = kind_for(bucket, ext);
    const fs::path kind_dir = context.base_dir / kPackageFolder / kind;
    PackagedResource resource;
    resource.is_directory = is_dir;
    std::string name;
    fs::path dest;
    if (is_dir) {
      std::error_code pkg_ec;
      // The package folder may not exist yet, which weakly_canonical allows. A source folder that
      // holds it, such as base_dir itself, would be copied into its own inside, so packaging stops
      // before anything is hashed or copied.
      const fs::path package_dir = fs::weakly_canonical(context.base_dir / kPackageFolder, pkg_ec);
      if (!canonical.empty() && contains_path(canonical, pkg_ec ? context.base_dir : package_dir)) {
        return fail_fmt("资源目录包含模板资源包目录，已停止打包：{}", display_path(source));
      }
      auto digest = digest_path(source);
      if (!digest) return fail(digest.error());
      resource.sha256 = std::move(*digest);
      name = resource.sha256.substr(0, 16);
      dest = kind_dir / name;
      // The name comes from the folder's digest, so an entry already there is kept and the copy
      // skipped. Folder names get no extension.
      if (!fs::exists(fs::symlink_status(dest, ec))) {
        if (auto st = copy_dir(source, dest); !st) return st;
      }
    } else {
      auto digest = package_file(source, kind_dir, ext, dest, name);
      if (!digest) return fail(digest.error());
      resource.sha256 = std::move(*digest);
    }
    auto size = path_size(source);
    if (!size) return fail(size.error());
    resource.size = *size;
    package_path = fmt::format("{}/{}/{}", kPackageFolder, kind, name);
    std::replace(package_path.begin(), package_path.end(), '\\', '/');
    resource.package_path = package_path;

    // Taken before the push, so it is the new record's position counted from 0, while the id
    // counts from 1: index 0 gives "resource_0001". The four digits are a minimum, so index 9999
    // gives "resource_10000".
    const std::size_t index = context.resources.size();
    context.resources.push_back(Json{{"id", fmt::format("resource_{:04}", index + 1)},
                                     {"package_path", resource.package_path},
                                     {"sha256", resource.sha256},
                                     {"size", resource.size},
                                     {"is_directory", resource.is_directory},
                                     {"references", Json::array({reference(bucket, material_id, source_field)})}});
    // Moves `resource` away, so this has to follow the record built from it; the diagnostic below
    // uses the separate package_path.
    context.table.emplace(*key, std::make_pair(std::move(resource), index));
  }
  // Stored only after packaging has succeeded. This keeps the rule that a key found in
  // keys_by_path is also in the table.
  if (!known_path) context.keys_by_path.try_emplace(std::string(written), *key);
  record(context, {.bucket = bucket,
                   .material_id = material_id,
                   .source_field = source_field,
                   .original_path = written,
                   .status = "local_packaged",
                   .package_path = package_path});
  return ok();
}

namespace {

// False when the text's first byte already shows it opens with neither '{' nor '[' once
// trimmed: an ASCII byte that is not white space. Most texts are answered here, unread.
bool may_hold_json(std::string_view text) {
  // front() needs a non-empty text, which the caller checks first. Bytes from 0x80 up must pass,
  // as they may begin Unicode white space that trimming removes, such as U+3000.
  const auto first = static_cast<unsigned char>(text.front());
  const bool ascii_space = first == ' ' || (first >= '\t' && first <= '\r');
  return first >= 0x80 || ascii_space || first == '{' || first == '[';
}

// Pointer texts are built in one buffer, each level appending its step and taking it off
// again: a draft's materials have millions of members, and few of them are paths. `value` is
// the material's part, or JSON parsed from one of its texts.
template <class V, class M>
Status collect_paths(const V& value, const M& material, std::string& pointer, std::string_view bucket,
                     std::string_view material_id, PackagingContext& context) {
  // The length belonging to this level. Each step is appended after cutting back to it, because a
  // nested call restores the pointer only to its own starting length, which still includes this
  // level's last step.
  const std::size_t at = pointer.size();
  struct Restore {
    std::string& text;
    std::size_t size;
    // Runs on every return, failures included, so the caller gets its pointer back at the length
    // it passed in.
    ~Restore() { text.resize(size); }
  } restore{pointer, at};
  if (value.is_array()) {
    const std::span<const V> elements = json_elements(value);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // An element has no key of its own, so a bare text in an array is neither taken as a path
      // nor searched for JSON.
      if (!elements[i].is_structured()) continue;
      pointer.resize(at);
      pointer += '/';
      // The largest 64-bit index has 20 digits, so to_chars cannot run out of room.
      char digits[24];
      pointer.append(digits, std::to_chars(digits, digits + sizeof digits, i).ptr);
      if (auto st = collect_paths(elements[i], material, pointer, bucket, material_id, context); !st) return st;
    }
    return ok();
  }
  if (!value.is_object()) return ok();
  for (const auto& [key, member] : json_members(value)) {
    const bool path_key = is_path_key(key);
    // Only containers, texts under path keys and texts holding JSON can hold a path.
    std::string_view embedded;
    if (member.is_string() && !path_key) {
      const std::string_view text = json_text(member);
      if (text.empty() || !may_hold_json(text)) continue;
      embedded = trim_unicode(text);
      if (!embedded.starts_with('{') && !embedded.starts_with('[')) continue;
    } else if (!member.is_structured() && !(path_key && member.is_string())) {
      continue;
    }
    // The step is written only after the filters above, so skipped members cost no pointer work.
    pointer.resize(at);
    pointer += '/';
    pointer += key;
    // Members under a path key end in this block: a text is classified, and a container is not
    // walked.
    if (path_key) {
      if (!member.is_string()) continue;
      const std::string_view written = json_text(member);
      if (trim_unicode(written).empty()) continue;
      // `value` is the object directly around the path, so an id inside embedded JSON is found
      // there, while type and bucket still come from the outer material.
      const Classification c = classify(written, pointer, value, material, bucket);
      if (c.status == kLocal) {
        if (auto st = package_resource(written, bucket, material_id, pointer, context); !st) return st;
        continue;
      }
      Diagnostic d{.bucket = bucket,
                   .material_id = material_id,
                   .source_field = pointer,
                   .original_path = written,
                   .status = c.status};
      if (c.status == "built_in_id") {
        d.evidence = c.evidence;
      } else if (c.status == "external_font") {
        d.level = "warning";
        d.message = "字体文件不随模板打包；缺少 font_resource_id 时，目标电脑需要安装同名字体。";
      } else if (c.status == "ambiguous") {
        d.level = "warning";
        d.message = "剪映缓存路径缺少可确认的资源 ID，已跳过打包。";
      }
      record(context, d);
      continue;
    }
    if (!embedded.empty()) {
      // Read as a lean document whichever kind the draft is: it is only walked.
      if (auto inner = LeanDocument::parse(std::string(embedded))) {
        // Marks where the pointer enters a parsed text: `{"path":"a.png"}` held under `content`
        // yields `.../content/$json/path`. `inner` has to stay alive during the call, which walks
        // its values. Text that does not parse is passed over without a diagnostic.
        pointer += "/$json";
        if (auto st = collect_paths(inner->root(), material, pointer, bucket, material_id, context); !st) return st;
      }
      continue;
    }
    if (auto st = collect_paths(member, material, pointer, bucket, material_id, context); !st) return st;
  }
  return ok();
}

}  // namespace

template <class J>
Status collect_and_package_paths(const J& value, const J& material, const std::string& pointer,
                                 std::string_view bucket, std::string_view material_id,
                                 PackagingContext& context) {
  // The walk edits its pointer in place, so it works on a copy and the caller's text stays
  // unchanged.
  std::string buffer = pointer;
  return collect_paths(value, material, buffer, bucket, material_id, context);
}

// The template's body is visible only in this source file, so other files can link only to the
// kinds instantiated here; another kind of JSON value needs its own line.
template Status collect_and_package_paths(const Json&, const Json&, const std::string&, std::string_view,
                                          std::string_view, PackagingContext&);
template Status collect_and_package_paths(const LeanValue&, const LeanValue&, const std::string&, std::string_view,
                                          std::string_view, PackagingContext&);

}  // namespace kanvo::draft_reading
