// The hot agent configuration: one table of analyses and the keys they must give.
#include "hot_template_library/hot_template_agent_config.h"
#include "support/inline_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kanvo::hot_template_library {
namespace {

using testing::parse;

TEST(HotTemplateAgentConfig, AnalysisToFile) {
  struct Case {
    std::string name;
    std::string analysis;
    std::string expected;  // top-level keys to compare
  };
  // Scalars pass through without a type check, so a duration of 1.5 or a slug of 7 survives, and
  // an absent one becomes null. Lists are reduced instead: a slot goes only when enabled is the
  // boolean false, kept slots retain their own index (2 and 3, not 1 and 2), and fields outside
  // the fixed set, such as width or material_id, are dropped. A text_slots value that is not an
  // array gives an empty one. The music count is read from count, never from the length of
  // materials, so one material without a count gives 0.
  const std::vector<Case> cases = {
      {"a non-object analysis gives the defaults", "\"text\"",
       R"({"assembly_config_file": "t.assembly.json", "duration_ms": null, "has_template_bgm": false,
           "media_slots": [], "orientation": null, "schema_version": 1, "template_bgm_count": 0,
           "template_name": null, "template_slug": null, "template_type": "hot_template",
           "text_group_hints": [], "text_group_summary": [], "text_grouping_policy": null, "text_slots": []})"},
      {"scalars copied whatever their type",
       R"({"duration_ms": 1.5, "orientation": "portrait", "template_name": "", "template_slug": 7,
           "text_grouping_policy": {"enabled": true}, "text_group_hints": null, "text_group_summary": "x"})",
       R"({"duration_ms": 1.5, "orientation": "portrait", "template_name": "", "template_slug": 7,
           "text_grouping_policy": {"enabled": true}, "text_group_hints": null, "text_group_summary": "x"})"},
      {"text slots: an explicit false drops one, the word false keeps it, no text fallback",
       R"({"text_slots": [
            {"index": 1, "enabled": false, "original_text": "off"},
            {"index": 2, "enabled": "false", "sample_text": "not read", "start_ms": 0, "duration_ms": 800,
             "suggest_chars": "4-5字", "material_id": "t2"},
            {"index": 3, "enabled": null, "original_text": "三"}]})",
       R"({"text_slots": [
            {"duration_ms": 800, "index": 2, "original_text": null, "start_ms": 0, "suggest_chars": "4-5字"},
            {"duration_ms": null, "index": 3, "original_text": "三", "start_ms": null, "suggest_chars": null}]})"},
      {"media slots reduced in order",
       R"({"media_slots": [
            {"index": 1, "material_type": "video", "orientation": "landscape", "duration_ms": 3000,
             "min_duration_ms": 3000, "width": 1920},
            {"index": 2, "enabled": false},
            {"index": 3, "material_type": "photo"}], "text_slots": {"index": 1}})",
       R"({"media_slots": [
            {"duration_ms": 3000, "index": 1, "material_type": "video", "min_duration_ms": 3000,
             "orientation": "landscape"},
            {"duration_ms": null, "index": 3, "material_type": "photo", "min_duration_ms": null,
             "orientation": null}], "text_slots": []})"},
      {"music without a count", R"({"template_bgm": {"has_bgm": true, "materials": [{}]}})",
       R"({"has_template_bgm": true, "template_bgm_count": 0})"},
      {"music copied one level down", R"({"template_bgm": {"has_bgm": "yes", "count": 2}})",
       R"({"has_template_bgm": "yes", "template_bgm_count": 2})"},
      {"music that is not an object", R"({"template_bgm": null})",
       R"({"has_template_bgm": false, "template_bgm_count": 0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the name of the assembly file, which must reappear unchanged in the
    // result whatever the analysis holds.
    const Json out = hot_template_agent_config(parse(c.analysis), "t.assembly.json");
    ASSERT_TRUE(out.is_object());
    // These fields are checked for every row, including the analysis that is a bare string, since
    // they do not depend on its content.
    EXPECT_EQ(out["assembly_config_file"], "t.assembly.json");
    EXPECT_EQ(out["schema_version"], 1);
    EXPECT_EQ(out["runtime"]["skill_name"], "kanvo-hot-template-skill");
    EXPECT_EQ(out["runtime"]["generator_hint"],
              "Agent 只读取本文件进行文案和素材计划；assembly_config_file 是相对本文件所在目录的组装参数文件名，"
              "由客户端/生成器读取。");
    // The agent file must leave these keys out. template_bgm in particular appears in several
    // inputs, but only its flag and count may come through, as has_template_bgm and
    // template_bgm_count.
    for (const char* key : {"template_kind", "template_bgm", "excluded_text_slots"}) EXPECT_FALSE(out.contains(key));
    const Json expected = parse(c.expected);
    // Only keys written in the row are compared, so a row can stay small. The "<absent>" default
    // tells a missing key from one that is present with null: where null is expected, leaving the
    // key out fails.
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(out.value(key, Json("<absent>")), value) << key;
  }
}

}  // namespace
}  // namespace kanvo::hot_template_library
