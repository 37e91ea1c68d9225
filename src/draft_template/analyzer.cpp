// Draft analysis pipeline and document storage; see analyzer.h.
#include "draft_template/analyzer.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "draft_reading/asset_catalog.h"
#include "draft_reading/draft_discovery.h"
#include "draft_reading/draft_format.h"
#include "draft_reading/event_timeline.h"
#include "draft_reading/material_index.h"
#include "draft_reading/raw_buckets.h"
#include "draft_reading/resource_packaging.h"
#include "draft_reading/tracks.h"
#include "draft_semantics/semantic_catalog.h"
#include "draft_semantics/slots.h"
#include "base/atomic_file.h"
#include "base/folder_lock.h"
#include "base/hashing.h"
#include "base/lean_json.h"
#include "base/paths.h"
#include "base/posix_io.h"
#include "base/text.h"
#include "base/text_list.h"
#include "base/work_thread.h"

namespace kanvo::draft_template::analyzer {

namespace fs = std::filesystem;
using namespace kanvo::draft_reading;

namespace {

// Beside the preset copy, inside the template folder: the package is built here and moved
// into place by persist (a rename within one file system). Each run takes a fresh one.
constexpr std::string_view kStagingPrefix = ".ai_package_staging-";
constexpr int kStagingAttempts = 100;


Json material_buckets(const LeanValue& materials) {
  Json out = Json::array();
  for (const auto& [name, value] : materials.members()) {
    if (!value.is_array() || value.empty()) continue;
    out.push_back(Json{{"count", value.size()}, {"name", std::string(name)}});
  }
  return out;
}

// The text `write` makes on `scratch`, held (prewritten_json) in a copy made here.
template <class F>
Json held_text(WorkThread& scratch, F&& write) {
  return prewritten_json(scratch.run(std::forward<F>(write)));
}

// The compact text of the value, sized once.
std::string compact_text(const Json& value) {
  std::string out;
  out.reserve(compact_size(value));
  append_compact(out, value);
  return out;
}

// The value held as its compact text.
Json held_as_text(WorkThread& scratch, const Json& value) {
  return held_text(scratch, [&] { return compact_text(value); });
}

// The asset catalog as the compact text of the tree assets_json makes with `subtitle_styles`
// added, each asset changed by `edits` first, with the asset_refs the validator reads of it.
struct CatalogText {
  Json catalog;  // held as its text
  AssetRefs refs;
};

CatalogText catalog_text(const AssetRecords& records, const ResourceRefsByMaterial& refs, const Json& subtitle_styles,
                         const AssetEdits* edits) {
  // The tree's members in its order: the groups by name (a later group of a name replaces an
  // earlier one), and the subtitle styles (null here) in place of any group of their name.
  std::map<std::string_view, const std::vector<AssetRecord>*> members;
  for (const auto& [name, assets] : records) members[name] = &assets;
  members["subtitle_styles"] = nullptr;
  // Slices of a group are written on a few threads at once, then joined in order.
  struct Slice {
    std::string_view group;
    std::span<const AssetRecord> assets;
    std::string text;
    TextList refs;
  };
  constexpr std::size_t kSliceAssets = 512;
  std::vector<Slice> slices;
  for (const auto& [name, assets] : members) {
    if (assets == nullptr) continue;
    for (std::size_t at = 0; at < assets->size(); at += kSliceAssets) {
      const std::size_t count = std::min(kSliceAssets, assets->size() - at);
      slices.push_back({name, std::span(*assets).subspan(at, count), {}, {}});
    }
  }
  std::atomic<std::size_t> next{0};
  const auto write_slices = [&] {
    for (std::size_t i = next++; i < slices.size(); i = next++) {
      Slice& slice = slices[i];
      for (const AssetRecord& record : slice.assets) {
        Json asset = asset_json(record, refs);
        if (edits != nullptr) edits->edit(slice.group, asset);
        if (!slice.text.empty()) slice.text += ',';
        append_compact(slice.text, asset);
        slice.refs.add(AssetRefs::ref_of(asset));
      }
    }
  };
  {
    constexpr unsigned kMostHelpers = 3;
    const std::size_t helpers = std::min<std::size_t>({kMostHelpers, slices.size() / 2,
                                                       std::max(1u, std::thread::hardware_concurrency()) - 1});
    std::vector<std::unique_ptr<WorkThread>> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
      threads.push_back(std::make_unique<WorkThread>());
      threads.back()->start(write_slices);
    }
    write_slices();
    for (auto& thread : threads) thread->wait();
  }

