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

// The order matters: draft_of gives track t the bucket kBuckets[t % 5], so the first five carry
// segments and the rest are reached through references. Every bucket gets the same number of
// materials, which lets text template i name text i.
constexpr std::array<const char*, 10> kBuckets = {
    "texts",    "text_templates", "videos",      "images",              "audios",
    "stickers", "effects",        "transitions", "material_animations", "canvases"};

std::vector<std::string> write_resources(const DraftShape& shape) {
  std::vector<std::string> paths;
  // With no folder or no files the list stays empty, and material() then falls back to made-up
  // /media paths.
  if (!shape.resource_dir || shape.resource_files == 0) return paths;
  fs::create_directories(*shape.resource_dir);
  const char* exts[] = {"mp4", "png", "mp3"};
  for (std::size_t i = 0; i < shape.resource_files; ++i) {
    const fs::path p = *shape.resource_dir / fmt::format("res_{}.{}", i, exts[i % 3]);
    std::ofstream out(p, std::ios::binary);
    std::string bytes(shape.resource_bytes, '\0');
    // The bytes are a counter that starts at 131 * i, cut to eight bits: file 0 begins 0, 1, 2 and
    // file 1 begins 131, 132, 133. Files less than 256 apart in number therefore differ in
    // content, and a rerun writes the same bytes. The extension is a label; no real media is
    // encoded.
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((i * 131 + b) & 0xff);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(p.string());
  }
  return paths;
}

// About `chars` characters of spoken words, different for each cue, as the words a caption
// recogniser times one by one.
std::vector<std::string> cue_tokens(std::size_t i, std::size_t chars) {
  static constexpr const char* kWords[] = {"今天", "我们", "来聊", "一聊", "剪辑", "节奏", "字幕", "画面", "声音", "故事"};
  // The cue number makes the texts differ, since the choice of words below repeats after ten cues.
  std::vector<std::string> tokens{fmt::format("第{}句", i)};
  std::size_t size = tokens.front().size();
  // The target is in bytes, at three UTF-8 bytes for a Chinese character. With i = 0 and chars =
  // 10 it is 30 bytes: the opening token has 7, and four words of 6 bytes bring it to 31, which is
  // 11 characters. The last word may overshoot, and a very small `chars` leaves the opening token
  // alone.
  for (std::size_t k = 0; size < chars * 3; ++k) {
    // The step 3 shares no factor with the ten words, so a cue uses all ten before one returns.
    // The 7 shifts the starting word from cue to cue: cue 1 starts at index 7, cue 2 at index 4.
    tokens.emplace_back(kWords[(i * 7 + k * 3) % std::size(kWords)]);
    size += tokens.back().size();
  }
  return tokens;
}

// The words of text material `i`, one token per recognised word.
std::vector<std::string> text_tokens(const DraftShape& shape, std::size_t i) {
  // A text_chars of 0 selects the short fixed text as a single token, so the word timings then
  // have one entry.
  if (shape.text_chars > 0) return cue_tokens(i, shape.text_chars);
  return {fmt::format("字幕 {} 的文本", i)};
}

// Puts no separator between the tokens, so the result equals the text that add_text_members builds
// from the same tokens.
std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& token : tokens) out += token;
  return out;
}

std::size_t utf16_units(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Continuation bytes (binary 10xxxxxx) are skipped, so each character counts once, at its lead
    // byte. A lead byte from 0xf0 up opens a four-byte sequence, which takes a surrogate pair in
    // UTF-16 and counts two. Thus two Chinese characters give 2 from six bytes, and one emoji of
    // four bytes also gives 2. The input must be valid UTF-8.
    if ((c & 0xc0) != 0x80) units += c >= 0xf0 ? 2 : 1;
  }
  return units;
}

Json solid(double r, double g, double b) {
  return Json{{"render_type", "solid"}, {"solid", Json{{"alpha", 1.0}, {"color", Json::array({r, g, b})}}}};
}

// Builds an id in the shape of a version 4 UUID from `i` and `salt` alone, so equal shapes give
// equal drafts. For i = 1 and salt = 1 the result is 5a17c0df-0001-4001-801f-1f2e3d4c5f3c.
// Different salts keep apart the two ids that one audio material carries.
std::string local_material_id(std::size_t i, std::size_t salt) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", 0x5a17c0deu + i, salt & 0xffff, i % 0xfff,
                     (i * 31) % 0xfff, 0x1f2e3d4c5b6aULL + i * 977 + salt);
}

// Templates and animations build their paths below this folder. material() spells the same folder
// out in its own format string, so a change here has to be made there too.
constexpr const char* kEffectCache = "C:/Users/u/AppData/Local/JianyingPro/User Data/Cache/effect";

