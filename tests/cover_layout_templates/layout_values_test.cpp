/*
 * Checks how loosely written template settings, in English or Chinese, are turned into a fixed set
 * of words. The largest table parses each case's JSON text and hands it by pointer to a
 * normaliser, with a null pointer for an absent key; small adapters give normalisers with and
 * without a caller's default the same signature. The remaining tests cover the word for a number
 * of slots and the lists of positions, where an override read from JSON may replace the detected
 * list.
 */
#include "cover_layout_templates/layout_values.h"
#include "support/inline_json.h"

#include <functional>

#include <gtest/gtest.h>

namespace kanvo::cover_layout_templates {
namespace {

using Words = std::vector<std::string>;

using testing::json;

// One normaliser applied to one JSON value (nullptr for an absent key).
using Normaliser = std::function<std::string(const Json*)>;

struct NormaliserCase {
  const char* name;
  Normaliser normaliser;
  const char* value;  // JSON text, or nullptr for an absent key
  const char* expected;
};

// Binds the default so that the two-argument function fits the table's signature. The lambda
// copies only the string_view and not its characters, so the argument must outlive it; the tables
// pass string literals.
Normaliser position(std::string_view fallback) {
  return [fallback](const Json* v) { return layout_position_value(v, fallback); };
}
Normaliser scene(std::string_view fallback) {
  return [fallback](const Json* v) { return layout_scene_type_value(v, fallback); };
}
// These five take no default from the caller. What they fall back on is fixed and shows in the
// table's rows for absent or unknown values: portrait, visual_only, hide, occasional and any.
const Normaliser orientation = layout_orientation_value;
const Normaliser mode = layout_template_mode_value;
const Normaliser subtitle = standard_subtitle_mode_value;
const Normaliser priority = layout_ai_usage_priority_value;
const Normaliser requirement = material_orientation_requirement_value;

TEST(LayoutValueNormalisers, MapEveryAcceptedInputAndFallBackOnAnythingElse) {
  // A value is JSON text, so a string carries its own quotes, while 1, true and null are other
  // JSON types and lead to the default. Blanks at the ends are dropped, the ideographic space and
  // the tab included, and the rest must match exactly, case included. Blanks inside a word count:
  // "画面 + 字幕" isn't "画面+字幕" and falls back to visual_only, whereas "有 A-roll" works because both
  // spellings are accepted. A caller's default comes back untouched, so " x " keeps its blanks.
  const NormaliserCase cases[] = {
      // Positions: every accepted input, with a default that differs from the answer.
      {"PositionTop", position("middle"), R"("top")", "top"},
      {"PositionTopChinese", position("middle"), R"("上方")", "top"},
      {"PositionMiddle", position("top"), R"("middle")", "middle"},
      {"PositionMiddleChinese", position("top"), R"("中间")", "middle"},
      {"PositionBottom", position("top"), R"("bottom")", "bottom"},
      {"PositionBottomChinese", position("top"), R"("下方")", "bottom"},
      {"PositionUnspecified", position("top"), R"("unspecified")", "unspecified"},
      {"PositionPaddedWithBlanks", position("top"), R"(" 中间 ")", "middle"},
      {"PositionPaddedWithIdeographicSpace", position("bottom"), R"("\u3000中间\t")", "middle"},
      {"PositionCapitalised", position("middle"), R"("Top")", "middle"},
      {"PositionNumber", position("top"), "1", "top"},
      {"PositionAbsent", position("middle"), nullptr, "middle"},
      {"PositionNull", position("bottom"), "null", "bottom"},
      {"PositionUnknownDefaultReturnedAsPassed", position(" x "), R"("left")", " x "},
      {"PositionEmpty", position("top"), R"("")", "top"},
      // Scene types.
      {"SceneWithAroll", scene("broll_only"), R"("with_aroll")", "with_aroll"},
      {"SceneWithSpeaker", scene("broll_only"), R"("有口播人物")", "with_aroll"},
      {"SceneWithArollBlank", scene("broll_only"), R"("有 A-roll")", "with_aroll"},
      {"SceneWithArollNoBlank", scene("broll_only"), R"("有A-roll")", "with_aroll"},
      {"SceneBrollOnly", scene("with_aroll"), R"("broll_only")", "broll_only"},
      {"SceneWithoutSpeaker", scene("with_aroll"), R"("无口播人物")", "broll_only"},
      {"SceneWithoutArollBlank", scene("with_aroll"), R"("无 A-roll")", "broll_only"},
      {"SceneWithoutArollNoBlank", scene("with_aroll"), R"("无A-roll")", "broll_only"},
      {"ScenePureMaterial", scene("with_aroll"), R"("纯素材")", "broll_only"},
      {"SceneArollAloneIsUnknown", scene("with_aroll"), R"("A-roll")", "with_aroll"},
      {"SceneAbsent", scene("broll_only"), nullptr, "broll_only"},
      // Orientations.
      {"OrientationPortrait", orientation, R"("portrait")", "portrait"},
      {"OrientationPortraitChinese", orientation, R"("竖屏")", "portrait"},
      {"OrientationLandscape", orientation, R"("landscape")", "landscape"},
      {"OrientationLandscapeChinese", orientation, R"("横屏")", "landscape"},
      {"OrientationAny", orientation, R"("any")", "any"},
      {"OrientationAnyChinese", orientation, R"("通用")", "any"},
      {"OrientationCapitalised", orientation, R"("Landscape")", "portrait"},
      {"OrientationAbsent", orientation, nullptr, "portrait"},
      {"OrientationObject", orientation, R"({"value":"landscape"})", "portrait"},
      // Template modes.
      {"ModeVisualOnly", mode, R"("visual_only")", "visual_only"},
      {"ModePictureOnly", mode, R"("仅画面")", "visual_only"},
      {"ModeWithoutSubtitles", mode, R"("不带字幕")", "visual_only"},
      {"ModeVisualWithText", mode, R"("visual_with_text")", "visual_with_text"},
      {"ModeOwnSubtitles", mode, R"("自带字幕")", "visual_with_text"},
      {"ModeAsciiPlus", mode, R"("画面+字幕")", "visual_with_text"},
      {"ModeFullwidthPlus", mode, R"("画面＋字幕")", "visual_with_text"},
      {"ModeBlanksAroundPlus", mode, R"("画面 + 字幕")", "visual_only"},
      {"ModeBlanksAroundFullwidthPlus", mode, R"("画面 ＋ 字幕")", "visual_only"},
      {"ModeBoolean", mode, "true", "visual_only"},
      // Standard-subtitle modes.
      {"SubtitleKeep", subtitle, R"("keep")", "keep"},
      {"SubtitleKeepShort", subtitle, R"("保留")", "keep"},
      {"SubtitleKeepLong", subtitle, R"("保留普通字幕")", "keep"},
      {"SubtitleHide", subtitle, R"("hide")", "hide"},
      {"SubtitleHideShort", subtitle, R"("隐藏")", "hide"},
      {"SubtitleHideLong", subtitle, R"("隐藏普通字幕")", "hide"},
      {"SubtitleReplace", subtitle, R"("替代普通字幕")", "hide"},
      {"SubtitleEmpty", subtitle, R"("")", "hide"},
      {"SubtitleAbsent", subtitle, nullptr, "hide"},
      // AI usage priorities.
      {"PriorityCommon", priority, R"("common")", "common"},
      {"PriorityCommonChinese", priority, R"("常用")", "common"},
      {"PriorityOccasional", priority, R"("occasional")", "occasional"},
      {"PriorityOccasionalChinese", priority, R"("偶尔用")", "occasional"},
      {"PriorityRare", priority, R"("rare")", "rare"},
      {"PriorityRareChinese", priority, R"("少用")", "rare"},
      {"PriorityUnknown", priority, R"("often")", "occasional"},
      {"PriorityArray", priority, R"(["rare"])", "occasional"},
      // Material orientation requirements.
      {"RequirementAny", requirement, R"("any")", "any"},
      {"RequirementNoLimit", requirement, R"("不限制")", "any"},
      {"RequirePortrait", requirement, R"("require_portrait")", "require_portrait"},
      {"RequirePortraitMust", requirement, R"("必须竖屏")", "require_portrait"},
      {"RequirePortraitForce", requirement, R"("强制竖屏")", "require_portrait"},
      {"RequireLandscape", requirement, R"("require_landscape")", "require_landscape"},
      {"RequireLandscapeMust", requirement, R"("必须横屏")", "require_landscape"},
      {"RequireLandscapeForce", requirement, R"("强制横屏")", "require_landscape"},
      {"RequireSquare", requirement, R"("require_square")", "require_square"},
      {"RequireSquareMustPicture", requirement, R"("必须方图")", "require_square"},
      {"RequireSquareForcePicture", requirement, R"("强制方图")", "require_square"},
      {"RequireSquareMustShape", requirement, R"("必须方形")", "require_square"},
      {"RequireSquareForceShapeIsUnknown", requirement, R"("强制方形")", "any"},
      {"PreferPortrait", requirement, R"("prefer_portrait")", "prefer_portrait"},
      {"PreferPortraitChinese", requirement, R"("建议竖屏")", "prefer_portrait"},
      {"PreferLandscape", requirement, R"("prefer_landscape")", "prefer_landscape"},
      {"PreferLandscapeChinese", requirement, R"("建议横屏")", "prefer_landscape"},
      {"RequirementNumber", requirement, "2", "any"},
  };
  for (const auto& c : cases) {
    // Owns the parsed value while the normaliser reads it through a pointer. It stays empty for an
    // absent key, which is a different input from a JSON null.
    std::optional<Json> value;
    if (c.value != nullptr) value = json(c.value);
    EXPECT_EQ(c.normaliser(value ? &*value : nullptr), c.expected) << c.name;
  }
}

// Two is the smallest count called multi, and four shows that larger counts get no word of their
// own.
TEST(LayoutKindForSlotCount, NamesNoneSingleAndMulti) {
  EXPECT_EQ(layout_kind_for_slot_count(0), "no_broll");
  EXPECT_EQ(layout_kind_for_slot_count(1), "single_broll");
  EXPECT_EQ(layout_kind_for_slot_count(2), "multi_broll");
  EXPECT_EQ(layout_kind_for_slot_count(4), "multi_broll");
}

// The result follows the screen from top to bottom, whatever the input order, and names each
// position once.
TEST(NormalizedLayoutPositions, KeepsDistinctKnownWordsInScreenOrder) {
  struct Case {
    const char* name;
    const char* items;
    Words expected;
  };
  // In the first case "上方" becomes top, the second bottom is dropped as a duplicate, and true is
  // dropped as it isn't text, which leaves top and bottom. "unspecified" is a valid single
  // position but has no place in a list. A bare "top" gives an empty list, not a list of one.
  const Case cases[] = {
      {"MixedWithDuplicatesAndNonText", R"(["bottom", "上方", "bottom", "unspecified", true])", {"top", "bottom"}},
      {"Empty", "[]", {}},
      {"AllThreeReversed", R"(["下方", "middle", " top "])", {"top", "middle", "bottom"}},
      {"OnlyUnknown", R"(["left", 3, null, {}])", {}},
      {"NotAnArray", R"("top")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_layout_positions(json(c.items)), c.expected) << c.name;
}

// Being an array is what makes an override count, even when nothing in it is usable.
TEST(ConfiguredLayoutPositions, AnArrayOverrideReplacesTheDetectedList) {
  // Deliberately not in screen order: a detected list that had been normalised on the way would
  // come back as top, bottom.
  const Words detected = {"bottom", "top"};
  struct Case {
    const char* name;
    const char* override_value;  // nullptr: no override key
    Words expected;
  };
  // ["left", "right"] and [] both clear the list instead of falling back to the detected one.
  // Text, null and an absent key leave the detected list as it was, order included.
  const Case cases[] = {
      {"ArrayOfUnknownWordsGivesEmpty", R"(["left", "right"])", {}},
      {"EmptyArrayGivesEmpty", "[]", {}},
      {"ArrayIsNormalised", R"(["top", "下方", "top", "x", 3])", {"top", "bottom"}},
      {"TextKeepsDetectedOrder", R"("top")", {"bottom", "top"}},
      {"NullKeepsDetected", "null", {"bottom", "top"}},
      {"AbsentKeepsDetected", nullptr, {"bottom", "top"}},
  };
  for (const auto& c : cases) {
    // As in the normaliser table, an empty optional becomes a null pointer, so the absent key and
    // the JSON null are tested separately.
    std::optional<Json> value;
    if (c.override_value != nullptr) value = json(c.override_value);
    EXPECT_EQ(configured_layout_positions(value ? &*value : nullptr, detected), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