  // The text is made once, from its pieces: the slices' texts and the glue between them.
  CatalogText out;
  std::vector<std::string> glue(members.size());
  std::vector<std::string_view> pieces;
  pieces.reserve(slices.size() * 2 + members.size() + 1);
  std::size_t at = 0;
  std::size_t member = 0;
  for (const auto& [name, assets] : members) {
    // The comma after the member before, the name, and the list's opening bracket (the whole
    // list for the subtitle styles).
    std::string& head = glue[member];
    head += member == 0 ? "{" : ",";
    append_json_string(head, name);
    head += ':';
    if (assets == nullptr) {
      // A list of the catalog like the others: its elements are edited too.
      Json styles = subtitle_styles;
      if (styles.is_array()) {
        for (Json& style : styles) {
          if (edits != nullptr) edits->edit(name, style);
          out.refs.add(AssetRefs::ref_of(style));
        }
      }
      append_compact(head, styles);
    } else {
      head += '[';
    }
    pieces.push_back(head);
    if (assets != nullptr) {
      for (bool first = true; at < slices.size() && slices[at].group.data() == name.data(); ++at, first = false) {
        if (!first) pieces.push_back(",");
        pieces.push_back(slices[at].text);
        for (std::size_t i = 0; i < slices[at].refs.size(); ++i) out.refs.add(slices[at].refs[i]);
      }
      pieces.push_back("]");
    }
    ++member;
  }
  pieces.push_back("}");
  out.catalog = prewritten_json(pieces);
  return out;
}

Json notes() {
  return Json::array({"运行时仅使用内部预设目录中的 Resources 相对路径。",
                      "原始绝对路径只保留在本分析文件中，用于资源缺失诊断。",
                      "文字模板按完整模板素材复用；其内部动画、装饰和音效不拆成独立事件。",
                      "重新分析会重建解析字段，目前只自动保留 manifest 顶层 overrides；需要长期保留的人工调整应写入 overrides。"});
}

}  // namespace

class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() { remove(); }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }
  bool removed() const { return removed_; }
  // Removes the folder, or waits for the removal started before.
  void remove() {
    if (remover_) {
      remover_.reset();
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
    removed_ = true;
  }
  // Starts removing the folder beside the caller's next steps: after a success it holds only
  // what was replaced, and unlinking large documents takes a while. remove() and the last owner
  // wait for it.
  void start_removal() {
    if (removed_) return;
    removed_ = true;
    remover_.emplace();
    remover_->start([path = path_] {
      std::error_code ec;
      fs::remove_all(path, ec);
    });
  }

 private:
  fs::path path_;
  bool removed_ = false;
  std::optional<WorkThread> remover_;
};

namespace {

// A staging folder no other run shares: created exclusively under a name of its own.
Result<std::shared_ptr<StagingFolder>> create_staging(const fs::path& template_dir) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    const fs::path path =
        template_dir / fmt::format("{}{}-{}", kStagingPrefix, ::getpid(), counter.fetch_add(1));
    if (::mkdir(path.c_str(), 0777) == 0) return std::make_shared<StagingFolder>(path);
    if (errno != EEXIST) {
      return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(path), posix_io::errno_text(errno));
    }
  }
  return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(template_dir),
                  posix_io::errno_text(EEXIST));
}

// Reads `size` bytes from `offset` on: 0, an errno value, or -1 when the file ends first.
int read_part(int fd, char* into, std::size_t size, off_t offset) {
  std::size_t done = 0;
  if (const int error = posix_io::pread_all(fd, into, size, offset, done); error != 0) return error;
  return done == size ? 0 : -1;
}