// The members a text material carries besides the ones every generated material has: the
// styled content, the recogniser's word timings, and the font, border, shadow and layout fields.
void add_text_members(Json& m, const DraftShape& shape, std::size_t i) {
  const std::vector<std::string> tokens = text_tokens(shape, i);
  std::string text;
  Json words{{"start_time", Json::array()}, {"end_time", Json::array()}, {"text", Json::array()}};
  // The three arrays in `words` run in parallel, one entry per token. Each word starts 240 after
  // the one before and lasts 230, so token 2 runs from 480 to 710 and a gap of 10 follows. The
  // timings depend on the token's place and not on its length.
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    text += tokens[k];
    words["start_time"].push_back(k * 240);
    words["end_time"].push_back(k * 240 + 230);
    words["text"].push_back(tokens[k]);
  }
  // Seven font paths are shared by all texts, and the same path goes into the style and into
  // font_path so that the two agree.
  const std::string font = fmt::format("/fonts/f{}.ttf", i % 7);
  // One style covers the whole text. Its range ends at the length in UTF-16 units, not bytes: the
  // short text for i = 0 has 18 bytes but a range of 0 to 8.
  Json style{{"fill", Json{{"alpha", 1.0}, {"content", solid(1.0, 1.0, 1.0)}}},
             {"font", Json{{"id", ""}, {"path", font}}},
             {"range", Json::array({0, utf16_units(text)})},
             {"size", 8.0},
             {"bold", false},
             {"italic", false},
             {"underline", false},
             {"strokes", Json::array({Json{{"content", solid(0.0, 0.0, 0.0)}, {"width", 0.08}}})},
             {"useLetterColor", true}};
  // The content is a JSON document stored as a string inside the material. This replaces the
  // simpler content that material() wrote before the call, and the serialiser does the quoting
  // here.
  m["content"] = to_compact(Json{{"styles", Json::array({std::move(style)})}, {"text", text}});
  m["words"] = std::move(words);
  // update() overwrites members that already exist and adds the others. The task id groups texts
  // by the hundred: texts 0 to 99 share task-0, and text 100 begins task-1.
  m.update(Json{{"add_type", 2}, {"alignment", 1}, {"background_alpha", 1.0}, {"background_color", ""},
                {"background_height", 0.14}, {"background_horizontal_offset", 0.0},
                {"background_round_radius", 0.0}, {"background_style", 0}, {"background_vertical_offset", 0.0},
                {"background_width", 0.14}, {"base_content", ""}, {"bold_width", 0.0}, {"border_alpha", 1.0},
                {"border_color", "#000000"}, {"border_width", 0.08},
                {"caption_template_info", Json{{"category_id", ""}, {"category_name", ""}, {"effect_id", ""},
                                               {"is_new", false}, {"path", ""}, {"request_id", ""},
                                               {"resource_id", ""}, {"resource_name", ""},
                                               {"source_platform", 0}}},
                {"check_flag", 15}, {"combo_info", Json{{"text_templates", Json::array()}}},
                {"fixed_height", -1.0}, {"fixed_width", -1.0}, {"font_category_id", ""},
                {"font_category_name", ""}, {"font_id", ""}, {"font_name", ""}, {"font_path", font},
                {"font_size", 8.0}, {"font_source_platform", 0}, {"font_team_id", ""}, {"font_title", "none"},
                {"font_url", ""}, {"fonts", Json::array()}, {"force_apply_line_max_width", false},
                {"global_alpha", 1.0}, {"group_id", ""}, {"has_shadow", false},
                {"initial_scale", 1.0}, {"inner_padding", -1.0}, {"is_rich_text", false},
                {"italic_degree", 0}, {"ktv_color", ""}, {"language", "zh-Hans"}, {"layer_weight", 1},
                {"letter_spacing", 0.0}, {"line_feed", 1}, {"line_max_width", 0.82}, {"line_spacing", 0.02},
                {"multi_language_current", "none"}, {"original_size", Json::array()},
                {"preset_category", ""}, {"preset_category_id", ""}, {"preset_has_set_alignment", false},
                {"preset_id", ""}, {"preset_index", 0}, {"preset_name", ""},
                {"recognize_task_id", fmt::format("task-{}", i / 100)}, {"recognize_type", 1},
                {"relevance_segment", Json::array()}, {"shadow_alpha", 0.9}, {"shadow_angle", -45.0},
                {"shadow_color", ""}, {"shadow_distance", 5.0},
                {"shadow_point", Json{{"x", 0.6363961030678928}, {"y", -0.6363961030678928}}},
                {"shadow_smoothing", 0.45}, {"shape_clip_x", false}, {"shape_clip_y", false},
                {"source_from", ""}, {"style_name", ""}, {"sub_type", 0}, {"subtitle_keywords", nullptr},
                {"subtitle_template_original_fontsize", 0.0}, {"text_alpha", 1.0}, {"text_color", "#FFFFFF"},
                {"text_curve", nullptr}, {"text_preset_resource_id", ""}, {"text_size", 30},
                {"text_to_audio_ids", Json::array()}, {"tts_auto_update", false}, {"typesetting", 0},
                {"underline", false}, {"underline_offset", 0.22}, {"underline_width", 0.05},
                {"use_effect_default_color", true}});
}

