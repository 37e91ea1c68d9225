// Saving a template's metadata: finding its folder, the values stored in layout.json, the
// failures that stop before the rescan, and saves racing scans.
#include "cover_layout_templates/layout_metadata.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/helpers.h"
#include "base/paths.h"
#include "base/text.h"
#include "layout_library_fixture.h"
#include "support/temp_app_dir.h"

namespace kanvo::cover_layout_templates {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::write_file;
using Words = std::vector<std::string>;

// Saves metadata forms into template folders of a temporary library and checks what reaches
// layout.json, the index files and the returned scan. form() supplies a complete baseline that the
// tests alter before calling save_layout_template_metadata. A save finds the folder, writes its
// layout.json and then rescans with write-back, which rewrites that same file. Since the first
// version is soon replaced, saved_config catches it through the atomic-write hook. The last test
// runs saves and scans on several threads while the main thread keeps reading the files.
LayoutTemplateMetadata form(std::string layout_id) {
  LayoutTemplateMetadata m;
  m.layout_id = std::move(layout_id);
  // The blanks around this and two other texts are there to be trimmed: the file ends up with
  // 左右分屏.
  m.name = " 左右分屏 ";
  m.template_mode = "visual_with_text";
  m.standard_subtitle_mode = "hide";
  m.scene_type = "broll_only";
  m.orientation = "landscape";
  // Contradicts the slot count of 2 below. The save works the kind out from the count, so this
  // value does not reach the file.
  m.layout_kind = "no_broll";
  m.slot_count = 2;
  m.is_default = false;
  m.ai_auto_use = true;
  m.ai_usage_priority = "common";
  m.material_fit_note = " 适合产品特写 ";
  m.material_orientation_requirement = "prefer_portrait";
  m.ai_description = " 左边口播右边产品 ";
  m.recommended_subtitle_position = "bottom";
  m.fallback_subtitle_position = "top";
  m.enabled = true;
  return m;
}

class LayoutMetadataTest : public test::LayoutLibraryFixture {
 protected:
  // The layout.json the save wrote, read before the rescan's write-back replaces it.
  Json saved_config(const fs::path& folder, const LayoutTemplateMetadata& m) {
    set_atomic_write_fault_for_testing({});
    Json captured;
    // The rescan's first write is this folder's layout.json again: read the file just then.
    int writes = 0;
    set_atomic_write_fault_for_testing([&](AtomicWriteStep step) -> std::error_code {
      // The counter moves only on WriteTemp steps, because && skips it for the others. The save's
      // own write sees 0; the rescan's first write sees 1, and at that moment the file on disk
      // still holds what the save wrote.
      if (step == AtomicWriteStep::WriteTemp && writes++ == 1) captured = read_json(folder / "layout.json");
      // An empty error code lets the write go ahead, so the hook just watches.
      return {};
    });
    auto saved = save_layout_template_metadata(m);
    // The hook refers to local variables of this function, so it must be gone before they are.
    set_atomic_write_fault_for_testing({});
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(saved) << saved.error();
    return captured;
  }
};

TEST_F(LayoutMetadataTest, FindsTheFolderByNameDashesOrLayoutJson) {
  struct Case {
    const char* name;
    const char* folder;
    const char* layout;
    const char* layout_id;
    // The id from the form after trimming, which is what gets stored. The folder keeps its own
    // name: my-layout holds a layout.json with the id my_layout.
    const char* stored_id;
  };
  // In the last case the id inside layout.json has blanks of its own, so it is trimmed before it
  // is compared.
  const Case cases[] = {
      {"folder name", "exact", "", "exact", "exact"},
      {"dashes read as underscores", "my-layout", "", "my_layout", "my_layout"},
      {"blanks around the id", "my-layout", "", "  my_layout\t", "my_layout"},
      {"layout.json names it", "folder-x", R"({"layout_id": "  promo  "})", "promo", "promo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library());
    const fs::path folder = make_template(c.folder, c.layout);
    auto saved = save_layout_template_metadata(form(c.layout_id));
    ASSERT_TRUE(saved) << saved.error();
    // By now the rescan has rewritten the file, so the id and name must have survived both writes.
    const Json config = read_json(folder / "layout.json");
    EXPECT_EQ(config["layout_id"], c.stored_id);
    EXPECT_EQ(config["name"], "左右分屏");
    ASSERT_EQ(saved->templates.size(), 1u);
    EXPECT_EQ(saved->templates[0].layout_id, c.stored_id);
  }
}

TEST_F(LayoutMetadataTest, IdentifierFailures) {
  make_template("one");
  // U+3000, the ideographic space, counts as blank too, so trimming that knew only ASCII would let
  // this id through.
  auto blank = save_layout_template_metadata(form(" \t\u3000"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "布局模板 ID 不能为空。");
  // No layout.json and no index: the save gave up before writing or scanning anything.
  EXPECT_FALSE(fs::exists(library() / "one" / "layout.json"));
  EXPECT_FALSE(fs::exists(index_path()));

  auto unknown = save_layout_template_metadata(form("  nobody "));
  ASSERT_FALSE(unknown);
  // The message quotes the id without its blanks.
  EXPECT_EQ(unknown.error(), "没有找到布局模板：nobody");

  fs::remove_all(library());
  // A missing library gives the same answer as an unknown id.
  auto no_library = save_layout_template_metadata(form("one"));
  ASSERT_FALSE(no_library);
  EXPECT_EQ(no_library.error(), "没有找到布局模板：one");
}

TEST_F(LayoutMetadataTest, StoredValues) {
  struct Case {
    const char* name;
    // Changes a few fields of the baseline form; the others keep the values from form().
    std::function<void(LayoutTemplateMetadata&)> change;
    // Just these members are compared, so a case says nothing about the rest of the file.
    std::vector<std::pair<std::string, Json>> expected;
  };
  // A count of 9 is capped to 4, and the kind follows from the capped value. "Visual_With_Text" is
  // not matched because case counts, so it falls back to visual_only, and that in turn forces the
  // subtitles to keep. The override of four words shrinks to top and bottom, without duplicates
  // and not in the form's order. An empty override is stored as an empty array, which differs from
  // an absent one. An unknown subtitle position becomes top when recommended but middle as the
  // fallback, while "unspecified" is a valid value for both.
  const std::vector<Case> cases = {
      {"count capped before the kind", [](auto& m) { m.slot_count = 9; },
       {{"slot_count", 4}, {"layout_kind", "multi_broll"}}},
      {"one slot", [](auto& m) { m.slot_count = 1; }, {{"slot_count", 1}, {"layout_kind", "single_broll"}}},
      {"no slot, whatever the form's kind", [](auto& m) { m.slot_count = 0; m.layout_kind = "multi_broll"; },
       {{"slot_count", 0}, {"layout_kind", "no_broll"}}},
      {"visual only keeps the subtitles",
       [](auto& m) { m.template_mode = "visual_only"; m.standard_subtitle_mode = "hide"; },
       {{"template_mode", "visual_only"}, {"standard_subtitle_mode", "keep"}}},
      {"visual with text takes the mode",
       [](auto& m) { m.template_mode = "visual_with_text"; m.standard_subtitle_mode = "hide"; },
       {{"template_mode", "visual_with_text"}, {"standard_subtitle_mode", "hide"}}},
      {"unknown template mode", [](auto& m) { m.template_mode = "Visual_With_Text"; m.standard_subtitle_mode = "hide"; },
       {{"template_mode", "visual_only"}, {"standard_subtitle_mode", "keep"}}},
      {"override normalised",
       [](auto& m) { m.aroll_occupied_positions_override = Words{"bottom", "上方", "top", "左边"}; },
       {{"aroll_occupied_positions_override", Json::array({"top", "bottom"})}}},
      {"empty override kept", [](auto& m) { m.layout_text_occupied_positions_override = Words{}; },
       {{"layout_text_occupied_positions_override", Json::array()}}},
      {"unknown subtitle positions",
       [](auto& m) { m.recommended_subtitle_position = "左边"; m.fallback_subtitle_position = "左边"; },
       {{"recommended_subtitle_position", "top"}, {"fallback_subtitle_position", "middle"}}},
      {"unspecified subtitle positions",
       [](auto& m) { m.recommended_subtitle_position = "unspecified"; m.fallback_subtitle_position = " unspecified "; },
       {{"recommended_subtitle_position", "unspecified"}, {"fallback_subtitle_position", "unspecified"}}},
      {"unknown scene and vocabularies",
       [](auto& m) {
         // Each field has its own default for an unknown value; none of them makes the save fail.
         m.scene_type = "?";
         m.orientation = "?";
         m.ai_usage_priority = "?";
         m.material_orientation_requirement = "?";
       },
       {{"scene_type", "with_aroll"}, {"orientation", "portrait"}, {"ai_usage_priority", "occasional"},
        {"material_orientation_requirement", "any"}}},
      {"form values trimmed",
       [](auto&) {},
       {{"schema_version", 2}, {"enabled", true}, {"ai_auto_use", true}, {"is_default", false},
        {"material_fit_note", "适合产品特写"}, {"ai_description", "左边口播右边产品"}, {"scene_type", "broll_only"},
        {"orientation", "landscape"}, {"ai_usage_priority", "common"},
        {"material_orientation_requirement", "prefer_portrait"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library());
    const fs::path folder = make_template("t");
    LayoutTemplateMetadata m = form("t");
    c.change(m);
    // Two states of one file: as the save wrote it, and below as the rescan's write-back left it.
    // The same values are expected in both, so reading a stored value and writing it again must
    // not change it.
    const Json written = saved_config(folder, m);
    const Json rescanned = read_json(folder / "layout.json");
    for (const auto& [key, value] : c.expected) {
      // A missing member reads as null here, so it shows up as a failed comparison that names the
      // key.
      EXPECT_EQ(written.value(key, Json()), value) << key << " as saved";
      EXPECT_EQ(rescanned.value(key, Json()), value) << key << " after the rescan";
    }
  }
}

TEST_F(LayoutMetadataTest, OverridesAbsentRemoveTheirMembers) {
  const fs::path folder = make_template(
      "t", R"({"aroll_occupied_positions_override": ["top"], "layout_text_occupied_positions_override": ["top"],
              "own_member": 1})");
  LayoutTemplateMetadata m = form("t");
  // The form now carries one override and leaves the A-roll one absent. Absent means the old
  // ["top"] is removed from the file, not kept.
  m.layout_text_occupied_positions_override = Words{"middle"};
  const Json written = saved_config(folder, m);
  EXPECT_FALSE(written.contains("aroll_occupied_positions_override"));
  // The form's value replaces the old ["top"]; the two are not merged.
  EXPECT_EQ(written["layout_text_occupied_positions_override"], Json::array({"middle"}));
  EXPECT_EQ(written["own_member"], 1);  // kept by the save, dropped by the rescan's write-back
  EXPECT_TRUE(written["updated_at"].is_number_unsigned());
  const Json rescanned = read_json(folder / "layout.json");
  EXPECT_FALSE(rescanned.contains("aroll_occupied_positions_override"));
  EXPECT_FALSE(rescanned.contains("own_member"));
}

TEST_F(LayoutMetadataTest, ALayoutJsonThatIsNoObjectIsReplaced) {
  // Valid JSON, but with no members to keep. The save starts from an empty object instead of
  // reporting an error.
  const fs::path folder = make_template("t", R"(["an", "array"])");
  auto saved = save_layout_template_metadata(form("t"));
  ASSERT_TRUE(saved) << saved.error();
  const Json config = read_json(folder / "layout.json");
  ASSERT_TRUE(config.is_object());
  EXPECT_EQ(config["layout_id"], "t");
}

TEST_F(LayoutMetadataTest, TwoTemplatesCanBothBeDefault) {
  make_template("a");
  make_template("b");
  // Saving b as the default must not take the mark from a, since nothing limits the library to one
  // default.
  for (const char* id : {"a", "b"}) {
    LayoutTemplateMetadata m = form(id);
    m.is_default = true;
    ASSERT_TRUE(save_layout_template_metadata(m));
  }
  // Written by the rescan of the second save, so it shows both templates as they stand after both
  // saves.
  const Json index = read_json(index_path());
  ASSERT_EQ(index["templates"].size(), 2u);
  for (const auto& t : index["templates"]) EXPECT_EQ(t["is_default"], true) << t["layout_id"];
}

TEST_F(LayoutMetadataTest, AFailedWriteFailsTheSaveWithoutARescan) {
  struct Case {
    const char* name;
    bool folder_in_the_way;
  };
  // The two rounds fail differently: one through the hook, the other because a non-empty folder
  // cannot be replaced by a file.
  for (const Case c : {Case{"injected write failure", false}, Case{"a folder where layout.json belongs", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(library());
    const fs::path folder = make_template("t");
    if (c.folder_in_the_way) {
      write_file(folder / "layout.json" / "keep", "x");
    } else {
      set_atomic_write_fault_for_testing([](AtomicWriteStep step) -> std::error_code {
        // Every atomic write fails at this step while the hook is set, not just the one for
        // layout.json.
        return step == AtomicWriteStep::WriteTemp ? std::make_error_code(std::errc::no_space_on_device)
                                              : std::error_code();
      });
    }
    auto saved = save_layout_template_metadata(form("t"));
    // Cleared before an assertion can leave the test, and so that the second round meets just the
    // folder in its way.
    set_atomic_write_fault_for_testing({});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("写入 JSON 失败：" + path_text(folder / "layout.json") + "，"))
        << saved.error();
    // The second round has no fault on the index files, so a rescan would have created them. Their
    // absence shows that the save stopped at the failed write.
    EXPECT_FALSE(fs::exists(index_path()));
    EXPECT_FALSE(fs::exists(agent_index_path()));
  }
}

TEST_F(LayoutMetadataTest, AmbiguousFoldersResolveTheSameWhateverTheListingOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> folders;  // name, layout.json
    const char* layout_id;
    const char* chosen;
  };
  // The order of preference is exact folder name, then dashes read as underscores, then the id in
  // layout.json. Within one step the smallest name wins: "mm" before "zz", and "c-d-e" before
  // "c_d-e" because a dash (2D) sorts before an underscore (5F).
  const Case cases[] = {
      {"the exact name wins over dashes", {{"a-b", ""}, {"a_b", ""}}, "a_b", "a_b"},
      {"the exact name wins over layout.json", {{"x", R"({"layout_id": "promo"})"}, {"promo", ""}}, "promo", "promo"},
      {"dashes win over layout.json", {{"p-q", ""}, {"other", R"({"layout_id": "p_q"})"}}, "p_q", "p-q"},
      {"two layout.json naming it: first name", {{"zz", R"({"layout_id": "same"})"}, {"mm", R"({"layout_id": "same"})"}},
       "same", "mm"},
      {"two dashed names: first name", {{"c-d-e", ""}, {"c_d-e", ""}}, "c_d_e", "c-d-e"},
  };
  for (const auto& c : cases) {
    // Both listing orders must lead to the same folder; taking the first match as listed would
    // pass one of them and fail the other.
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed listing" : ""));
      fs::remove_all(library());
      for (const auto& [name, layout] : c.folders) make_template(name, layout);
      list_in_name_order(reversed);
      // Calls the lookup directly, so nothing is written and the folders stay as the case set them
      // up.
      EXPECT_EQ(find_layout_template_folder(library(), c.layout_id), library() / c.chosen);
    }
  }
}

TEST_F(LayoutMetadataTest, SavesAndScansNeverLeaveATornFile) {
  constexpr int kRounds = 200;
  const fs::path folder = make_template("shared");
  make_template("other");
  // Creates all four files before the threads start. The reader below counts a file it cannot open
  // as a bad read, so none may be missing at the beginning.
  ASSERT_TRUE(scan_layout_templates_inner(true));
  const fs::path files[] = {index_path(), agent_index_path(), folder / "layout.json",
                            library() / "other" / "layout.json"};

  // Four scanning threads and one saving thread; each takes one off when it has finished its
  // rounds.
  std::atomic<int> running{5};
  std::atomic<int> bad_reads{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Threads 0 and 2 scan with write-back and so compete with the saves for layout.json; 1
        // and 3 write just the index files.
        if (!scan_layout_templates_inner(t % 2 == 0)) ++failures;
      }
      --running;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      LayoutTemplateMetadata m = form("shared");
      // A different name in each round makes it visible which save a file comes from.
      m.name = "第" + std::to_string(i) + "次";
      if (!save_layout_template_metadata(m)) ++failures;
    }
    --running;
  });
  while (running > 0) {
    for (const auto& file : files) {
      auto bytes = read_regular_file(file);
      // A file caught half written would not parse. Each read must find either the old or the new
      // content whole.
      if (!bytes || !parse_json(*bytes)) ++bad_reads;
    }
  }
  // The counter reaches zero slightly before the threads end, so they still have to be joined.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  // The last round has i = 199, so the name must be 第199次. A scan that read an older name and
  // wrote it back after the final save would show here.
  EXPECT_EQ(read_json(folder / "layout.json")["name"], "第" + std::to_string(kRounds - 1) + "次");
  // Without this flag the loop would pass on an index that lacks the shared template.
  bool listed = false;
  const Json index = read_json(index_path());
  for (const auto& t : index["templates"]) {
    if (t["layout_id"] == "shared") {
      listed = true;
      // The index must agree with layout.json, whichever thread happened to write it last.
      EXPECT_EQ(t["name"], "第" + std::to_string(kRounds - 1) + "次");
    }
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace kanvo::cover_layout_templates