// A large file is read in a few parts at once: most of a read's time goes to paging in the room
// it is read into, and the parts share that out. Nothing when the file's size changed while it
// was read (read again as a stream then), or the errno value of a failing read.
std::optional<Result<std::string>> read_in_parts(int fd, std::size_t size, const auto& failure) {
  constexpr std::size_t kParts = 4;
  std::array<int, kParts> outcome{};
  std::string bytes;
  bytes.resize_and_overwrite(size, [&](char* data, std::size_t n) {
    const std::size_t part = (n + kParts - 1) / kParts;
    const auto read_one = [&, data, n](std::size_t i) {
      const std::size_t from = std::min(n, i * part);
      outcome[i] = read_part(fd, data + from, std::min(n, from + part) - from, static_cast<off_t>(from));
    };
    std::array<WorkThread, kParts - 1> helpers;
    for (std::size_t i = 1; i < kParts; ++i) helpers[i - 1].start([&read_one, i] { read_one(i); });
    read_one(0);
    for (WorkThread& helper : helpers) helper.wait();
    return n;
  });
  for (const int result : outcome) {
    if (result == -1) return std::nullopt;
    if (result != 0) return failure(result);
  }
  // A file that grew is read again as a stream too.
  char more = 0;
  if (read_part(fd, &more, 1, static_cast<off_t>(size)) != -1) return std::nullopt;
  return bytes;
}

}  // namespace

Result<std::string> read_draft_file(const fs::path& path) {
  const auto failure = [&](int error) -> Result<std::string> {
    return fail_fmt("读取完整草稿失败（{}）：{}", path_text(path), posix_io::errno_text(error));
  };
  posix_io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  constexpr std::size_t kReadInParts = std::size_t{8} << 20;
  if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kReadInParts) {
    if (auto read = read_in_parts(fd.get(), static_cast<std::size_t>(st.st_size), failure)) return std::move(*read);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) return failure(errno);
  }
  std::string bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  if (const int error = posix_io::read_all(fd.get(), bytes); error != 0) return failure(error);
  return bytes;
}

AssetRefs hold_assets_as_text(Json& manifest) {
  if (!manifest.is_object()) return AssetRefs();
  const auto assets = manifest.find("assets");
  if (assets == manifest.end() || !assets->is_object()) return AssetRefs();
  AssetRefs refs = AssetRefs::of(*assets);
  WorkThread scratch;
  std::string text = scratch.run([&] { return compact_text(*assets); });
  // The tree's pages go back before its text is copied here.
  *assets = Json();
  give_back_freed_memory();
  *assets = prewritten_json(text);
  scratch.run([&] { std::string gone = std::move(text); });
  return refs;
}

std::string hex_digest(std::string_view bytes) { return sha256_hex(bytes); }

fs::path package_dir(const fs::path& template_dir, std::string_view slug) {
  return template_dir / fs::path(std::string(slug)) / fs::path(std::string(kPackageFolder));
}

