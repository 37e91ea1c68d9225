/*
 * Turns a template analysis into the generation plan of a test run. The hot path walks the text
 * and media slots, fits built-in phrases to each slot's length range and deals the materials out
 * in a circle. The video path reads the subtitles, adds sample extras to them, compares their
 * timeline with the video's length and only then puts the plan together. Slots and sections of an
 * unexpected shape are skipped or read as switched off, so the hot path returns no error, while
 * the video path can fail on its files or on a video shorter than the subtitles.
 */
#include "template_packs/test_plans.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "template_packs/input_paths.h"
#include "template_packs/template_test.h"

namespace kanvo::template_packs {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kShortPhrases = {
    "现在出发刚刚好",       "这份攻略建议收藏",   "本地人也推荐的路线", "镜头里的风景很治愈",
    "周末轻松安排一趟",     "好看好拍也很好逛",   "适合朋友一起打卡",   "别错过这个宝藏地点",
    "用一条视频看完整个亮点", "把普通日常拍出高级感",
};

constexpr std::array<std::string_view, 8> kLongPhrases = {
    "这是一段用于模板测试的旅行画面文案",
    "主要检查长文本在剪映草稿中的换行位置和显示空间",
    "也用来确认字体大小描边颜色和动画节奏是否正常",
    "管理员打开草稿后可以直接查看每个文字槽位的真实效果",
    "如果这里出现遮挡溢出或排版拥挤就说明模板需要调整",
    "这段测试内容会尽量贴近模板建议字数避免误判成短文案",
    "素材画面会从指定目录随机抽取用于完成实际组装测试",
    "测试通过后再上传服务器可以减少正式使用时的返工",
};

// A slot's `index` when it is a whole number of at least 1.
std::optional<std::uint64_t> slot_index(const Json& slot) {
  const Json* index = json_get(slot, "index");
  if (index == nullptr) return std::nullopt;
  // Unsigned values are tested first because is_number_integer is true for them as well, and
  // reading one above the signed range as int64 would spoil it. A fraction type such as 3.0 is no
  // index.
  if (index->is_number_unsigned()) {
    const auto value = index->get<std::uint64_t>();
    return value >= 1 ? std::optional(value) : std::nullopt;
  }
  if (index->is_number_integer()) {
    const auto value = index->get<std::int64_t>();
    return value >= 1 ? std::optional(static_cast<std::uint64_t>(value)) : std::nullopt;
  }
  return std::nullopt;
}

// Returns a reference into `analysis` or to the shared empty array, so callers can loop without a
// copy but must keep `analysis` alive.
const Json& array_or_empty(const Json& analysis, std::string_view key) {
  static const Json empty = Json::array();
  const Json* value = json_get(analysis, key);
  return value != nullptr && value->is_array() ? *value : empty;
}

// Rounds down: 10 gives 9, 7 gives 6 and 1 gives 0, which is why slot_text raises its lower bound
// to at least 1.
std::uint64_t nine_tenths(std::uint64_t n) {
  return static_cast<std::uint64_t>(std::floor(0.9 * static_cast<double>(n)));
}

// Settles a width range lo to hi from the suggestion, the original text or a default, then fills
// it with one short phrase or with joined long ones. The slot's index picks the phrase, so the
// same slot gets the same text in every run.
std::string slot_text(const Json& slot, std::uint64_t index) {
  const Json* original = json_get(slot, "original_text");
  const std::uint64_t n =
      original != nullptr && original->is_string() ? visible_char_count(original->get_ref<const std::string&>()) : 0;
  std::vector<std::uint64_t> numbers;
  if (const Json* suggest = json_get(slot, "suggest_chars"); suggest != nullptr && suggest->is_string()) {
    numbers = parse_char_range(suggest->get_ref<const std::string&>());
  }
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  if (!numbers.empty()) {
    lo = hi = numbers[0];
    // Only the first two numbers count, in either order; a single "10" gives the range 10 to 10.
    if (numbers.size() > 1) {
      lo = std::min(numbers[0], numbers[1]);
      hi = std::max(numbers[0], numbers[1]);
    }
    // The original's width narrows the suggestion. For 8 to 12 and an original of width 10, hi
    // becomes 10 and lo becomes 9. For an original of width 5, hi becomes 5 while lo stays 8, so
    // the next step has to pull lo down to 5.
    if (n > 0) {
      hi = std::min(hi, n);
      lo = std::max(lo, nine_tenths(n));
    }
    lo = std::max<std::uint64_t>(std::min(lo, hi), 1);
    hi = std::max<std::uint64_t>(hi, 1);
  } else if (n == 0) {
    // With neither a suggestion nor an original text the range is 6 to 12; slot 1 then gets its
    // 7-character short phrase.
    lo = 6;
    hi = 12;
  } else {
    // An original of width 10 gives 9 to 10; one of width 1 gives 1 to 1, because nine tenths of
    // it round down to 0.
    lo = std::max<std::uint64_t>(nine_tenths(n), 1);
    hi = std::max(n, lo);
  }

  // Relies on slot_index having refused 0, since `index - 1` would wrap round. Slot 11 starts
  // again at the first phrase.
  const std::string_view short_phrase = kShortPhrases[(index - 1) % kShortPhrases.size()];
  // A short phrase below lo is not used: for 9 to 10, the 7 characters of slot 1's phrase are too
  // few, so the long phrases are taken and cut to 10.
  if (hi <= 18 && visible_char_count(short_phrase) >= lo) return trim_to_visible_chars(short_phrase, hi);
  std::string text;
  std::size_t next = (index - 1) % kLongPhrases.size();
  // Starts at the slot's own long phrase and goes round the list until hi is reached. For slot 1
  // and hi 20 the first phrase has width 17, so a second is added and the result cut. The limit of
  // 25 phrases keeps a huge suggestion from growing the text without end; the result is then
  // shorter than hi.
  for (int appended = 0; appended < 25 && visible_char_count(text) < hi; ++appended) {
    if (appended > 0) text += "，";
    text += kLongPhrases[next];
    next = (next + 1) % kLongPhrases.size();
  }
  return trim_to_visible_chars(text, hi);
}

// Only a boolean true switches a section on. Title slots follow the opposite rule below, where a
// missing `enabled` keeps the slot.
bool enabled_is_true(const Json& analysis, std::string_view key) {
  const Json* section = json_get(analysis, key);
  if (section == nullptr || !section->is_object()) return false;
  const Json* enabled = json_get(*section, "enabled");
  return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

// The extension after the last dot, lower-cased; a name that is only a dot and a word has none.
std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

std::string seconds_text(std::uint64_t millis) { return fmt::format("{:.1f}", static_cast<double>(millis) / 1000.0); }

}  // namespace

std::vector<std::uint64_t> parse_char_range(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // Anything but an ASCII digit is passed over byte by byte, which is harmless inside UTF-8
    // characters because their bytes are never digits. A minus sign or a dot merely separates, so
    // "3.5" gives 3 and 5.
    if (pos > begin) {
      std::uint64_t value = 0;
      bool fits = true;
      for (std::size_t i = begin; i < pos && fits; ++i) {
        // A number too large for 64 bits is dropped whole, as `pos` already stands behind its last
        // digit. Zero is dropped too, so "0-12" gives only 12.
        fits = !__builtin_mul_overflow(value, 10u, &value) &&
               !__builtin_add_overflow(value, static_cast<unsigned>(text[i] - '0'), &value);
      }
      if (fits && value != 0) numbers.push_back(value);
    } else {
      ++pos;
    }
  }
  return numbers;
}

