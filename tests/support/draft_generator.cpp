// Synthetic draft generator; see draft_generator.h.
#include "support/draft_generator.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kanvo::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 10> kBuckets = {
    "texts",    "text_templates", "videos",      "images",              "audios",
    "stickers", "effects",        "transitions", "material_animations", "canvases"};

std::vector<std::string> write_resources(const DraftShape& shape) {
  std::vector<std::string> paths;
  if (!shape.resource_dir || shape.resource_files == 0) return paths;
  fs::create_directories(*shape.resource_dir);
  const char* exts[] = {"mp4", "png", "mp3"};
  for (std::size_t i = 0; i < shape.resource_files; ++i) {
    const fs::path p = *shape.resource_dir / fmt::format("res_{}.{}", i, exts[i % 3]);
    std::ofstream out(p, std::ios::binary);
    std::string bytes(shape.resource_bytes, '\0');
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((i * 131 + b) & 0xff);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(p.string());
  }
  return paths;
}

// About `chars` characters of spoken words, different for each cue.
std::string cue_words(std::size_t i, std::size_t chars) {
  static constexpr const char* kWords[] = {"今天", "我们", "来聊", "一聊", "剪辑", "节奏", "字幕", "画面", "声音", "故事"};
  std::string out = fmt::format("第{}句", i);
  for (std::size_t k = 0; out.size() < chars * 3; ++k) out += kWords[(i * 7 + k * 3) % std::size(kWords)];
  return out;
}

Json material(const DraftShape& shape, const std::string& bucket, const std::string& prefix, std::size_t i,
              const std::vector<std::string>& resources) {
  const std::string id = fmt::format("{}{}-{}", prefix, bucket, i);
  Json m = Json::object();
  m["id"] = id;
  m["name"] = fmt::format("{} {}", bucket, i);
  m["duration"] = static_cast<std::uint64_t>(1000000 + i);
  if (bucket == "texts") {
    m["type"] = "text";
    const std::string words = shape.text_chars > 0 ? cue_words(i, shape.text_chars) : fmt::format("字幕 {} 的文本", i);
    m["content"] = fmt::format(
        R"({{"text":"{}","styles":[{{"range":[0,6],"size":8,"font":{{"path":"/fonts/f{}.ttf"}}}}]}})", words,
        i % 7);
    m["font_resource_id"] = i % 2 == 0 ? "0" : "7001";
  } else if (bucket == "text_templates") {
    m["type"] = "text_template";
    m["text_info_resources"] = Json::array(
        {Json{{"text_material_id", fmt::format("{}texts-{}", prefix, i)}}});
    m["resource_id"] = fmt::format("{}", 100000 + i);
  } else if (bucket == "videos" || bucket == "images" || bucket == "audios") {
    m["type"] = bucket == "audios" ? "music" : "video";
    m["path"] = resources.empty() ? fmt::format("/media/{}/{}.bin", bucket, i)
                                  : resources[i % resources.size()];
    m["width"] = 1920;
    m["height"] = 1080;
  } else {
    m["type"] = bucket == "effects" ? "video_effect" : bucket.substr(0, bucket.size() - 1);
    m["effect_id"] = fmt::format("{}", 200000 + i);
    m["path"] = fmt::format("C:/Users/u/AppData/Local/JianyingPro/User Data/Cache/effect/{}/a.png", i);
    m["source_platform"] = 1;
  }
  return m;
}

Json draft_of(const DraftShape& shape, const std::string& prefix, std::size_t depth,
              const std::vector<std::string>& resources) {
  Json materials = Json::object();
  for (const char* bucket : kBuckets) {
    Json list = Json::array();
    for (std::size_t i = 0; i < shape.materials_per_bucket; ++i) {
      list.push_back(material(shape, bucket, prefix, i, resources));
    }
    materials[bucket] = std::move(list);
  }
  Json drafts = Json::array();
  if (depth < shape.nesting_depth) {
    DraftShape inner = shape;
    inner.tracks = std::max<std::size_t>(1, static_cast<std::size_t>(shape.tracks * shape.nested_scale));
    inner.segments_per_track =
        std::max<std::size_t>(1, static_cast<std::size_t>(shape.segments_per_track * shape.nested_scale));
    inner.materials_per_bucket =
        std::max<std::size_t>(1, static_cast<std::size_t>(shape.materials_per_bucket * shape.nested_scale));
    for (std::size_t n = 0; n < shape.nested_drafts; ++n) {
      const std::string inner_prefix = fmt::format("{}d{}.", prefix, n);
      drafts.push_back(Json{{"id", fmt::format("{}compound-{}", prefix, n)},
                            {"name", fmt::format("compound {}", n)},
                            {"draft", draft_of(inner, inner_prefix, depth + 1, resources)}});
    }
  }
  materials["drafts"] = std::move(drafts);

  Json tracks = Json::array();
  std::uint64_t total = 0;
  const std::size_t main_buckets = 5;  // texts .. audios carry segments
  for (std::size_t t = 0; t < shape.tracks; ++t) {
    const std::string bucket = kBuckets[t % main_buckets];
    Json segments = Json::array();
    std::uint64_t start = 0;
    for (std::size_t s = 0; s < shape.segments_per_track; ++s) {
      const std::size_t m = (t * shape.segments_per_track + s) % shape.materials_per_bucket;
      const std::uint64_t duration = 500000 + (s % 7) * 100000;
      Json extra = Json::array(
          {fmt::format("{}material_animations-{}", prefix, m), fmt::format("{}effects-{}", prefix, m)});
      if (s == 0 && !materials["drafts"].empty()) {
        extra.push_back(fmt::format("{}compound-{}", prefix, t % shape.nested_drafts));
      }
      segments.push_back(Json{{"id", fmt::format("{}seg-{}-{}", prefix, t, s)},
                              {"material_id", fmt::format("{}{}-{}", prefix, bucket, m)},
                              {"extra_material_refs", std::move(extra)},
                              {"target_timerange", Json{{"start", start}, {"duration", duration}}},
                              {"source_timerange", Json{{"start", 0}, {"duration", duration}}},
                              {"volume", 1.0},
                              {"clip", Json{{"alpha", 1.0}, {"scale", Json{{"x", 1.0}, {"y", 1.0}}}}}});
      start += duration;
    }
    total = std::max(total, start);
    tracks.push_back(Json{{"id", fmt::format("{}track-{}", prefix, t)},
                          {"type", bucket == "texts" || bucket == "text_templates" ? "text" : "video"},
                          {"name", ""},
                          {"segments", std::move(segments)}});
  }
  return Json{{"canvas_config", Json{{"width", 1080}, {"height", 1920}}},
              {"duration", total},
              {"materials", std::move(materials)},
              {"tracks", std::move(tracks)}};
}

}  // namespace