Result<AnalysisDocuments> analyze(const fs::path& template_dir, std::string_view slug, AssetEdits* edits) {
  auto draft_file = find_template_draft_file(template_dir, slug);
  if (!draft_file) return fail(draft_file.error());
  auto bytes = read_draft_file(*draft_file);
  if (!bytes) return fail(bytes.error());
  // The digest of the bytes as read is taken beside the parse, which gives the text back as it
  // reads it, but only where the digest has passed (and frees it only after calling back).
  std::string source_sha256;
  std::exception_ptr hash_error;
  std::atomic<std::size_t> hashed{0};  // how far the digest has read
  WorkThread hasher;
  constexpr std::size_t kHashedBeside = 1 << 16;
  const std::size_t draft_size = bytes->size();
  const bool hash_beside = draft_size >= kHashedBeside;  // a short text may be copied when moved
  if (hash_beside) {
    hasher.start([&source_sha256, &hash_error, &hashed, text = std::string_view(*bytes)] {
      try {
        Sha256 digest;
        constexpr std::size_t kStep = std::size_t{1} << 20;
        for (std::size_t at = 0; at < text.size(); at += kStep) {
          digest.update(text.substr(at, kStep));
          hashed.store(std::min(at + kStep, text.size()), std::memory_order_release);
          hashed.notify_all();
        }
        source_sha256 = digest.finish_hex();
      } catch (...) {
        hash_error = std::current_exception();
      }
      // Nothing waits on a digest that failed.
      hashed.store(std::numeric_limits<std::size_t>::max(), std::memory_order_release);
      hashed.notify_all();
    });
  } else {
    source_sha256 = hex_digest(*bytes);
  }
  LeanDocument::Pieces pieces = LeanDocument::machine_pieces();
  if (hash_beside) {
    pieces.release = [&hashed](std::size_t end) {
      for (std::size_t read; (read = hashed.load(std::memory_order_acquire)) < end;) hashed.wait(read);
    };
  }
  // The draft is read as a lean document (its values, strings and names in blocks, the text
  // given back as it is read): a map tree of it would be four to five times the file.
  // Each thread allocates from memory of its own, and what a thread made goes back to the
  // system whole once it is freed and the thread ends: never held among the documents' pages.
  // The draft's tree is made, read and dropped on one thread; each step's scratch (indexes,
  // packaging records, trees and texts before they are held) lives on a thread of the step's;
  // what the documents keep is made here (the packaging lane's texts aside, below). The draft's
  // thread ends once the draft is dropped, before the asset catalog's tree is made.
  std::optional<WorkThread> draft_thread(std::in_place);
  auto parsed = draft_thread->run([&] {
    return LeanDocument::parse(std::move(*bytes), JsonDuplicates::LastWins, [&] { hasher.wait(); }, pieces);
  });
  hasher.wait();
  if (hash_error) std::rethrow_exception(hash_error);
  if (!parsed && parsed.error() == LeanDocument::kSpentText) {
    // Refused after part of the text was given back: read again for the outcome and the error.
    auto again = read_draft_file(*draft_file);
    if (!again) return fail(again.error());
    parsed = draft_thread->run([&] { return LeanDocument::parse(std::move(*again)); });
  }
  if (!parsed) return fail_fmt("解析完整草稿 JSON 失败：{}", parsed.error());
  using Index = BasicMaterialIndex<LeanValue>;
  std::optional<Index> index_holder;
  // However the analysis ends, the document and its index are freed where they were made.
  struct DropTree {
    std::optional<WorkThread>& thread;
    LeanDocument& document;
    std::optional<Index>& index;
    void operator()() {
      if (!thread) return;
      thread->run([this] {
        index.reset();
        document = LeanDocument();
      });
      thread.reset();
    }
    ~DropTree() { (*this)(); }
  } drop_tree{draft_thread, *parsed, index_holder};
  const LeanValue& root = parsed->root();

  const BasicMainDraft<LeanValue> main = select_main_draft(root);
  const LeanValue& draft = *main.draft;
  const LeanValue* materials = draft_materials(draft);
  if (materials == nullptr) return fail("完整草稿缺少 materials 对象。");
  draft_thread->run([&] { index_holder.emplace(Index::build(draft)); });
  const Index& index = *index_holder;

  const fs::path preset_dir = template_dir / fs::path(std::string(slug));
  const fs::path live_package = package_dir(template_dir, slug);
  std::error_code ec;
  const fs::file_status live_status = fs::status(live_package, ec);
  if (!ec && fs::exists(live_status) && !fs::is_directory(live_status)) {
    return fail_fmt("模板生成资源路径不是目录，无法重新分析：{}", path_text(live_package));
  }
  auto staging = create_staging(template_dir);
  if (!staging) return fail(staging.error());

  // Two lanes at once, both only reading the draft and its index: the packaging steps (the
  // resource walk, and beside it the raw buckets, which wait only for its package paths) on a
  // thread of their own, the semantic steps (slots and the catalog, events, tracks) here, and the
  // catalog's records on the lane free first. Otherwise the steps of a lane run one after the
  // other, each on a scratch thread of its own, so a lane holds little scratch at a time. The
  // parts nothing reads after the analysis are held as their text.
  const std::uint64_t duration_us = draft_duration(draft);
  // What the packaging lane keeps, made on its thread. Its texts are moved here (each is one
  // block, which goes back whole wherever it is freed); the records are freed where they were made.
  struct PackagingParts {
    Status walked = ok();
    Json diagnostics;
    Json resources;
    Result<AssetRecords> records = AssetRecords();
    Json raw_buckets;
    // The catalog's records are made by whichever lane comes to them first: the packaging lane
    // after the raw buckets, or this one after the semantic steps. Their references to the
    // packaged files of text assets' dependencies are added once the walk has packaged them.
    std::mutex mutex;
    bool records_claimed = false;
    bool records_on_lane = false;
  } packaged;
  const auto claim_records = [&packaged] {
    const std::lock_guard lock(packaged.mutex);
    return !std::exchange(packaged.records_claimed, true);
  };
  // The catalog is made as records while the draft is alive and as a tree once it is gone:
  // the tree is several times the records' size.
  const auto make_records = [&] {
    WorkThread scratch;
    std::optional<BasicTextElementClassifier<LeanValue>> classifier;
    scratch.run([&] { classifier.emplace(draft, index); });
    packaged.records = collect_assets(draft, *materials, index, *classifier, classifier->placements(), slug);
    scratch.run([&] { classifier.reset(); });
  };
  WorkThread packaging_lane;  // declared after what it writes: it ends (its work with it) first
  packaging_lane.start([&] {
    // The raw buckets are written beside the walk; their package paths go in once it has ended.
    // Compressed as they are written, so that the text is never held whole (in drafts with
    // nested compound clips the raw buckets are nearly all of the draft).
    UnpackagedRawBuckets raw_written;
    Json raw_unpackaged;
    WorkThread raw_writer;  // declared after what it writes
    raw_writer.start([&] {
      CompressingText compressed;
      raw_written = write_raw_buckets_unpackaged(*materials, [&](std::string_view piece) { compressed.add(piece); });
      raw_unpackaged = compressed.finish();
    });
    {
      WorkThread scratch;
      PackagingContext packaging;
      packaging.base_dir = (*staging)->path();
      packaging.draft_dir = draft_file->parent_path();
      // The diagnostics are written as text as they come, and compressed a step at a time: the
      // list as a tree would be several times its text.
      auto walked = scratch.run([&]() -> Result<Json> {
        constexpr std::size_t kStep = std::size_t{1} << 20;
        CompressingText compressed;
        std::string text;
        text.reserve(kStep + kStep / 4);
        text.push_back('[');
        packaging.diagnostics_text = &text;
        // Bucket order, then array order: the lists come out the same on every run.
        for (const auto& entry : index.entries()) {
          const LeanValue& material = *entry.ref.material;
          if (auto st = collect_and_package_paths(material, material, std::string(), entry.ref.bucket,
                                                  entry.id, packaging);
              !st) {
            packaging.diagnostics_text = nullptr;
            return fail(st.error());
          }
          if (text.size() >= kStep) {
            // The last byte stays: the next record is written after a comma unless it is the
            // first.
            compressed.add(std::string_view(text).substr(0, text.size() - 1));
            text.erase(0, text.size() - 1);
          }
        }
        packaging.diagnostics_text = nullptr;
        text += ']';
        compressed.add(text);
        return compressed.finish();
      });
      if (walked) {
        packaged.diagnostics = std::move(*walked);
        packaged.resources = packaging.resources;  // copies made on the lane: the walk's records stay behind
      } else {
        packaged.walked = fail(std::move(walked.error()));
      }
      scratch.run([&] { PackagingContext gone = std::move(packaging); });
    }
    raw_writer.wait();
    if (packaged.walked) {
      // The package paths go in as the unpackaged text is read back, a piece at a time.
      CompressingText filled;
      RawBucketFill fill(raw_written.gaps, packaged.resources, [&filled](std::string_view piece) { filled.add(piece); });
      compressed_text_pieces(raw_unpackaged, [&fill](std::string_view piece) { fill.read(piece); });
      packaged.raw_buckets = filled.finish();
    }
    raw_writer.run([&] {
      raw_written = UnpackagedRawBuckets();
      raw_unpackaged = Json();
    });
    if (!packaged.walked) return;
    if (claim_records()) {
      make_records();
      packaged.records_on_lane = true;
    }
  });

  Json semantic_catalog;
  Json slots;
  Json subtitle_styles;
  {
    WorkThread scratch;
    auto built = scratch.run([&] { return draft_semantics::build_slots(draft, index); });
    semantic_catalog = draft_semantics::build_semantic_catalog(root, draft, duration_us, built.slots,
                                                               built.subtitle_style_groups);
    slots = held_as_text(scratch, built.slots);
    subtitle_styles = built.subtitle_style_groups;
    scratch.run([&] { built = {}; });
  }
  Json events;
  EventRefs event_refs;
  {
    WorkThread scratch;
    EventsText built = scratch.run([&] { return build_events(draft, index, slug); });
    events = prewritten_json(built.text);
    event_refs = built.refs;  // copies made here: the writer's buffers stay behind
    scratch.run([&] { built = {}; });
  }
  Json tracks;
  {
    WorkThread scratch;
    tracks = held_text(scratch, [&] { return build_tracks_text(draft, index); });
  }

  if (claim_records()) make_records();
  packaging_lane.wait();
  if (!packaged.walked) return fail(std::move(packaged.walked.error()));
  if (!packaged.records) return fail(std::move(packaged.records.error()));
  Json diagnostics = std::move(packaged.diagnostics);
  Json raw_buckets = std::move(packaged.raw_buckets);
  // The walk's records are copied here (the manifest keeps them) and freed there.
  Json resources = packaged.resources;
  packaging_lane.run([&] {
    packaged.resources = Json();
    give_back_freed_memory();
  });
  AssetRecords& records = *packaged.records;
  const LeanValue* canvas = json_get(draft, "canvas_config");
  Json canvas_copy = canvas == nullptr ? Json::object() : to_json(*canvas);
  Json buckets = material_buckets(*materials);
  const std::string draft_content =
      relative_slash(template_dir, *draft_file).value_or("preset_draft/draft_content.json");

  CatalogText catalog;
  {
    // The resources' references by material are gathered while the draft is dropped and the
    // edits prepared.
    ResourceRefsByMaterial refs;
    WorkThread scratch;  // declared after what it writes: it ends (its work with it) first
    scratch.start([&] { refs = resource_refs_by_material(resources); });
    // Nothing reads the draft (nor its index) from here on.
    drop_tree();
    // Blocks made here and freed on the steps' threads go back before the catalog's tree is made.
    give_back_freed_memory();
    // The catalog goes straight from its records to its text, edited as it is written.
    if (edits != nullptr) edits->prepare(semantic_catalog);
    scratch.wait();
    // Where the records were made.
    if (packaged.records_on_lane) {
      packaging_lane.run([&] { attach_dependency_refs(records, refs); });
    } else {
      attach_dependency_refs(records, refs);
    }
    catalog = catalog_text(records, refs, subtitle_styles, edits);
    scratch.run([&] { refs = ResourceRefsByMaterial(); });
  }
  if (packaged.records_on_lane) {
    packaging_lane.run([&] { packaged.records = AssetRecords(); });
  } else {
    packaged.records = AssetRecords();
  }
  subtitle_styles = Json();

  Json manifest = Json::object();
  manifest["assets"] = std::move(catalog.catalog);
  manifest["canvas"] = std::move(canvas_copy);
  manifest["duration_us"] = duration_us;
  manifest["events"] = std::move(events);
  manifest["overrides"] = Json::object();
  manifest["raw_material_buckets"] = std::move(raw_buckets);
  manifest["resource_package"] = Json{
      {"base_dir", relative_slash(template_dir, preset_dir).value_or(std::string(slug))},
      {"resources", std::move(resources)},
      {"root", "Resources"},
      {"runtime_path_policy", "package_only"}};
  manifest["schema_version"] = 1;
  manifest["semantic_catalog"] = std::move(semantic_catalog);
  manifest["slots"] = std::move(slots);
  manifest["source"] = Json{{"draft_content", draft_content},
                            {"main_draft_json_path", main.json_path},
                            {"source_sha256", source_sha256}};
  manifest["template_slug"] = slug;
  manifest["template_type"] = "complete_draft_template";
  manifest["tracks"] = std::move(tracks);

  Json analysis = Json::object();
  analysis["main_draft_json_path"] = main.json_path;
  analysis["material_buckets"] = std::move(buckets);
  analysis["notes"] = notes();
  analysis["resource_diagnostics"] = std::move(diagnostics);
  analysis["schema_version"] = 1;
  analysis["source_draft_path"] = path_text(*draft_file);
  analysis["source_sha256"] = source_sha256;
  analysis["template_slug"] = slug;

  const fs::path staged_package = (*staging)->path() / fs::path(std::string(kPackageFolder));
  return AnalysisDocuments{std::move(manifest), std::move(analysis), staged_package, live_package,
                           std::move(*staging), std::move(event_refs), std::move(catalog.refs)};
}