// Videos and images: crop corners, matting, stabilisation and the algorithm settings.
void add_video_members(Json& m, std::size_t i) {
  // The path must already be set as a string, which material() does before it calls this; on a
  // missing path get() would throw. The name further down is the part after the last slash, so
  // /media/videos/3.bin gives 3.bin. Without a slash find_last_of returns npos, and adding 1 wraps
  // to 0, which keeps the whole path.
  const std::string path = m["path"].get<std::string>();
  // Every third material, from number 0, has has_audio set to false, so a draft of several
  // materials contains both cases.
  m.update(Json{
      {"aigc_type", "none"}, {"audio_fade", nullptr}, {"cartoon_path", ""}, {"category_id", ""},
      {"category_name", "local"}, {"check_flag", 62978047},
      {"crop", Json{{"lower_left_x", 0.0}, {"lower_left_y", 1.0}, {"lower_right_x", 1.0}, {"lower_right_y", 1.0},
                    {"upper_left_x", 0.0}, {"upper_left_y", 0.0}, {"upper_right_x", 1.0}, {"upper_right_y", 0.0}}},
      {"crop_ratio", "free"}, {"crop_scale", 1.0}, {"extra_type_option", 0}, {"formula_id", ""},
      {"freeze", nullptr}, {"has_audio", i % 3 != 0}, {"has_sound_separated", false},
      {"intensifies_audio_path", ""}, {"intensifies_path", ""}, {"is_ai_generate_content", false},
      {"is_copyright", false}, {"is_text_edit_overdub", false}, {"is_unified_beauty_mode", false},
      {"local_id", ""}, {"local_material_id", local_material_id(i, 1)}, {"material_id", ""},
      {"material_name", path.substr(path.find_last_of('/') + 1)}, {"material_url", ""},
      {"matting", Json{{"flag", 0}, {"has_use_quick_brush", false}, {"has_use_quick_eraser", false},
                       {"interactiveTime", Json::array()}, {"path", ""}, {"strokes", Json::array()}}},
      {"media_path", ""}, {"object_locked", nullptr}, {"origin_material_id", ""}, {"picture_from", "none"},
      {"picture_set_category_id", ""}, {"picture_set_category_name", ""}, {"request_id", ""},
      {"reverse_intensifies_path", ""}, {"reverse_path", ""}, {"smart_match_info", nullptr},
      {"smart_motion", nullptr}, {"source", 0}, {"source_platform", 0},
      {"stable", Json{{"matrix_path", ""}, {"stable_level", 0},
                      {"time_range", Json{{"duration", 0}, {"start", 0}}}}},
      {"team_id", ""},
      {"video_algorithm", Json{{"algorithms", Json::array()}, {"complement_frame_config", nullptr},
                               {"deflicker", nullptr}, {"gameplay_configs", Json::array()},
                               {"motion_blur_config", nullptr}, {"noise_reduction", nullptr}, {"path", ""},
                               {"quality_enhance", nullptr}, {"time_range", nullptr}}}});
}

void add_audio_members(Json& m, std::size_t i) {
  // The salts 2 and 3 give local_material_id and music_id different values for the same material,
  // and both differ from the id that add_video_members makes with salt 1.
  m.update(Json{{"app_id", 0}, {"category_id", ""}, {"category_name", "local"}, {"check_flag", 1},
                {"copyright_limit_type", "none"}, {"effect_id", ""}, {"formula_id", ""},
                {"intensifies_path", ""}, {"is_ai_clone_tone", false}, {"is_text_edit_overdub", false},
                {"is_ugc", false}, {"local_material_id", local_material_id(i, 2)},
                {"music_id", local_material_id(i, 3)}, {"query", ""}, {"request_id", ""}, {"resource_id", ""},
                {"search_id", ""}, {"source_from", ""}, {"source_platform", 0}, {"team_id", ""}, {"text_id", ""},
                {"tone_category_id", ""}, {"tone_category_name", ""}, {"tone_effect_id", ""},
                {"tone_effect_name", ""}, {"tone_platform", ""}, {"tone_second_category_id", ""},
                {"tone_second_category_name", ""}, {"tone_speaker", ""}, {"tone_type", ""}, {"video_id", ""},
                {"wave_points", Json::array()}});
}