Json build_hot_template_plan(const Json& analysis, const std::vector<fs::path>& materials, std::string_view slug) {
  Json texts = Json::array();
  for (const Json& slot : array_or_empty(analysis, "text_slots")) {
    const std::optional<std::uint64_t> index = slot_index(slot);
    if (!index) continue;
    texts.push_back(Json{{"slot_index", *index}, {"text", slot_text(slot, *index)}});
  }
  Json media = Json::array();
  // The guard also keeps the modulo below from dividing by zero; without materials the plan still
  // carries an empty media list.
  if (!materials.empty()) {
    const Json& slots = array_or_empty(analysis, "media_slots");
    // The position in the array, not the slot's index, chooses the material, so a skipped slot
    // still uses up its turn. Two materials over three usable slots give the first, the second and
    // the first again.
    for (std::size_t position = 0; position < slots.size(); ++position) {
      const std::optional<std::uint64_t> index = slot_index(slots[position]);
      if (!index) continue;
      media.push_back(
          Json{{"slot_index", *index}, {"file_path", display_path(materials[position % materials.size()])}});
    }
  }
  return Json{{"draft_name", fmt::format("kanvo_test_{}_{}", slug, now_task_suffix())},
              {"text_replacements", std::move(texts)},
              {"media_replacements", std::move(media)}};
}

// Takes a piece from the middle of the text, counted in characters after white space and
// punctuation are dropped. Ten kept characters give the four from the fourth to the seventh;
// exactly four give the first three, so the term stays shorter than the text; fewer give nothing.
std::optional<std::string> video_test_highlight_term(std::string_view text) {
  static constexpr std::u32string_view kPunctuation = U"，。！？；：、,.!?;:";
  std::vector<std::string> kept;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    // next_scalar moves `pos` past the character, so begin to pos spans its bytes and each entry
    // of `kept` is one whole character.
    const char32_t c = next_scalar(text, pos);
    if (is_unicode_white_space(c) || kPunctuation.find(c) != std::u32string_view::npos) continue;
    kept.emplace_back(text.substr(begin, pos - begin));
  }
  if (kept.size() < 4) return std::nullopt;
  const std::size_t first = kept.size() == 4 ? 0 : (kept.size() - 4) / 2;
  const std::size_t count = kept.size() == 4 ? 3 : 4;
  std::string term;
  for (std::size_t i = first; i < first + count; ++i) term += kept[i];
  return term;
}