Json generate_draft(const DraftShape& shape) {
  const std::vector<std::string> resources = write_resources(shape);
  if (!shape.thin_root) return draft_of(shape, "", 0, resources);
  const DraftShape wrapper{.tracks = 1, .segments_per_track = 1, .materials_per_bucket = 1, .nested_drafts = 0};
  Json root = draft_of(wrapper, "root.", 0, resources);
  Json main = draft_of(shape, "", 0, resources);
  const std::string main_id = "root.compound-main";
  root["duration"] = main["duration"];
  root["tracks"][0]["segments"][0]["extra_material_refs"].push_back(main_id);
  root["materials"]["drafts"] =
      Json::array({Json{{"id", main_id}, {"name", "main"}, {"draft", std::move(main)}}});
  return root;
}

namespace {

Json text_material(const std::string& id, const std::string& words) {
  return Json{{"id", id}, {"type", "text"}, {"content", to_compact(Json{{"text", words}})}};
}

Json timed_segment(const std::string& material_id, std::uint64_t start_us, std::uint64_t duration_us) {
  return Json{{"material_id", material_id},
              {"target_timerange", Json{{"start", start_us}, {"duration", duration_us}}}};
}

}  // namespace

Json opening_texts_draft(std::size_t count, std::size_t tracks) {
  tracks = std::max<std::size_t>(tracks, 1);
  Json texts = Json::array();
  std::vector<Json> segments(tracks, Json::array());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = fmt::format("t{}", i);
    texts.push_back(text_material(id, fmt::format("开场文字 {}", i)));
    segments[i % tracks].push_back(timed_segment(id, 0, (1000 + 200 * i) * 1000));
  }
  Json track_list = Json::array();
  for (Json& list : segments) track_list.push_back(Json{{"type", "text"}, {"segments", std::move(list)}});
  return Json{{"materials", Json{{"texts", std::move(texts)}}}, {"tracks", std::move(track_list)}};
}

Json nested_titles_draft(std::size_t nested, std::size_t segments, std::size_t refs_per_segment) {
  Json drafts = Json::array();
  for (std::size_t n = 0; n < nested; ++n) {
    const std::string text_id = fmt::format("c{}", n);
    Json inner{{"materials", Json{{"texts", Json::array({text_material(text_id, fmt::format("复合标题 {}", n))})}}},
               {"tracks", Json::array({Json{{"type", "text"},
                                            {"segments", Json::array({timed_segment(text_id, 0, 2000000)})}}})}};
    drafts.push_back(Json{{"id", fmt::format("compound-{}", n)}, {"draft", std::move(inner)}});
  }
  Json video_segments = Json::array();
  for (std::size_t s = 0; s < segments; ++s) {
    Json refs = Json::array();
    for (std::size_t r = 0; r < refs_per_segment && nested > 0; ++r) {
      refs.push_back(fmt::format("compound-{}", (s * refs_per_segment + r) % nested));
    }
    Json segment = timed_segment("video-0", 0, (1000 + s) * 1000);
    segment["extra_material_refs"] = std::move(refs);
    video_segments.push_back(std::move(segment));
  }
  Json materials{{"texts", Json::array({text_material("late", "稍后出现的文字")})},
                 {"videos", Json::array({Json{{"id", "video-0"}, {"type", "video"}, {"width", 1920}, {"height", 1080}}})},
                 {"drafts", std::move(drafts)}};
  Json tracks = Json::array({Json{{"type", "video"}, {"segments", std::move(video_segments)}},
                             Json{{"type", "text"}, {"segments", Json::array({timed_segment("late", 3000000, 2000000)})}}});
  return Json{{"materials", std::move(materials)}, {"tracks", std::move(tracks)}};
}

}  // namespace kanvo::testing