// Downloaded resources (templates, stickers, effects, transitions): their catalogue fields.
void add_resource_members(Json& m, const std::string& bucket, std::size_t i) {
  // Category ids repeat after 40 materials, while resource ids stay distinct. For a text template
  // this replaces the resource_id from material(): template 3 changes from 100003 to 700003, while
  // its path below still uses 100003.
  m.update(Json{{"category_id", fmt::format("{}", 9000 + i % 40)}, {"category_name", "热门"}, {"platform", "all"},
                {"request_id", ""}, {"resource_id", fmt::format("{}", 700000 + i)}, {"team_id", ""}});
  if (bucket == "text_templates") {
    m["path"] = fmt::format("{}/{}/template", kEffectCache, 100000 + i);
    m["resource_name"] = fmt::format("模板 {}", i);
    // The entries are extended in place by reference, so the text_material_id that material()
    // stored in them stays.
    for (Json& info : m["text_info_resources"]) {
      info["attach_info"] = Json{{"clip", Json{{"scale", Json{{"x", 1.0}, {"y", 1.0}}},
                                              {"transform", Json{{"x", 0.0}, {"y", 0.0}}}}}};
      info["extra_material_refs"] = Json::array();
      info["order"] = 0;
    }
  } else if (bucket == "effects") {
    m.update(Json{{"adjust_params", Json::array()}, {"apply_target_type", 0}, {"render_index", 0},
                  {"time_range", nullptr}, {"value", 1.0}, {"version", ""}});
  } else if (bucket == "transitions") {
    // Transitions alternate, even numbers overlapping and odd ones not.
    m["is_overlap"] = i % 2 == 0;
  }
}

Json material(const DraftShape& shape, const std::string& bucket, const std::string& prefix, std::size_t i,
              const std::vector<std::string>& resources) {
  // References elsewhere are made by formatting the same pattern again, not by looking the id up:
  // prefix "d0.", bucket "texts" and i = 3 give "d0.texts-3". A change of the pattern has to reach
  // draft_of, segment_extras and the template's text reference below.
  const std::string id = fmt::format("{}{}-{}", prefix, bucket, i);
  Json m = Json::object();
  m["id"] = id;
  m["name"] = fmt::format("{} {}", bucket, i);
  m["duration"] = static_cast<std::uint64_t>(1000000 + i);
  if (bucket == "texts") {
    m["type"] = "text";
    const std::string words = joined(text_tokens(shape, i));
    // The doubled braces are fmt's escape for single ones. The words go into the JSON text
    // unescaped, so the generated words must hold no quotes, backslashes or control characters.
    // The range here is the fixed 0 to 6; with full_members the whole string is replaced by one
    // whose range is computed.
    m["content"] = fmt::format(
        R"({{"text":"{}","styles":[{{"range":[0,6],"size":8,"font":{{"path":"/fonts/f{}.ttf"}}}}]}})", words,
        i % 7);
    // Alternates between two values, so that even and odd texts differ in this member.
    m["font_resource_id"] = i % 2 == 0 ? "0" : "7001";
  } else if (bucket == "text_templates") {
    m["type"] = "text_template";
    // Template i names text i of the same draft, which exists because both buckets have the same
    // number of materials.
    m["text_info_resources"] = Json::array(
        {Json{{"text_material_id", fmt::format("{}texts-{}", prefix, i)}}});
    m["resource_id"] = fmt::format("{}", 100000 + i);
  } else if (bucket == "videos" || bucket == "images" || bucket == "audios") {
    m["type"] = bucket == "audios" ? "music" : "video";
    // The files are shared out by remainder: with four files, material 5 takes res_1.png. Videos,
    // images and audios with the same number get the same file, whatever its extension.
    m["path"] = resources.empty() ? fmt::format("/media/{}/{}.bin", bucket, i)
                                  : resources[i % resources.size()];
    m["width"] = 1920;
    m["height"] = 1080;
  } else {
    // Apart from effects, the type is the bucket name without its last letter, so "stickers" gives
    // "sticker".
    m["type"] = bucket == "effects" ? "video_effect" : bucket.substr(0, bucket.size() - 1);
    m["effect_id"] = fmt::format("{}", 200000 + i);
    m["path"] = fmt::format("C:/Users/u/AppData/Local/JianyingPro/User Data/Cache/effect/{}/a.png", i);
    m["source_platform"] = 1;
  }
  // The fuller members come last because the helpers build on the basic ones: the video helper
  // reads the path, the resource helper extends the template entries, and the text helper replaces
  // the content.
  if (shape.full_members) {
    if (bucket == "texts") {
      add_text_members(m, shape, i);
    } else if (bucket == "videos" || bucket == "images") {
      add_video_members(m, i);
    } else if (bucket == "audios") {
      add_audio_members(m, i);
    } else {
      add_resource_members(m, bucket, i);
    }
  }
  return m;
}