namespace {

Status write_json_document(const fs::path& path, const Json& value, bool sync_folder) {
  if (path.parent_path().empty()) return fail("输出路径缺少父目录。");
  fs::path backup = path.filename();
  backup.replace_extension("json.bak");
  PrettyJsonOptions options{.backup_name = backup.native(), .sync_folder = sync_folder};
  options.messages.create_folder = "创建模板目录失败：{}";
  options.messages.write = AtomicWriteMessages{};
  return atomic_write_pretty_json(path, value, options);
}

}  // namespace

Status write_json_atomic(const fs::path& path, const Json& value) { return write_json_document(path, value, true); }

namespace {

std::mutex& persist_fault_mutex() {
  static std::mutex m;
  return m;
}

std::function<std::error_code(PersistStep)>& persist_fault() {
  static std::function<std::error_code(PersistStep)> hook;
  return hook;
}

std::error_code injected(PersistStep step) {
  std::lock_guard lock(persist_fault_mutex());
  return persist_fault() ? persist_fault()(step) : std::error_code();
}

std::error_code last_error() { return {errno, std::system_category()}; }

Status write_manifest_unlocked(const fs::path& template_dir, const Json& manifest) {
  return write_json_atomic(template_dir / fs::path(std::string(kManifestFile)), manifest);
}

// What persist has replaced so far, undone in reverse order on a failure.
class Replacement {
 public:
  Replacement(fs::path template_dir, fs::path work, fs::path live_package, fs::path staged_package)
      : template_dir_(std::move(template_dir)),
        work_(std::move(work)),
        live_(std::move(live_package)),
        staged_(std::move(staged_package)) {}
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (!committed_) roll_back();
  }
  void commit() { committed_ = true; }

