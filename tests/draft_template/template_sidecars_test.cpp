// The configuration pair beside a draft-template manifest: AI usage notes, title marks and
// the replica stamp, on small template folders written by each case.
#include "draft_template/template_sidecars.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::draft_template {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The calls under test build file names from this slug, while template_file() and assembly_file()
// spell "demo" themselves, so the three have to change together.
constexpr const char* kSlug = "demo";

using testing::parse;

// googletest builds a new fixture for each test, so a test starts in an empty folder. The rows of
// one table share that folder, which is why the loops below delete the files of the row before.
class TemplateSidecarsTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path(); }
  fs::path template_file() const { return dir() / "demo.template.json"; }
  fs::path assembly_file() const { return dir() / "demo.assembly.json"; }

  testing::TempDir tmp_;
};

// Arrays and bare text are accepted as well as objects. Failures fall into two kinds, told apart
// by their opening words: the file could not be read, which includes bytes that are not UTF-8, or
// its text could not be parsed, which includes an empty file.
TEST_F(TemplateSidecarsTest, ReadJsonTakesAnyValueAndNamesThePathOnFailure) {
  const fs::path file = dir() / "x.json";
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::optional<std::string> value;  // compact text when read
    std::string error;  // whole, or a prefix ending in "：" that the parser's text follows
  };
  const std::string shown = display_path(file);
  const std::vector<Case> cases = {
      {"Array", " [1, {\"b\":2,\"a\":1}]\n", R"([1,{"a":1,"b":2}])", ""},
      {"Text", "\"x\"", R"("x")", ""},
      {"Missing", std::nullopt, std::nullopt, "读取模板文件失败（" + shown + "）：No such file or directory"},
      {"NotUtf8", "\"\xff\"", std::nullopt,
       "读取模板文件失败（" + shown + "）：stream did not contain valid UTF-8"},
      {"TrailingText", "{} x", std::nullopt, "解析模板文件失败（" + shown + "）："},
      {"Empty", "", std::nullopt, "解析模板文件失败（" + shown + "）："},
      {"Fifo", std::nullopt, std::nullopt, "读取模板文件失败（" + shown + "）：不是普通文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Missing would read the text left by the row before it, and mkfifo would fail
    // because the name is taken. remove() returns false, without throwing, when there is no file.
    fs::remove(file);
    if (c.bytes) write_file(file, *c.bytes);
    // Fifo and Missing both have no bytes, so the row name is what selects the pipe; renaming the
    // row turns it into a second missing file. No writer opens the pipe, so an ordinary blocking
    // open for reading would hang the test.
    if (std::string_view(c.name) == "Fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    const auto got = read_json(file);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      // The compact text has its keys sorted, so {"b":2,"a":1} in the first row comes back as
      // {"a":1,"b":2}.
      EXPECT_EQ(to_compact(*got), *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
        EXPECT_GT(got.error().size(), c.error.size()) << "the parser's text follows";
      } else {
        EXPECT_EQ(got.error(), c.error);
      }
    }
  }
}