// A segment's own extra materials, as the editor makes them for each clip it places: each is
// added to its bucket and named in the answer's order.
Json segment_extras(Json& materials, const std::string& prefix, const std::string& bucket, std::size_t t,
                    std::size_t s, std::size_t m) {
  // The bucket decides how many extras a segment gets. A video or image segment gets six of its
  // own, an audio segment four, and a text or text template segment just the animation entry.
  const bool visual = bucket == "videos" || bucket == "images";
  const bool audio = bucket == "audios";
  Json refs = Json::array();
  auto add = [&](const char* to, Json material) {
    // The "-seg-" part keeps these ids apart from the numbered materials, as in "canvases-seg-2-0"
    // beside "canvases-0". Track and segment number make an id unique within its bucket, since
    // add() runs at most once per bucket for a segment.
    const std::string id = fmt::format("{}{}-seg-{}-{}", prefix, to, t, s);
    material["id"] = id;
    // A bucket not in kBuckets, such as speeds, does not exist at first. Indexing creates a null
    // there, and push_back turns the null into an array.
    materials[to].push_back(std::move(material));
    refs.push_back(id);
  };
  if (visual || audio) {
    add("speeds", Json{{"curve_speed", nullptr}, {"mode", 0}, {"speed", 1.0}, {"type", "speed"}});
    add("placeholder_infos", Json{{"error_path", ""}, {"error_text", ""}, {"meta_type", "none"}, {"res_path", ""},
                                  {"res_text", ""}, {"type", "placeholder_info"}});
  }
  if (visual) {
    add("canvases", Json{{"album_image", ""}, {"blur", 0.0}, {"color", ""}, {"image", ""}, {"image_id", ""},
                         {"image_name", ""}, {"source_platform", 0}, {"team_id", ""}, {"type", "canvas_color"}});
  }
  // The test is repeated, not merged with the one above, so that a visual segment's canvas comes
  // between its placeholder and its channel mapping in the references.
  if (visual || audio) {
    add("sound_channel_mappings",
        Json{{"audio_channel_mapping", 0}, {"is_config_open", false}, {"type", ""}});
    add("vocal_separations", Json{{"choice", 0}, {"production_path", ""}, {"removed_sounds", Json::array()},
                                  {"time_range", nullptr}, {"type", "vocal_separation"}});
  }
  if (!audio) {
    Json animations = Json::array();
    // Segments 0, 3, 6 and so on get an entrance animation; the others still get a
    // material_animations entry, with an empty list. The effect number repeats every 60 materials,
    // so many segments share few animation resources.
    if (s % 3 == 0) {
      const std::size_t effect = 1500000 + m % 60;
      animations.push_back(Json{{"anim_adjust_params", nullptr}, {"category_id", "ruchang"},
                                {"category_name", "入场"}, {"duration", 500000},
                                {"id", fmt::format("{}", effect)}, {"material_type", visual ? "video" : "sticker"},
                                {"name", "渐显"}, {"panel", ""},
                                {"path", fmt::format("{}/{}/{:x}", kEffectCache, effect, effect * 2654435761u)},
                                {"platform", "all"}, {"request_id", ""}, {"resource_id", fmt::format("{}", effect)},
                                {"start", 0}, {"type", "in"}});
    }
    add("material_animations", Json{{"animations", std::move(animations)}, {"multi_language_current", "none"},
                                    {"type", "sticker_animation"}});
  }
  // Segments 3, 7, 11 and so on also name a transition. It is not created here: the transitions
  // bucket already holds number m, because m is below the number of materials per bucket.
  if (visual && s % 4 == 3) refs.push_back(fmt::format("{}transitions-{}", prefix, m));
  return refs;
}