  // Moves the stored package aside and the new one in.
  Status swap_package() {
    const auto failure = [&](const std::error_code& ec) {
      return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(live_), ec.message());
    };
    std::error_code ec;
    if (fs::exists(fs::symlink_status(live_, ec))) {
      if (auto fault = injected(PersistStep::RetirePackage)) return failure(fault);
      if (::rename(live_.c_str(), retired().c_str()) != 0) return failure(last_error());
      package_retired_ = true;
    }
    if (fs::is_directory(fs::symlink_status(staged_, ec))) {
      if (auto fault = injected(PersistStep::PlacePackage)) return failure(fault);
      fs::create_directories(live_.parent_path(), ec);
      if (ec) return failure(ec);
      if (::rename(staged_.c_str(), live_.c_str()) != 0) return failure(last_error());
      package_placed_ = true;
    }
    return ok();
  }

  // Moves a staged document over the stored one, which is kept for a roll-back.
  Status replace_document(std::string_view name, const fs::path& staged, PersistStep keep, PersistStep commit) {
    const fs::path target = template_dir_ / fs::path(std::string(name));
    const fs::path kept = work_ / fmt::format("previous-{}", name);
    struct stat st {};
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    if (existed) {
      // A second link keeps the stored document in place until the new one replaces it.
      std::error_code ec = injected(keep);
      if (!ec && ::link(target.c_str(), kept.c_str()) != 0) {
        // A file system without hard links: a copy serves the roll-back as well.
        fs::copy_file(target, kept, ec);
      }
      if (ec) return fail(fmt::format("备份旧文件失败：{}", ec.message()));
    }
    std::error_code ec = injected(commit);
    if (!ec && ::rename(staged.c_str(), target.c_str()) != 0) ec = last_error();
    if (ec) return fail(fmt::format("提交模板文件失败：{}", ec.message()));
    documents_.push_back({target, existed ? kept : fs::path()});
    return ok();
  }

 private:
  struct Document {
    fs::path target;
    fs::path kept;  // empty: there was none before
  };

  fs::path retired() const { return work_ / "previous-package"; }

  // Best effort: each step only renames back what this run moved.
  void roll_back() {
    for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
      if (it->kept.empty()) {
        ::unlink(it->target.c_str());
      } else {
        ::rename(it->kept.c_str(), it->target.c_str());
      }
    }
    if (package_placed_) ::rename(live_.c_str(), staged_.c_str());
    if (package_retired_) ::rename(retired().c_str(), live_.c_str());
  }

  fs::path template_dir_;
  fs::path work_;
  fs::path live_;
  fs::path staged_;
  bool package_retired_ = false;
  bool package_placed_ = false;
  std::vector<Document> documents_;
  bool committed_ = false;
};

