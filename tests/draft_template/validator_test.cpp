/*
 * Runs validate() on manifests against a small template folder and compares its errors, warnings
 * and verdict. The fixture lays out the files, and manifest() turns a short patch into a full
 * manifest, so a case states just what differs from a valid one. The table sends each manifest
 * through twice more with its large parts held as text, with and without their references. The
 * remaining tests cover inputs that need their own setup, such as pipes, links and a digest taken
 * in advance. Errors are compared as whole lists, so their order counts.
 */
#include "draft_template/validator.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/text.h"
#include "support/temp_app_dir.h"
#include "support/inline_json.h"

namespace kanvo::draft_template::analyzer {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::TempDir;
using kanvo::testing::write_file;
using Texts = std::vector<std::string>;

using testing::parse;

class ValidatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir() / "demo/Resources/a.txt", "abc");
    write_file(dir() / "Resources/top.txt", "top");
    // On Linux a backslash is an ordinary character, so this is one file in demo named
    // Resources\odd.txt. The row that looks it up passes because the path is not rewritten with
    // slashes.
    write_file(dir() / "demo/Resources\\odd.txt", "odd");
    write_file(dir() / "preset_draft/draft_content.json", "{}");
  }
  const fs::path& dir() const { return tmp_.path(); }

  // A valid manifest with `patch` merged into it (JSON merge patch: null removes a member).
  Json manifest(std::string_view patch) const {
    Json m = parse(R"({"schema_version":1,"template_slug":"demo","tracks":[],"events":[],"assets":{},
                      "resource_package":{"base_dir":"demo","resources":[]}})");
    // Objects merge member by member, so a patch with resources alone keeps base_dir "demo";
    // arrays are replaced whole. An object laid over an array takes its place, which is how
    // "events":{} yields events that are not an array.
    m.merge_patch(parse(patch));
    return m;
  }

  TempDir tmp_;
};

// Digest of the content that SetUp() writes to a.txt; the two must change together.
const std::string kAbc = sha256_hex("abc");