// Every member a segment carries besides its material, timing and references.
void add_segment_members(Json& segment, const std::string& bucket, std::size_t t, std::size_t s) {
  const bool text = bucket == "texts" || bucket == "text_templates";
  Json keyframes = Json::array();
  // Segments 5, 15, 25 and so on of the tracks without text get keyframes.
  if (!text && s % 10 == 5) {
    Json list = Json::array();
    // Two points scale from 1.0 at offset 0 to 1.2 at offset 400000. The shortest segment draft_of
    // makes lasts 500000, so both points lie inside it. The ids carry no draft prefix, so nested
    // drafts repeat them.
    for (int k = 0; k < 2; ++k) {
      list.push_back(Json{{"curveType", "Line"}, {"graphID", ""}, {"id", fmt::format("kf-{}-{}-{}", t, s, k)},
                          {"left_control", Json{{"x", 0.0}, {"y", 0.0}}},
                          {"right_control", Json{{"x", 0.0}, {"y", 0.0}}}, {"string_value", ""},
                          {"time_offset", k * 400000}, {"values", Json::array({1.0 + 0.2 * k})}});
    }
    keyframes.push_back(Json{{"id", fmt::format("kfs-{}-{}", t, s)}, {"keyframe_list", std::move(list)},
                             {"material_id", ""}, {"property_type", "KFTypeScaleX"}});
  }
  // The update is shallow: the small clip object from draft_of is replaced whole, which is why
  // alpha and scale are written again. Text sits at y = -0.78 and takes its render_index from
  // 14000 up, so text track 1 has 14001 and video track 2 has 2.
  segment.update(Json{
      {"caption_info", nullptr}, {"cartoon", false},
      {"clip", Json{{"alpha", 1.0}, {"flip", Json{{"horizontal", false}, {"vertical", false}}}, {"rotation", 0.0},
                    {"scale", Json{{"x", 1.0}, {"y", 1.0}}},
                    {"transform", Json{{"x", 0.0}, {"y", text ? -0.78 : 0.0}}}}},
      {"color_correct_alg_result", ""}, {"common_keyframes", std::move(keyframes)}, {"desc", ""},
      {"digital_human_template_group_id", ""}, {"enable_adjust", !text}, {"enable_adjust_mask", false},
      {"enable_color_correct_adjust", false}, {"enable_color_curves", true}, {"enable_color_match_adjust", false},
      {"enable_color_wheels", true}, {"enable_hsl", false}, {"enable_lut", !text},
      {"enable_smart_color_adjust", false}, {"enable_video_mask", true}, {"group_id", ""},
      {"hdr_settings", text ? Json(nullptr) : Json{{"intensity", 1.0}, {"mode", 1}, {"nits", 1000}}},
      {"intensifies_audio", false}, {"is_loop", false}, {"is_placeholder", false}, {"is_tone_modify", false},
      {"keyframe_refs", Json::array()}, {"last_nonzero_volume", 1.0}, {"lyric_keyframes", nullptr},
      {"raw_segment_id", ""}, {"render_index", text ? 14000 + t : t},
      {"render_timerange", Json{{"duration", 0}, {"start", 0}}},
      {"responsive_layout", Json{{"enable", false}, {"horizontal_pos_layout", 0}, {"size_layout", 0},
                                 {"target_follow", ""}, {"vertical_pos_layout", 0}}},
      {"reverse", false}, {"source", "segmentsourcenormal"}, {"speed", 1.0}, {"state", 0}, {"template_id", ""},
      {"template_scene", "default"}, {"track_attribute", 0}, {"track_render_index", t},
      {"uniform_scale", Json{{"on", true}, {"value", 1.0}}}, {"visible", true}});
  // draft_of writes a source range for every segment; for text and text templates it is cleared to
  // null here.
  if (text) segment["source_timerange"] = nullptr;
}

