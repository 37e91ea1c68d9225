// Text contents as older JianyingPro and CapCut versions saved them (font, colour, size and
// outline tags around the words; from JianyingPro 4 and CapCut 1.5 on each run also wrapped in
// brackets), with the words a reader must take from them. Shared by the tables of every
// analysis that reads a text material.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kanvo::testing {

struct OlderMarkupForm {
  std::string_view name;
  std::string_view content;
  std::string_view words;
};

inline constexpr OlderMarkupForm kOlderMarkupForms[] = {
    {"one run",
     R"(<font id="" path="D:/JianyingPro/Apps/SystemFont/zh-hans.ttf"><color=(1.000000, 1.000000, 1.000000, 1.000000)><size=8.000000>第一句字幕</size></color></font>)",
     "第一句字幕"},
    {"outline around the run",
     R"(<outline color=(0.000000, 0.000000, 0.000000, 1.000000) width=0.080000><font id="" path="D:/JianyingPro/Apps/SystemFont/zh-hans.ttf"><color=(1.000000, 0.870000, 0.000000, 1.000000)><size=10.000000>描边标题</size></color></font></outline>)",
     "描边标题"},
    {"letter colour, tags in another order",
     R"(<useLetterColor><size=9.000000><color=(1.000000, 1.000000, 1.000000, 1.000000)><font id="" path="D:/JianyingPro/Apps/SystemFont/zh-hans.ttf">换个顺序</font></color></size></useLetterColor>)",
     "换个顺序"},
    {"bracketed run",
     R"(<font id="6742b2a1c0de" path="C:/Users/editor/AppData/Local/JianyingPro/User Data/Cache/effect/Font/x.ttf">[我的新身份]</font>)",
     "我的新身份"},
    {"bracketed run inside nested tags",
     R"(<outline color=(0.000000, 0.000000, 0.000000, 1.000000) width=0.080000><font id="67" path="C:/Users/editor/Font/x.ttf"><color=(1.000000, 1.000000, 1.000000, 1.000000)><size=8.000000>[Let's talk]</size></color></font></outline>)",
     "Let's talk"},
    {"several bracketed runs",
     R"(<font id="67" path="C:/Users/editor/Font/x.ttf"><size=8.000000>[我的]</size></font><font id="68" path="C:/Users/editor/Font/y.ttf"><size=12.000000>[新身份]</size></font>)",
     "我的新身份"},
    {"several runs without brackets",
     R"(<font id="" path="D:/SystemFont/a.ttf"><size=8.000000>三招</size></font><font id="" path="D:/SystemFont/b.ttf"><size=12.000000>学会剪辑</size></font>)",
     "三招学会剪辑"},
    {"an empty bracketed run beside words",
     R"(<font id="67" path="C:/Users/editor/Font/x.ttf">[]</font><font id="68" path="C:/Users/editor/Font/x.ttf">[关注我]</font>)",
     "关注我"},
    {"brackets inside bracketed words",
     R"(<font id="67" path="C:/Users/editor/Font/x.ttf"><size=8.000000>[[注] 新规则]</size></font>)", "[注] 新规则"},
    {"brackets inside words without run brackets",
     R"(<font id="" path="D:/SystemFont/a.ttf"><size=8.000000>第[1]集</size></font>)", "第[1]集"},
    {"an opening bracket alone stays",
     R"(<font id="" path="D:/SystemFont/a.ttf"><size=8.000000>[未完</size></font>)", "[未完"},
    {"escaped line break inside a bracketed run",
     R"(<font id="67" path="C:/Users/editor/Font/x.ttf"><size=8.000000>[第一行\n第二行]</size></font>)",
     "第一行\n第二行"},
};

// Runs whose words are all empty: a reader finds no text in them.
inline constexpr std::string_view kEmptyOlderMarkup[] = {
    R"(<font id="67" path="C:/Users/editor/Font/x.ttf"><size=8.000000>[]</size></font>)",
    R"(<font id="" path="D:/SystemFont/a.ttf"><color=(1.000000, 1.000000, 1.000000, 1.000000)><size=8.000000></size></color></font>)",
};

// A preset folder (preset_draft and manifest) whose texts were saved by older editors: a title,
// a subtitle track and an English track in the forms above, one JSON text among them.
inline std::filesystem::path older_markup_preset() {
  return std::filesystem::path(KANVO_SOURCE_DIR) / "tests" / "video_template_analysis" / "fixtures" / "older_markup";
}

// The words of each text material of that preset, by id.
inline constexpr std::pair<std::string_view, std::string_view> kOlderMarkupPresetWords[] = {
    {"title", "三招学会\n剪辑"},
    {"sub0", "欢迎来到频道"},
    {"sub1", "今天聊聊剪辑"},
    {"sub2", "三个实用技巧"},
    {"sub3", "[注] 节奏最重要"},
    {"sub4", "[第五句] 字幕"},
    {"sub5", ""},
    {"en0", "Welcome to the channel"},
    {"en1", "Let's talk editing"},
    {"en2", "Three useful tips"},
};

// The first text anywhere in `value` (strings of objects and arrays, keys aside) that still
// carries an older-markup tag, or nothing.
inline std::optional<std::string> markup_left_in(const Json& value) {
  constexpr std::string_view kTags[] = {"<font", "<size", "<color", "<outline", "<useLetterColor"};
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      const auto& text = current->get_ref<const std::string&>();
      for (const std::string_view tag : kTags) {
        if (text.find(tag) != std::string::npos) return text;
      }
    } else if (current->is_structured()) {
      for (const Json& member : *current) pending.push_back(&member);
    }
  }
  return std::nullopt;
}

}  // namespace kanvo::testing