void enrich_video_test_subtitles(const Json& analysis, std::vector<Json>& items) {
  const bool secondary = enabled_is_true(analysis, "secondary_subtitle");
  const bool highlight = enabled_is_true(analysis, "subtitle_highlight");
  for (std::size_t k = 0; k < items.size(); ++k) {
    Json& item = items[k];
    if (!item.is_object()) continue;
    // Numbered by position, so the third item is "Sample subtitle 3" even if an earlier entry was
    // no object.
    if (secondary) item["secondary_text"] = fmt::format("Sample subtitle {}", k + 1);
    if (highlight) {
      const Json* text = json_get(item, "text");
      const std::string_view value =
          text != nullptr && text->is_string() ? std::string_view(text->get_ref<const std::string&>()) : std::string_view();
      // A subtitle too short for a term, or without a text, gets no `highlight_terms` from this
      // step.
      if (auto term = video_test_highlight_term(value)) item["highlight_terms"] = Json::array({*term});
    }
  }
}

std::vector<std::string> video_template_test_titles(const Json& analysis, const std::vector<Json>& items) {
  std::vector<std::string> titles;
  for (const Json& slot : array_or_empty(analysis, "title_slots")) {
    const Json* enabled = json_get(slot, "enabled");
    if (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) continue;
    const Json* sample = json_get(slot, "sample_text");
    if (sample == nullptr || !sample->is_string()) continue;
    const std::string_view trimmed = trim_unicode(sample->get_ref<const std::string&>());
    if (!trimmed.empty()) titles.emplace_back(trimmed);
  }
  if (!titles.empty()) return titles;
  // The view may point into the first subtitle's text, which is fine because the return below
  // makes its own string from it. Only this fallback is cut to width 18; titles from the slots are
  // kept at full length.
  std::string_view fallback = "视频模板测试标题";
  if (!items.empty()) {
    if (const Json* text = json_get(items.front(), "text"); text != nullptr && text->is_string()) {
      fallback = text->get_ref<const std::string&>();
    }
  }
  return {trim_to_visible_chars(fallback, 18)};
}

Result<Json> build_video_template_plan(const Json& analysis, std::string_view slug, const fs::path& video,
                                       const fs::path& srt) {
  static constexpr std::string_view kVideoExtensions[] = {"mp4", "mov", "m4v", "avi", "mkv", "webm"};
  const std::optional<std::string> video_ext = lower_extension(video);
  if (!is_file_following_links(video) || !video_ext ||
      std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), *video_ext) == std::end(kVideoExtensions)) {
    return fail("请填写有效的测试视频文件，支持 mp4/mov/m4v/avi/mkv/webm。");
  }
  if (!is_file_following_links(srt) || lower_extension(srt) != "srt") return fail("请填写有效的 SRT 字幕文件。");

  auto parsed = parse_srt_subtitles(srt);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<Json> items = std::move(*parsed);
  enrich_video_test_subtitles(analysis, items);
  // Subtitles ending at 400 ms still ask for a video of one second.
  const std::uint64_t timeline = std::max<std::uint64_t>(srt_timeline_duration_ms(items), 1000);
  auto probed = probe_video_duration_ms(video);
  if (!probed) return std::unexpected(probed.error());
  // When the length cannot be measured, the timeline stands in for it; the comparison below then
  // passes and the plan's `duration_ms` is the timeline, not a measured value.
  const std::uint64_t video_ms = probed->value_or(timeline);
  if (video_ms < timeline) {
    return fail_fmt("测试视频时长不足：视频约 {} 秒，SRT 需要约 {} 秒。", seconds_text(video_ms), seconds_text(timeline));
  }

  const std::vector<std::string> titles = video_template_test_titles(analysis, items);
  std::string title_text;
  Json title_list = Json::array();
  // The same titles go into the plan in three forms: one text joined by line breaks, a plain list,
  // and a list of objects numbered from 1.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) title_text.push_back('\n');
    title_text += titles[i];
    title_list.push_back(Json{{"index", i + 1}, {"text", titles[i]}});
  }
  // Read before `items` is moved into the plan, so the count does not depend on the order of the
  // entries there.
  const std::size_t count = items.size();
  // Width and height are fixed values, not read from the video. The one keep range is in seconds
  // while the other times are in milliseconds: a timeline of 61500 gives a range from 0 to 61.5,
  // and footage beyond it is not kept.
  return Json{
      {"draft_name", fmt::format("kanvo_test_{}_{}", slug, now_task_suffix())},
      {"source_video", {{"file_path", display_path(video)}, {"duration_ms", video_ms}, {"width", 1080}, {"height", 1920}}},
      {"source_srt", {{"file_path", display_path(srt)}, {"subtitle_count", count}}},
      {"title", {{"text", title_text}, {"lines", titles}}},
      {"titles", std::move(title_list)},
      {"subtitles", std::move(items)},
      {"timeline_duration_ms", timeline},
      {"cut_plan",
       {{"keep_ranges", Json::array({Json{{"source_start", 0}, {"source_end", static_cast<double>(timeline) / 1000.0}}})}}},
      {"material_plan", {{"mode", "none"}, {"scope", "none"}, {"items", Json::array()}}},
  };
}

}  // namespace kanvo::template_packs