// The document members around materials and tracks, and the buckets a draft always has.
void add_draft_members(Json& draft, const std::string& prefix) {
  Json& materials = draft["materials"];
  for (const char* bucket :
       {"ai_translates", "audio_balances", "audio_effects", "audio_fades", "audio_track_indexes", "beats",
        "chromas", "color_curves", "digital_humans", "flowers", "green_screens", "handwrites", "hsl",
        "log_color_wheels", "loudnesses", "manual_deformations", "masks", "material_colors",
        "multi_language_refs", "placeholder_infos", "placeholders", "plugin_effects", "primary_color_wheels",
        "realtime_denoises", "shapes", "smart_crops", "smart_relights", "sound_channel_mappings", "speeds",
        "tail_leaders", "time_marks", "video_effects", "video_trackings", "vocal_beautifys",
        "vocal_separations"}) {
    // The check keeps buckets that segment_extras has already filled, such as speeds. It also
    // makes a second call on the same draft harmless, which generate_draft relies on for a thin
    // root.
    if (!materials.contains(bucket)) materials[bucket] = Json::array();
  }
  // Each compound entry is extended around its nested draft. The nested draft itself is untouched,
  // having received its own members when draft_of built it.
  for (Json& compound : materials["drafts"]) {
    compound.update(Json{{"combination_id", ""}, {"combination_type", "none"}, {"draft_cover_path", ""},
                         {"draft_file_path", ""}, {"precompile_combination", false}, {"type", "combination"}});
  }
  for (Json& track : draft["tracks"]) {
    track.update(Json{{"attribute", 0}, {"flag", 0}, {"is_default_name", true}});
  }
  // Set by index because an update with a new canvas_config object would drop the width and height
  // already there.
  draft["canvas_config"]["ratio"] = "original";
  const Json platform{{"app_id", 3704}, {"app_source", "lv"}, {"app_version", "5.9.0"}, {"os", "windows"},
                      {"os_version", "10.0.22631"}};
  // None of these keys is duration, materials or tracks, so the generated body of the draft
  // survives the update.
  draft.update(Json{
      {"color_space", 0},
      {"config", Json{{"adjust_max_index", 1}, {"attachment_info", Json::array()}, {"combination_max_index", 1},
                      {"export_range", nullptr}, {"extract_audio_last_index", 1}, {"lyrics_recognition_id", ""},
                      {"lyrics_sync", true}, {"lyrics_taskinfo", Json::array()}, {"maintrack_adsorb", true},
                      {"material_save_mode", 0}, {"multi_language_current", "none"},
                      {"multi_language_list", Json::array()}, {"multi_language_main", "none"},
                      {"multi_language_mode", "none"}, {"original_sound_last_index", 1},
                      {"record_audio_last_index", 1}, {"sticker_max_index", 1}, {"subtitle_keywords_config", nullptr},
                      {"subtitle_recognition_id", ""}, {"subtitle_sync", true}, {"subtitle_taskinfo", Json::array()},
                      {"system_font_list", Json::array()}, {"video_mute", false}, {"zoom_info_params", nullptr}}},
      {"cover", nullptr}, {"create_time", 0}, {"extra_info", nullptr}, {"fps", 30.0},
      {"free_render_index_mode_on", false}, {"group_container", nullptr},
      {"id", fmt::format("{}draft", prefix)}, {"keyframe_graph_list", Json::array()},
      {"keyframes", Json{{"adjusts", Json::array()}, {"audios", Json::array()}, {"effects", Json::array()},
                         {"filters", Json::array()}, {"handwrites", Json::array()}, {"stickers", Json::array()},
                         {"texts", Json::array()}, {"videos", Json::array()}}},
      {"last_modified_platform", platform},
      {"mutable_config", nullptr}, {"name", ""}, {"new_version", "110.0.0"},
      {"platform", platform},
      {"relationships", Json::array()}, {"render_index_track_mode_on", true}, {"retouch_cover", nullptr},
      {"source", "default"}, {"static_cover_image_path", ""}, {"time_marks", nullptr}, {"update_time", 0},
      {"version", 360000}});
}

// Builds one draft and calls itself for the nested ones. Materials come first, then the nested
// drafts, then the tracks that refer to both. materials_per_bucket must be at least 1 whenever
// there are segments, because it is used as a divisor; `prefix` must be unique to the draft,
// because it keeps ids apart between levels.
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
    // The inner shape is scaled again at each level: 10 tracks with a scale of 0.5 become 5, then
    // 2, then 1. The lower bound of 1 keeps the division by materials_per_bucket valid.
    // nested_drafts is not scaled, so three per draft over two levels make 3 + 9 = 12 compounds.
    inner.tracks = std::max<std::size_t>(1, static_cast<std::size_t>(shape.tracks * shape.nested_scale));
    inner.segments_per_track =
        std::max<std::size_t>(1, static_cast<std::size_t>(shape.segments_per_track * shape.nested_scale));
    inner.materials_per_bucket =
        std::max<std::size_t>(1, static_cast<std::size_t>(shape.materials_per_bucket * shape.nested_scale));
    for (std::size_t n = 0; n < shape.nested_drafts; ++n) {
      // The prefix grows with the depth, as in "d0." and then "d0.d1.", so equal material numbers
      // in different drafts have different ids. The compound entry keeps the outer prefix, since
      // the outer draft's segments refer to it.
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
      // Segments are numbered through all tracks and wrapped to the number of materials. With 100
      // segments per track and 30 materials, segment 5 of track 2 is number 205 and takes material
      // 25, so materials are reused when segments outnumber them.
      const std::size_t m = (t * shape.segments_per_track + s) % shape.materials_per_bucket;
      // Durations cycle through seven lengths from 500000 to 1100000, together 5600000. As `start`
      // grows by each duration, the segments of a track follow one another without gaps: 0,
      // 500000, 1100000 and so on.
      const std::uint64_t duration = 500000 + (s % 7) * 100000;
      // With full_members the extras are new materials added to `materials`, which is why that
      // object is moved into the draft only after the track loop. Otherwise the segment names two
      // shared materials that already exist in their buckets.
      Json extra = shape.full_members
                       ? segment_extras(materials, prefix, bucket, t, s, m)
                       : Json::array({fmt::format("{}material_animations-{}", prefix, m),
                                      fmt::format("{}effects-{}", prefix, m)});
      // The first segment of each track names one compound, in turn: with two compounds, tracks 0
      // to 4 name 0, 1, 0, 1, 0. The test for an empty list also keeps the remainder from dividing
      // by zero. With fewer tracks than compounds, the later compounds stay unnamed.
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
      if (shape.full_members) add_segment_members(segments.back(), bucket, t, s);
      start += duration;
    }
    // Tracks play side by side, so the draft lasts as long as its longest track, not their sum.
    total = std::max(total, start);
    tracks.push_back(Json{{"id", fmt::format("{}track-{}", prefix, t)},
                          {"type", bucket == "texts" || bucket == "text_templates" ? "text" : "video"},
                          {"name", ""},
                          {"segments", std::move(segments)}});
  }
  Json draft{{"canvas_config", Json{{"width", 1080}, {"height", 1920}}},
             {"duration", total},
             {"materials", std::move(materials)},
             {"tracks", std::move(tracks)}};
  if (shape.full_members) add_draft_members(draft, prefix);
  return draft;
}

}  // namespace