// Notes in the template file replace the manifest's earlier value. A config that is absent,
// broken, not an object or without ai_usage leaves the manifest as it was. A null member still
// counts as notes: NullNotesCopied gains "ai_usage":null, whereas NoNotes keeps "old".
TEST_F(TemplateSidecarsTest, AttachAiUsageCopiesTheNotesAndMarksHighlightSource) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // nullopt: no {slug}.template.json
    std::string manifest;
    std::string expected;
  };
  // One empty object is enough to make the preset list count as filled. The fragment has no outer
  // braces, so a row can use it both in the manifest and, after ai_usage, in the expected text.
  const std::string highlights = R"("semantic_catalog":{"highlight_presets":[{}]})";
  // The manifest's own presets decide highlight_source: with one preset "mine" becomes
  // "template_only", with an empty list "mine" stays. The mark needs notes that are an object, so
  // the text "plain" is copied without it.
  const std::vector<Case> cases = {
      {"NoConfig", std::nullopt, R"({"a":1})", R"({"a":1})"},
      {"BrokenConfig", "{", R"({"a":1})", R"({"a":1})"},
      {"ConfigArray", "[1]", R"({"a":1})", R"({"a":1})"},
      {"NoNotes", R"({"x":1})", R"({"ai_usage":"old"})", R"({"ai_usage":"old"})"},
      {"ReplacesEarlier", R"({"ai_usage":{"goal":"g"}})", R"({"ai_usage":"old"})", R"({"ai_usage":{"goal":"g"}})"},
      {"HighlightPresetsWin", R"({"ai_usage":{"highlight_source":"mine"}})", "{" + highlights + "}",
       R"({"ai_usage":{"highlight_source":"template_only"},)" + highlights + "}"},
      {"EmptyHighlightPresetsKeepValue", R"({"ai_usage":{"highlight_source":"mine"}})",
       R"({"semantic_catalog":{"highlight_presets":[]}})",
       R"({"ai_usage":{"highlight_source":"mine"},"semantic_catalog":{"highlight_presets":[]}})"},
      {"TextNotesCopiedAsText", R"({"ai_usage":"plain"})", "{" + highlights + "}",
       R"({"ai_usage":"plain",)" + highlights + "}"},
      {"NullNotesCopied", R"({"ai_usage":null})", "{}", R"({"ai_usage":null})"},
      {"ManifestNotObject", R"({"ai_usage":{}})", "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(template_file());
    if (c.config) write_file(template_file(), *c.config);
    // The manifest is changed in place, so it is parsed afresh for each row.
    Json manifest = parse(c.manifest);
    attach_ai_usage(dir(), kSlug, manifest);
    EXPECT_EQ(to_compact(manifest), c.expected);
  }
}

// Ids come from the members of the catalog's title presets, or from the title slots when there is
// no catalog. Slots also supply the label for a text template whose id was chosen through the
// catalog. Repeated catalog ids are kept, empty ones dropped.
TEST_F(TemplateSidecarsTest, AttachTitleMetadataFromCatalogOrSlots) {
  const std::string reason = "客户端标题槽位已确认该文字属于视频标题。";
  // Builds the text of a marked entry with its keys in sorted order, as the compact output has
  // them, so display_name must stand between classification_source and material_id. The id and
  // name are inserted without escaping and must not hold quotes or backslashes.
  const auto title = [&](std::string id, std::optional<std::string> name) {
    std::string out = R"({"classification_confidence":"high","classification_reason":")" + reason +
                      R"(","classification_source":"assembly_title_slot",)";
    if (name) out += R"("display_name":")" + *name + R"(",)";
    return out + R"("material_id":")" + id + R"(","text_role":"title"})";
  };
  struct Case {
    const char* name;
    std::optional<std::string> assembly;
    std::string manifest;
    std::string expected;
  };
  // SlotsWithoutCatalog shows the slot rules: a is dropped because enabled is false, b stays
  // because the text "no" is not false, c stays, and slots with an empty or absent id are dropped,
  // giving ["b","c"]. For labels, b has no sample_text and takes original_text "B", while c keeps
  // its own display_name over "C". A sample_text of the wrong type blocks that fallback: 5 yields
  // no label although original_text is "A".
  const std::vector<Case> cases = {
      {"NoAssembly", std::nullopt, R"({"assets":{"text_templates":[{"material_id":"a"}]}})",
       R"({"assets":{"text_templates":[{"material_id":"a"}]}})"},
      {"CatalogIdsIgnoreEnabledButSlotsLabel",
       R"({"title_slots":[{"material_id":"a","enabled":false,"sample_text":"  片名 "}]})",
       R"({"assets":{"text_templates":[{"material_id":"a"},{"material_id":"b"},"odd"]},)"
       R"("semantic_catalog":{"title_presets":[{"members":[{"material_id":"a"},{"material_id":""}]}]}})",
       R"({"assets":{"text_templates":[)" + title("a", "片名") + R"(,{"material_id":"b"},"odd"]},)"
       R"("semantic_catalog":{"title_presets":[{"members":[{"material_id":"a"},{"material_id":""}]}]},)"
       R"("video_title_material_ids":["a"]})"},
      {"RepeatedCatalogIdStandsTwice", R"({})",
       R"({"semantic_catalog":{"title_presets":[{"members":[{"material_id":"a"}]},{"members":[{"material_id":"a"}]}]}})",
       R"({"semantic_catalog":{"title_presets":[{"members":[{"material_id":"a"}]},{"members":[{"material_id":"a"}]}]},)"
       R"("video_title_material_ids":["a","a"]})"},
      {"SlotsWithoutCatalog",
       R"({"title_slots":[{"material_id":"a","enabled":false},{"material_id":"b","enabled":"no","original_text":"B"},)"
       R"({"material_id":"c","enabled":true,"sample_text":null,"original_text":"C"},{"material_id":""},{"enabled":true}]})",
       R"({"assets":{"text_templates":[{"material_id":"a"},{"material_id":"b"},{"material_id":"c","display_name":"旧"}]}})",
       R"({"assets":{"text_templates":[{"material_id":"a"},)" + title("b", "B") +
           R"(,{"classification_confidence":"high","classification_reason":")" + reason +
           R"(","classification_source":"assembly_title_slot","display_name":"旧","material_id":"c","text_role":"title"}]},)"
           R"("video_title_material_ids":["b","c"]})"},
      {"SampleTextNotTextGivesNoLabel",
       R"({"title_slots":[{"material_id":"a","sample_text":5,"original_text":"A"}]})",
       R"({"assets":{"text_templates":[{"material_id":"a"}]}})",
       R"({"assets":{"text_templates":[)" + title("a", std::nullopt) + R"(]},"video_title_material_ids":["a"]})"},
      {"NoIdsChangesNothing", R"({"title_slots":[{"material_id":"a","enabled":false}]})", R"({"x":1})",
       R"({"x":1})"},
      {"SlotsNotArray", R"({"title_slots":{"material_id":"a"}})", R"({"x":1})", R"({"x":1})"},
      {"ManifestNotObject", R"({"title_slots":[{"material_id":"a"}]})", "[]", "[]"},
      {"AssetsWithoutTextTemplates", R"({"title_slots":[{"material_id":"a"}]})", R"({"assets":[]})",
       R"({"assets":[],"video_title_material_ids":["a"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(assembly_file());
    if (c.assembly) write_file(assembly_file(), *c.assembly);
    Json manifest = parse(c.manifest);
    attach_video_title_metadata(dir(), kSlug, manifest);
    EXPECT_EQ(to_compact(manifest), c.expected);
  }
}