void sync_folder(const fs::path& dir) {
  posix_io::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

void set_persist_fault_for_testing(std::function<std::error_code(PersistStep step)> fault) {
  std::lock_guard lock(persist_fault_mutex());
  persist_fault() = std::move(fault);
}

Status write_manifest(const fs::path& template_dir, const Json& manifest) {
  // Two analyses of one template store one after the other.
  const FolderLock held(template_dir);
  return write_manifest_unlocked(template_dir, manifest);
}

Status persist(const fs::path& template_dir, const AnalysisDocuments& documents) {
  // Two analyses of one template store one after the other.
  const FolderLock held(template_dir);
  // Documents built by hand come without a staging folder; they get one here.
  std::shared_ptr<StagingFolder> staging = documents.staging;
  if (!staging) {
    auto created = create_staging(template_dir);
    if (!created) return fail(created.error());
    staging = std::move(*created);
  }
  // Stored once: a second persist of the same documents would find the package gone.
  if (staging->removed()) {
    return fail_fmt("清理模板自动生成资源失败（{}）：{}", path_text(staging->path()), posix_io::errno_text(ENOENT));
  }
  // Whatever happens below, the staging folder (with the old package and documents after a
  // success, the new ones after a failure) goes last.
  struct RemoveAtEnd {
    StagingFolder& folder;
    bool stored = false;
    ~RemoveAtEnd() {
      if (stored) {
        folder.start_removal();
      } else {
        folder.remove();
      }
    }
  } remove_at_end{*staging};
  const fs::path work = staging->path();
  const fs::path staged_manifest = work / fs::path(std::string(kManifestFile));
  const fs::path staged_analysis = work / fs::path(std::string(kAnalysisFile));

  // 1. Both documents whole on disk before anything stored is touched, written at once.
  if (auto fault = injected(PersistStep::StageManifest)) return fail(fmt::format("写入临时文件失败：{}", fault.message()));
  if (auto fault = injected(PersistStep::StageAnalysis)) return fail(fmt::format("写入临时文件失败：{}", fault.message()));
  Status analysis_staged = ok();
  {
    WorkThread analysis_writer;
    // The staging folder is flushed where its documents end up: the template's folder.
    analysis_writer.start([&] { analysis_staged = write_json_document(staged_analysis, documents.analysis, false); });
    const Status manifest_staged = write_json_document(staged_manifest, documents.manifest, false);
    analysis_writer.wait();
    if (!manifest_staged) return manifest_staged;
  }
  if (!analysis_staged) return analysis_staged;

  // 2. The package, then the analysis, then the manifest that names the package's files.
  Replacement replacement(template_dir, work, documents.live_package, documents.staged_package);
  if (!documents.live_package.empty()) {
    if (auto st = replacement.swap_package(); !st) return st;
  }
  if (auto st = replacement.replace_document(kAnalysisFile, staged_analysis, PersistStep::KeepAnalysis,
                                             PersistStep::CommitAnalysis);
      !st) {
    return st;
  }
  if (auto st = replacement.replace_document(kManifestFile, staged_manifest, PersistStep::KeepManifest,
                                             PersistStep::CommitManifest);
      !st) {
    return st;
  }
  replacement.commit();
  sync_folder(template_dir);
  remove_at_end.stored = true;
  return ok();
}

}  // namespace kanvo::draft_template::analyzer