TEST_F(ValidatorTest, Table) {
  struct Case {
    const char* name;
    std::string patch;
    Texts errors;
    Texts warnings;
  };
  // In the assets row, the second event repeats e1 and names the missing asset y, giving two
  // errors. The third has no id, and the fourth's event_ref of 5 is not text and does not fall
  // back to event_id, so both are reported with an empty reference. The fifth has no event_ref and
  // passes on event_id "id2". An empty asset_ref is not looked up. The last row fixes the order:
  // schema, source, tracks.
  const std::vector<Case> cases = {
      {"valid", "{}", {}, {}},
      {"schema_version 1.0", R"({"schema_version":1.0})", {"schema_version 必须为 1。"}, {}},
      {"schema_version text", R"({"schema_version":"1"})", {"schema_version 必须为 1。"}, {}},
      {"schema_version absent", R"({"schema_version":null})", {"schema_version 必须为 1。"}, {}},
      {"slug empty", R"({"template_slug":""})", {"template_slug 不能为空。"}, {}},
      {"slug of blanks passes", R"({"template_slug":"  "})", {}, {}},
      {"no resource package", R"({"resource_package":null})", {},
       {"manifest 没有 resource_package.resources。"}},
      {"base_dir parent", R"({"resource_package":{"base_dir":"../x","resources":[
          {"id":"r1","package_path":"Resources/top.txt"}]}})",
       {"资源根目录必须位于模板内：../x"}, {}},
      {"base_dir absolute", R"({"resource_package":{"base_dir":"/tmp","resources":[]}})",
       {"资源根目录必须位于模板内：/tmp"}, {}},
      {"digest matches", R"({"resource_package":{"resources":[
          {"id":"r1","package_path":"Resources/a.txt","sha256":")" + kAbc + R"("}]}})", {}, {}},
      {"capital digest", R"({"resource_package":{"resources":[
          {"id":"r1","package_path":"Resources/a.txt","sha256":")" + ascii_upper(kAbc) + R"("}]}})",
       {"模板资源哈希不一致：Resources/a.txt"}, {}},
      {"no digest is not checked", R"({"resource_package":{"resources":[
          {"id":"r1","package_path":"Resources/a.txt"}]}})", {}, {}},
      {"backslash path looked up as written", R"({"resource_package":{"resources":[
          {"id":"r1","package_path":"Resources\\odd.txt"}]}})", {}, {}},
      {"path rules", R"({"resource_package":{"resources":[
          {"id":"a","package_path":"resources/a.txt"},{"id":"b","package_path":"Resources/../a.txt"},
          {"id":"c","package_path":"/etc/passwd"},{"id":"d","package_path":""},
          {"id":"e","package_path":"Resource/"},{"id":"f","package_path":"Resources/none.txt"}]}})",
       {"资源路径必须位于 Resources 内：resources/a.txt", "资源路径必须位于 Resources 内：Resources/../a.txt",
        "资源路径必须位于 Resources 内：/etc/passwd", "资源路径必须位于 Resources 内：",
        "资源路径必须位于 Resources 内：Resource/", "模板资源文件不存在：Resources/none.txt"},
       {}},
      {"ids", R"({"resource_package":{"resources":[
          {"id":"r","package_path":"Resources/a.txt"},{"id":"r","package_path":"Resources/a.txt"},{}]}})",
       {"资源 id 重复：r", "resources[2] 缺少 id。", "resources[2] 缺少 package_path。"}, {}},
      {"tracks and events missing", R"({"tracks":null,"events":{}})",
       {"manifest 缺少 tracks 数组。", "manifest 缺少 events 数组。"}, {}},
      {"assets", R"({"assets":{"a":[{"asset_ref":"x"},{"name":"old"}],"b":[{"asset_ref":"x"}],"c":5},
                     "events":[{"event_ref":"e1","asset_ref":"x"},{"event_ref":"e1","asset_ref":"y"},
                               {"asset_ref":""},{"event_ref":5,"event_id":"id"},{"event_id":"id2"}]})",
       {"asset_ref 重复：x", "事件引用为空或重复：e1", "事件引用了不存在的资产：y", "事件引用为空或重复：",
        "事件引用为空或重复："},
       {"存在缺少 asset_ref 的旧版资产，建议重新分析。"}},
      {"events without any asset", R"({"events":[{"event_id":"e","asset_ref":"a"}]})",
       {"事件引用了不存在的资产：a"}, {}},
      {"source unchanged", R"({"source":{"draft_content":"preset_draft/draft_content.json","source_sha256":")" +
                               sha256_hex("{}") + R"("}})", {}, {}},
      {"source changed", R"({"source":{"draft_content":"preset_draft/draft_content.json","source_sha256":"00"}})",
       {"源草稿已变化，请重新分析后再保存。"}, {}},
      {"source digest missing is not checked", R"({"source":{"draft_content":"nothing.json"}})", {}, {}},
      {"source changed, with errors before and after its own",
       R"({"schema_version":2,"tracks":null,"source":{"draft_content":"preset_draft/draft_content.json","source_sha256":"00"}})",
       {"schema_version 必须为 1。", "源草稿已变化，请重新分析后再保存。", "manifest 缺少 tracks 数组。"}, {}},
  };
  for (const auto& c : cases) {
    const ValidationResult r = validate(dir(), manifest(c.patch));
    EXPECT_EQ(r.errors, c.errors) << c.name;
    EXPECT_EQ(r.warnings, c.warnings) << c.name;
    EXPECT_EQ(r.valid, c.errors.empty()) << c.name;
    // A fresh analysis holds its events, tracks and asset catalog as their text, and hands over
    // the events' and assets' references beside them: they are checked alike, and so are held
    // texts without them.
    const Json tree = manifest(c.patch);
    Json held = tree;
    for (const char* part : {"events", "tracks", "assets"}) {
      // An absent part must stay absent: assigning to held[part] would add the member, and the
      // rows that remove tracks would test something else.
      if (held.contains(part)) held[part] = prewritten_json(to_compact(held[part]));
    }
    // The references are read from the parsed tree, since held carries these parts as text. They
    // must outlive the validate() calls, which take them by pointer.
    const draft_reading::EventRefs refs = draft_reading::read_event_refs(tree.value("events", Json()));
    const AssetRefs asset_refs = AssetRefs::of(tree.value("assets", Json()));
    // With null pointers the validator has to get the references out of the held text itself, and
    // the result must be the same.
    for (const bool given : {true, false}) {
      const std::string form = given ? " (held as text)" : " (held as text, read back)";
      const ValidationResult h = validate(dir(), held, given ? &refs : nullptr, given ? &asset_refs : nullptr);
      EXPECT_EQ(h.errors, c.errors) << c.name << form;
      EXPECT_EQ(h.warnings, c.warnings) << c.name << form;
    }
  }
}