Json generate_draft(const DraftShape& shape) {
  const std::vector<std::string> resources = write_resources(shape);
  // The resource files are written before this choice, and both forms of the draft use the same
  // paths.
  if (!shape.thin_root) return draft_of(shape, "", 0, resources);
  // The wrapper has one track with one segment, and by the order of kBuckets that track holds
  // text. With nested_drafts at 0 its list of compounds stays empty until the main draft is put
  // in.
  const DraftShape wrapper{.tracks = 1, .segments_per_track = 1, .materials_per_bucket = 1, .nested_drafts = 0,
                           .full_members = shape.full_members};
  Json root = draft_of(wrapper, "root.", 0, resources);
  Json main = draft_of(shape, "", 0, resources);
  const std::string main_id = "root.compound-main";
  // The duration has to be copied before `main` is moved into the compound below. It replaces the
  // wrapper's own 500000, the length of its single segment.
  root["duration"] = main["duration"];
  root["tracks"][0]["segments"][0]["extra_material_refs"].push_back(main_id);
  root["materials"]["drafts"] =
      Json::array({Json{{"id", main_id}, {"name", "main"}, {"draft", std::move(main)}}});
  // draft_of has already done this for the root, but before the compound existed. The second pass
  // gives the new entry its compound members and writes the same values again elsewhere.
  if (shape.full_members) add_draft_members(root, "root.");
  return root;
}

namespace {

// The content is serialised to a string, so the words are escaped and may hold any valid UTF-8
// text.
Json text_material(const std::string& id, const std::string& words) {
  return Json{{"id", id}, {"type", "text"}, {"content", to_compact(Json{{"text", words}})}};
}

Json timed_segment(const std::string& material_id, std::uint64_t start_us, std::uint64_t duration_us) {
  return Json{{"material_id", material_id},
              {"target_timerange", Json{{"start", start_us}, {"duration", duration_us}}}};
}

}  // namespace

// Makes `count` texts that all begin at time 0, dealt out to the tracks in turn, so segments on
// the same track overlap. Zero tracks count as one, which keeps the remainder below valid, and a
// count of 0 gives tracks with empty segment lists.
Json opening_texts_draft(std::size_t count, std::size_t tracks) {
  tracks = std::max<std::size_t>(tracks, 1);
  Json texts = Json::array();
  // The parentheses ask for `tracks` copies of an empty array; braces would make a list of two
  // elements.
  std::vector<Json> segments(tracks, Json::array());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = fmt::format("t{}", i);
    texts.push_back(text_material(id, fmt::format("开场文字 {}", i)));
    // Each text lasts 200 ms longer than the one before. Text 3 runs for 1600 ms, which is 1600000
    // microseconds, and with two tracks lands on track 1.
    segments[i % tracks].push_back(timed_segment(id, 0, (1000 + 200 * i) * 1000));
  }
  Json track_list = Json::array();
  for (Json& list : segments) track_list.push_back(Json{{"type", "text"}, {"segments", std::move(list)}});
  return Json{{"materials", Json{{"texts", std::move(texts)}}}, {"tracks", std::move(track_list)}};
}

// Makes `nested` compounds, each holding one title from 0 to 2 s, and a video track whose segments
// refer to them. One more text in the outer draft starts at 3 s. All video segments use the same
// material and start at 0, so they overlap.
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
    // The test of `nested` stands in the loop condition so that without compounds no remainder is
    // taken and the reference list stays empty.
    for (std::size_t r = 0; r < refs_per_segment && nested > 0; ++r) {
      // References go round the compounds across segments. With three per segment and four
      // compounds, segment 2 names 2, 3 and 0. When a segment has more references than there are
      // compounds, it names some of them twice or more.
      refs.push_back(fmt::format("compound-{}", (s * refs_per_segment + r) % nested));
    }
    // The durations grow by 1 ms per segment, so no two video segments have the same range:
    // segment 5 lasts 1005 ms.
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