// The opposite direction of attach_ai_usage(): notes go from the manifest into the template file,
// whose other members are kept. A missing file is not created, and one that is broken or not an
// object is refused with an error and keeps its bytes.
TEST_F(TemplateSidecarsTest, PersistAiUsageWritesBackIntoAnExistingTemplateFile) {
  struct Case {
    const char* name;
    std::optional<std::string> config;
    std::string manifest;
    std::optional<std::string> file_after;  // nullopt: no file afterwards
    std::string error;
  };
  const std::string shown = display_path(template_file());
  // The double blank in NoNotesLeavesFile shows that the file was not rewritten, because a rewrite
  // would sort a before z and indent by two blanks. ReplacesNotes shows that layout, with a
  // newline at the end.
  const std::vector<Case> cases = {
      {"NoFileIsNotCreated", std::nullopt, R"({"ai_usage":{"a":1}})", std::nullopt, ""},
      {"NoNotesLeavesFile", R"({"z":1,  "a":2})", R"({"x":1})", R"({"z":1,  "a":2})", ""},
      {"ReplacesNotes", R"({"z":1,"ai_usage":"old"})", R"({"ai_usage":{"b":[1,2]}})",
       "{\n  \"ai_usage\": {\n    \"b\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 1\n}\n", ""},
      {"NullCopiedAsNull", R"({"ai_usage":"old"})", R"({"ai_usage":null})", "{\n  \"ai_usage\": null\n}\n", ""},
      {"ArrayRefused", "[1]", R"({"ai_usage":1})", "[1]", "模板参数不是 JSON 对象：" + shown},
      {"BrokenRefused", "{", R"({"ai_usage":1})", "{", "解析模板文件失败（" + shown + "）："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(template_file());
    if (c.config) write_file(template_file(), *c.config);
    const auto done = persist_ai_usage(dir(), kSlug, parse(c.manifest));
    if (c.error.empty()) {
      // The message after << is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
    }
    ASSERT_EQ(fs::exists(template_file()), c.file_after.has_value());
    if (c.file_after) {
      EXPECT_EQ(read_file(template_file()), *c.file_after);
    }
  }
}

// The stamp is three members: the manifest file name, schema_version 2 and template_kind
// "replica". Values already there are overwritten, as 1 and "ordinary" are here, and the other
// members keep theirs.
TEST_F(TemplateSidecarsTest, ReplicaContractRewritesBothFilesSortedAndPretty) {
  write_file(template_file(), R"({"zeta":true,"template_kind":"ordinary","alpha":[1],"schema_version":1})");
  write_file(assembly_file(), "{\"title_slots\":[],\"b\":\"中文\"}");
  ASSERT_TRUE(persist_replica_contract(dir(), kSlug).has_value());
  EXPECT_EQ(read_file(template_file()),
            "{\n  \"alpha\": [\n    1\n  ],\n  \"draft_template_manifest_file\": \"draft_template_manifest.json\",\n"
            "  \"schema_version\": 2,\n  \"template_kind\": \"replica\",\n  \"zeta\": true\n}\n");
  EXPECT_EQ(read_file(assembly_file()),
            "{\n  \"b\": \"中文\",\n  \"draft_template_manifest_file\": \"draft_template_manifest.json\",\n"
            "  \"schema_version\": 2,\n  \"template_kind\": \"replica\",\n  \"title_slots\": []\n}\n");
  // No temporary file is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
  // directory_iterator gives entries in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"demo.assembly.json", "demo.template.json"}));
}

// The template file is handled before the assembly, and nothing is rolled back:
// BrokenAssemblyAfterTemplate returns an error with the template already stamped. A file that does
// not exist is skipped without an error and is not created.
TEST_F(TemplateSidecarsTest, ReplicaContractStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::optional<std::string> template_json;
    std::optional<std::string> assembly_json;
    std::string error;  // prefix; empty: success
    bool template_rewritten;
    bool assembly_rewritten;
  };
  const std::vector<Case> cases = {
      {"NeitherExists", std::nullopt, std::nullopt, "", false, false},
      {"OnlyAssembly", std::nullopt, "{}", "", false, true},
      {"TemplateArrayLeavesAssembly", "[]", "{}", "模板参数不是 JSON 对象：" + display_path(template_file()), false,
       false},
      {"BrokenAssemblyAfterTemplate", "{}", "{", "解析模板文件失败（" + display_path(assembly_file()) + "）：", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(template_file());
    fs::remove(assembly_file());
    if (c.template_json) write_file(template_file(), *c.template_json);
    if (c.assembly_json) write_file(assembly_file(), *c.assembly_json);
    const auto done = persist_replica_contract(dir(), kSlug);
    if (c.error.empty()) {
      EXPECT_TRUE(done.has_value()) << done.error();
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().substr(0, c.error.size()), c.error);
    }
    // None of the table's inputs contains "replica" in quotes, so finding it means the stamp was
    // written. exists() comes first so that a missing file counts as not rewritten instead of
    // being read.
    const auto rewritten = [](const fs::path& file) {
      return fs::exists(file) && read_file(file).find("\"replica\"") != std::string::npos;
    };
    EXPECT_EQ(rewritten(template_file()), c.template_rewritten);
    EXPECT_EQ(rewritten(assembly_file()), c.assembly_rewritten);
    // Not rewritten means byte for byte the same, both for an assembly that was not reached and
    // for one that could not be parsed.
    if (c.assembly_json && !c.assembly_rewritten) {
      EXPECT_EQ(read_file(assembly_file()), *c.assembly_json);
    }
    if (!c.template_json) {
      EXPECT_FALSE(fs::exists(template_file()));
    }
  }
}

}  // namespace
}  // namespace kanvo::draft_template