// A manifest that is not an object yields one error, without further ones for the members it
// lacks. The JSON form lists valid, errors and warnings in that order, and an empty list is
// written as [].
TEST_F(ValidatorTest, NotAnObject) {
  const ValidationResult r = validate(dir(), Json::array());
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.errors, Texts{"manifest 必须是 JSON 对象。"});
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(to_compact(to_json(r)), R"({"valid":false,"errors":["manifest 必须是 JSON 对象。"],"warnings":[]})");
}

// "Resources/" passes the path rule and is found, so the digest comparison is reached; "x" cannot
// equal a SHA-256 digest, hence the mismatch error.
TEST_F(ValidatorTest, ResourcesFolderItselfIsDigested) {
  const Json m = manifest(R"({"resource_package":{"resources":[{"id":"r","package_path":"Resources/","sha256":"x"}]}})");
  EXPECT_EQ(validate(dir(), m).errors, Texts{"模板资源哈希不一致：Resources/"});
}

// The source draft is read as a stream, and only when it is a regular file: a device or a pipe
// named by a manifest is refused instead of being read without end.
TEST_F(ValidatorTest, SourceDraftMustBeARegularFile) {
  // Nothing opens the pipe for writing, so a plain open for reading would block the test.
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"missing", "missing.json", "读取源草稿失败：No such file or directory"},
      {"device", "/dev/zero", "读取源草稿失败：不是普通文件"},
      {"pipe", (dir() / "pipe").string(), "读取源草稿失败：不是普通文件"},
      {"folder", "preset_draft", "读取源草稿失败：不是普通文件"},
  };
  for (const auto& c : cases) {
    Json m = manifest("{}");
    // A digest has to be given although these rows never get to compare it: a source without one
    // is not checked, as the table shows, and the read errors would not appear.
    m["source"] = {{"draft_content", c.path}, {"source_sha256", "00"}};
    EXPECT_EQ(validate(dir(), m).errors, Texts{c.error}) << c.name;
  }
}

// A digest taken early is the one checked when it is of the draft the manifest names (it was
// taken of the draft as it stood then), and left aside for any other path; its failures read as
// the validator's own.
TEST_F(ValidatorTest, AnEarlyDigestOfTheNamedDraftIsUsed) {
  const fs::path draft = dir() / "preset_draft/draft_content.json";
  Json m = manifest("{}");
  m["source"] = {{"draft_content", "preset_draft/draft_content.json"}, {"source_sha256", sha256_hex("{}")}};
  EarlyDigest early(draft);
  // Getting the digest before the file is rewritten ties it to the old content {}.
  ASSERT_TRUE(early.get().has_value());
  write_file(draft, "{\"changed\":1}");
  // The manifest names the digest of {}, so the early digest passes though the file has changed;
  // the next call reads the file itself and reports the change.
  EXPECT_EQ(validate(dir(), m, nullptr, nullptr, &early).errors, Texts{});
  EXPECT_EQ(validate(dir(), m).errors, Texts{"源草稿已变化，请重新分析后再保存。"});
  EarlyDigest elsewhere(dir() / "demo/Resources/a.txt");
  EXPECT_EQ(validate(dir(), m, nullptr, nullptr, &elsewhere).errors, Texts{"源草稿已变化，请重新分析后再保存。"});
  // Creating the digest of a missing file raises nothing here; the failure appears when validate()
  // uses it.
  EarlyDigest missing(dir() / "missing.json");
  m["source"]["draft_content"] = "missing.json";
  EXPECT_EQ(validate(dir(), m, nullptr, nullptr, &missing).errors,
            Texts{"读取源草稿失败：No such file or directory"});
}

TEST_F(ValidatorTest, LinkToADeviceIsNotHashed) {
  // /dev/zero has no end, so hashing through the link would not return. The link's target is what
  // counts, and a device is reported like a missing file.
  fs::create_symlink("/dev/zero", dir() / "demo/Resources/zero");
  const Json m = manifest(R"({"resource_package":{"resources":[{"id":"r","package_path":"Resources/zero","sha256":"x"}]}})");
  EXPECT_EQ(validate(dir(), m).errors, Texts{"模板资源文件不存在：Resources/zero"});
}

}  // namespace
}  // namespace kanvo::draft_template::analyzer
