// The template test run: input refusals that write nothing, archive and folder inputs, the
// core answers the stub core gives, the report and the answer, and the command through the
// dispatcher with the real analysers.
#include "template_packs/template_test_run.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "bridge/bridge.h"
#include "support/engine_fixture.h"
#include "support/run_tool.h"
#include "template_packs/commands.h"
#include "zip/file.h"
#include "zip/writer.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::read_file;
using kanvo::testing::ScopedEnv;
using kanvo::testing::write_file;

// The message of a successful run. Several tests compare with it, so an unsuccessful answer cannot
// pass as a finished draft.
constexpr const char* kDone = "测试草稿已生成，请打开剪映查看实际效果。";

// Entries written with the project's ZIP writer, names as given.
void write_zip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  // A failed ASSERT in here leaves this helper but not the test that called it; the test goes on
  // and fails at its own checks.
  auto file = zip::File::create(archive);
  ASSERT_TRUE(file.has_value()) << file.error();
  zip::Writer writer(std::move(*file), zip::WriterOptions{});
  for (const auto& [name, data] : entries) {
    // Entry names are not cleaned up on the way in, which is what lets a test build an archive
    // with "../evil.txt" in it.
    ASSERT_TRUE(writer.start_entry(name).has_value());
    ASSERT_TRUE(writer.write(std::span<const char>(data.data(), data.size())).has_value());
  }
  ASSERT_TRUE(writer.finish().has_value());
}

// Names and kinds below a folder, for "nothing else was written".
std::vector<std::string> listing(const fs::path& folder) {
  // Folders get a trailing slash, and sorting puts a folder before what it contains. Tests use
  // this to take the first item as the test folder itself. A missing folder gives an empty list.
  std::vector<std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.push_back(fs::relative(entry.path(), folder).string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string python_sha256_prefix(const std::string& text) {
  // The expected hash comes from Python and not from the project's own hashing, so an error there
  // cannot cancel itself out. The text is passed as an argument of its own because it contains
  // newlines.
  const auto run = kanvo::testing::run_tool(
      "/usr/bin/python3",
      {"-c", "import hashlib,sys; print(hashlib.sha256(sys.argv[1].encode('utf-8')).hexdigest()[:12])", text});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return std::string(trim_unicode(run.output));
}

class TemplateRunTest : public kanvo::testing::EngineTest {
 protected:
  // One analyser call with its arguments copied, because slug and name arrive as views that may
  // not outlive the call.
  struct Call {
    std::string kind;
    fs::path dir;
    std::string slug;
    std::string name;
  };

  void SetUp() override {
    EngineTest::SetUp();
    install_stub_core();
    // The base draft folder whose path the core gets as --base-draft-dir; the drafts folder below
    // has to exist because an input with a missing one is refused.
    fs::create_directories(kit() / "KanvoDrafts");
    fs::create_directories(drafts());
    fs::create_directories(work());
    // The variable holds the path of the file and not the behaviour itself, so a test can call
    // behave() between two runs without touching the environment.
    behaviour_env_.emplace("KANVO_STUB_BEHAVIOUR", behaviour_file().string());
    // The default is a core that writes a draft and records how it was called. A test that calls
    // behave() replaces all of this, including the record, and has to name the record file again
    // if it needs one.
    behave({{"write_draft", true}, {"draft_name", "测试草稿"}, {"record", record_file().string()}});
  }
  void TearDown() override {
    // The variable is restored before the base class takes its folders down, since it points into
    // them.
    behaviour_env_.reset();
    EngineTest::TearDown();
  }

  fs::path kit() const { return *app_.resource_dir / "kanvo-agent-kit"; }
  fs::path drafts() const { return root() / "drafts"; }
  fs::path work() const { return root() / "work"; }
  fs::path tests_root() const { return app_data() / "template-tests"; }
  fs::path behaviour_file() const { return root() / "behaviour.json"; }
  fs::path record_file() const { return root() / "record.json"; }

  // What the stub core does on its next runs.
  void behave(const Json& behaviour) { write_file(behaviour_file(), to_compact(behaviour)); }

  static fs::path make_template(const fs::path& folder) {
    // An empty object is enough because the fake analysers do not open the draft. Tests that use
    // the real ones take a fixture instead.
    write_file(folder / "preset_draft" / "draft_content.json", "{}");
    return folder;
  }

  // A folder of `count` test pictures.
  fs::path make_materials(std::size_t count) {
    // The count is part of the folder name, so folders of different sizes do not mix within one
    // test, and asking twice for the same count rewrites the same files.
    const fs::path folder = work() / ("media" + std::to_string(count));
    for (std::size_t i = 0; i < count; ++i) write_file(folder / ("p" + std::to_string(i) + ".jpg"), "jpg");
    return folder;
  }

  void write_srt(const fs::path& path) { write_file(path, "1\n00:00:00,000 --> 00:00:02,000\n你好世界欢迎\n\n"); }

  TemplateAnalysers fake_analysers() {
    // The lambda reads analysis_ and analysis_error_ at the time of the call, so a test can change
    // them between runs. It holds this, so the analysers must not outlive the fixture.
    auto analyser = [this](std::string kind) {
      return [this, kind](const fs::path& dir, std::string_view slug, std::string_view name) -> Result<Json> {
        // Recorded before the error is considered, so a failing analysis still counts as a call.
        calls_.push_back({kind, dir, std::string(slug), std::string(name)});
        if (analysis_error_) return fail(*analysis_error_);
        return analysis_;
      };
    };
    return {analyser("hot"), analyser("video")};
  }

  Result<Json> run(const TemplateTestInput& input) { return test_template_zip(&app_, fake_analysers(), input); }

  // The smallest accepted input: type, template path and draft folder, with the material folder,
  // video and subtitles left out. Tests vary single fields of it.
  TemplateTestInput hot(const fs::path& tpl) const {
    return {"hot_template", tpl.string(), drafts().string(), std::nullopt, std::nullopt, std::nullopt};
  }
  TemplateTestInput video(const fs::path& tpl) {
    // Both files are created here because a video template is not tested without them. The MP4 is
    // three bytes of text, so nothing can be read from it as a video.
    write_file(work() / "clip.mp4", "mp4");
    write_srt(work() / "sub.srt");
    return {"video_template", tpl.string(), drafts().string(), std::nullopt, (work() / "clip.mp4").string(),
            (work() / "sub.srt").string()};
  }

  static Json read_json(const fs::path& file) {
    auto parsed = parse_json(read_file(file));
    // A read failure is recorded and a null value returned, as the helper cannot leave the test
    // from here.
    EXPECT_TRUE(parsed.has_value()) << file;
    return parsed ? *parsed : Json();
  }
  static Json report_of(const Json& answer) { return read_json(answer.at("report_file").get<std::string>()); }

  std::vector<Call> calls_;
  // Chosen so that each count differs: 2 text slots, 5 media slots and 1 title slot. The style
  // groups are deliberately no array and count as 0, and "earlier" must be replaced by the kit
  // folder in the written configuration.
  Json analysis_ = Json{{"text_slots", Json::array({Json{{"index", 1}}, Json{{"index", 2}}})},
                        {"media_slots", Json::array({Json{{"index", 1}}, Json{{"index", 2}}, Json{{"index", 3}},
                                                     Json{{"index", 4}}, Json{{"index", 5}}})},
                        {"title_slots", Json::array({Json::object()})},
                        {"subtitle_style_groups", "not an array"},
                        {"tool_dir", "earlier"}};
  // When set, the analysers fail with this text instead of returning analysis_.
  std::optional<std::string> analysis_error_;

 private:
  std::optional<ScopedEnv> behaviour_env_;
};

// ---- Refusals: each before anything is written ----

TEST_F(TemplateRunTest, RefusedInputsWriteNothing) {
  const fs::path tpl = make_template(work() / "tpl");
  fs::create_directories(work() / "bare");
  write_file(work() / "t.rar", "x");
  write_file(work() / "noext", "x");
  write_file(work() / ("\xff" ".zip"), "x");
  // The archive name without its extension is a single blank, which leaves no usable slug.
  write_file(work() / " .zip", "x");
  write_file(work() / "plain.txt", "x");
  // Opening a FIFO for reading waits until something writes to it, so the path has to be refused
  // by its file type; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((work() / "fifo").c_str(), 0600), 0);
  const fs::path dotted = make_template(work() / "v1..2");
  make_template(work() / "x");
  // The path x/p/.. resolves to x, which holds a valid draft, so the refusal is about the missing
  // name at its end and not about the template.
  fs::create_directories(work() / "x" / "p");

  struct Case {
    const char* name;
    TemplateTestInput input;
    std::string message;
  };
  const std::string kType = "模板类型必须是 hot_template 或 video_template。";
  const std::string kPath = "请选择有效的模板 zip 或模板文件夹。";
  const std::string kOnlyZip = "模板测试只支持 zip 文件或已解压模板文件夹。";
  const std::string kNoDraft = "模板文件夹中缺少 preset_draft/draft_content.json。";
  const std::string kDrafts = "请先在设置中填写有效的剪映草稿目录。";
  // Takes the input by value, so each row changes its own copy. A row differs from a good input in
  // one point, and that point has to explain the refusal.
  auto with = [&](TemplateTestInput input, auto change) {
    change(input);
    return input;
  };
  // Includes a path with a NUL byte, built with an explicit length because a plain string literal
  // would end there. The type must match exactly in case, and a folder, FIFO or other non-file is
  // judged by its draft, a regular file by its extension.
  const std::vector<Case> cases = {
      {"CapitalType", with(hot(tpl), [](auto& in) { in.template_type = "Hot_template"; }), kType},
      {"EmptyType", with(hot(tpl), [](auto& in) { in.template_type = " "; }), kType},
      {"MissingPath", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "gone.zip").string(); }), kPath},
      {"EmptyPath", with(hot(tpl), [](auto& in) { in.zip_path = " \"\" "; }), kPath},
      {"NulInPath", with(hot(tpl), [&](auto& in) { in.zip_path = tpl.string() + std::string("\0x", 2); }), kPath},
      {"Rar", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "t.rar").string(); }), kOnlyZip},
      {"NoExtension", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "noext").string(); }), kOnlyZip},
      {"FolderWithoutDraft", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "bare").string(); }), kNoDraft},
      {"Fifo", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "fifo").string(); }), kNoDraft},
      {"MissingDraftFolder", with(hot(tpl), [&](auto& in) { in.draft_output_dir = (work() / "no").string(); }),
       kDrafts},
      {"DraftFolderIsAFile",
       with(hot(tpl), [&](auto& in) { in.draft_output_dir = (work() / "plain.txt").string(); }), kDrafts},
      {"BlankDraftFolder", with(hot(tpl), [](auto& in) { in.draft_output_dir = "  "; }), kDrafts},
      {"MaterialDirIsAFile",
       with(hot(tpl), [&](auto& in) { in.material_dir = (work() / "plain.txt").string(); }),
       "素材文件夹目录无效，请检查路径。"},
      {"MaterialDirMissing", with(hot(tpl), [&](auto& in) { in.material_dir = (work() / "no").string(); }),
       "素材文件夹目录无效，请检查路径。"},
      {"EmptyMaterialDir",
       with(hot(tpl), [&](auto& in) { in.material_dir = (work() / "bare").string(); }),
       "素材目录中没有可用的图片或视频。"},
      {"VideoWithoutMp4", with(video(tpl), [](auto& in) { in.mp4_file = std::nullopt; }),
       "视频模板测试需要填写测试视频 MP4。"},
      {"VideoMp4OnlyQuotes", with(video(tpl), [](auto& in) { in.mp4_file = " \"''\" "; }),
       "视频模板测试需要填写测试视频 MP4。"},
      {"VideoWithoutSrt", with(video(tpl), [](auto& in) { in.srt_file = ""; }), "视频模板测试需要填写测试字幕 SRT。"},
      {"ArchiveNameNotUtf8",
       with(hot(tpl), [&](auto& in) { in.zip_path = (work() / ("\xff" ".zip")).string(); }), "无法识别 zip 文件名称。"},
      {"ArchiveSlugBlank", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / " .zip").string(); }),
       "模板名称无效。"},
      {"FolderSlugWithDots", with(hot(tpl), [&](auto& in) { in.zip_path = dotted.string(); }), "模板名称无效。"},
      {"FolderEndsInDotDot", with(hot(tpl), [&](auto& in) { in.zip_path = (work() / "x" / "p" / "..").string(); }),
       "无法识别模板文件夹名称。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(c.input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
  // Three signs that the refusal came early: no analyser was called, no test folder exists, and
  // the stub core left no record of a start.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(tests_root()));
  EXPECT_FALSE(fs::exists(record_file()));
  EXPECT_TRUE(fs::is_empty(drafts()));
}

// A socket is neither a file nor a folder: it takes the folder branch and is never opened.
TEST_F(TemplateRunTest, ASocketIsRefusedAsAFolderWithoutDraft) {
  const fs::path socket_path = root() / "s.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroed first, and the check below keeps the path shorter than the field, so the copied name is
  // followed by a NUL as bind expects.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::copy(socket_path.native().begin(), socket_path.native().end(), address.sun_path);
  // Binding is what creates the socket in the file system; nothing has to listen on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const auto result = run(hot(socket_path));
  ::close(fd);
  // The same message as for a folder without a draft, which shows the branch that was taken.
  EXPECT_EQ(result, fail("模板文件夹中缺少 preset_draft/draft_content.json。"));
  EXPECT_FALSE(fs::exists(tests_root()));
}

// ---- Accepted spellings ----

TEST_F(TemplateRunTest, AcceptedSpellingsOfTypeAndPath) {
  const fs::path tpl = make_template(work() / "tpl");
  // The extension is accepted in capitals. This archive wraps the template in a folder, while the
  // next one has preset_draft at its top; both layouts have to be found.
  write_zip(work() / "Upper.ZIP", {{"Upper/preset_draft/draft_content.json", "{}"}});
  write_zip(work() / "a.b.zip", {{"preset_draft/draft_content.json", "{}"}});
  struct Case {
    const char* name;
    TemplateTestInput input;
    std::string type;
    std::string slug;
  };
  TemplateTestInput quoted = hot(tpl);
  // Two quotes in front and one behind: the quotes need not match, they are peeled off each end
  // together with the blanks.
  quoted.zip_path = " \"\"" + tpl.string() + "\" ";
  quoted.draft_output_dir = "\"" + drafts().string() + "\"";
  TemplateTestInput trailing = hot(tpl);
  trailing.zip_path = tpl.string() + "/.";
  TemplateTestInput upper = hot(work() / "Upper.ZIP");
  TemplateTestInput dotted = hot(work() / "a.b.zip");
  TemplateTestInput spaced = video(tpl);
  spaced.template_type = "  video_template\t";
  spaced.material_dir = (work() / "no such folder").string();  // ignored for video templates
  spaced.mp4_file = "\"'" + *spaced.mp4_file + "'\"";
  const std::vector<Case> cases = {
      {"QuotedPaths", quoted, "hot_template", "tpl"},
      {"TrailingDot", trailing, "hot_template", "tpl"},
      {"UpperCaseZip", upper, "hot_template", "Upper"},
      {"LastExtensionOnly", dotted, "hot_template", "a.b"},
      {"VideoTypeWithBlanks", spaced, "video_template", "tpl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = run(c.input);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("template_type"), c.type);
    EXPECT_EQ(answer->at("template_slug"), c.slug);
    EXPECT_EQ(answer->at("message"), kDone);
    // back() is the call made by this round, since calls_ keeps growing over the loop.
    EXPECT_EQ(calls_.back().kind, c.type == "hot_template" ? "hot" : "video");
    EXPECT_EQ(calls_.back().slug, c.slug);
    // There is no separate template name in the input, so the analyser gets the slug twice.
    EXPECT_EQ(calls_.back().name, c.slug);
    const fs::path test_dir = answer->at("test_dir").get<std::string>();
    EXPECT_EQ(test_dir.parent_path(), tests_root() / c.type);
    // The test folder is the slug with a suffix that sets runs apart, below a folder for the type.
    // For a.b.zip it starts with "a.b_", as only the last extension is removed.
    EXPECT_TRUE(test_dir.filename().string().starts_with(c.slug + "_"));
  }
}

// ---- Archive and folder inputs ----

TEST_F(TemplateRunTest, ArchiveIsUnpackedIntoTheTestFolder) {
  write_zip(work() / "pack.zip", {{"inner/preset_draft/draft_content.json", "{}"}, {"inner/Resources/a.png", "png"}});
  const auto answer = run(hot(work() / "pack.zip"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const fs::path test_dir = answer->at("test_dir").get<std::string>();
  // The template is the folder that holds preset_draft, one level below the place the archive was
  // unpacked to.
  EXPECT_EQ(answer->at("template_dir"), display_path(test_dir / "template" / "inner"));
  EXPECT_EQ(read_file(test_dir / "template" / "inner" / "Resources" / "a.png"), "png");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].dir, test_dir / "template" / "inner");
  // The slug follows the archive's name and not the folder inside it, so pack.zip with an inner
  // folder called inner gives "pack".
  EXPECT_EQ(calls_[0].slug, "pack");
  EXPECT_EQ(answer->at("checks")[0], (Json{{"name", "zip_valid"}, {"ok", true}, {"message", "zip 已解压。"}}));

  // The configuration is the analysis with the kit folder as its tool folder.
  const fs::path config = test_dir / "pack.template.json";
  EXPECT_EQ(answer->at("template_config_file"), display_path(config));
  // The tool folder from the analysis, "earlier", must be overwritten and not merely filled in
  // when it is absent.
  Json expected = analysis_;
  expected["tool_dir"] = display_path(kit());
  EXPECT_EQ(read_json(config), expected);
}

TEST_F(TemplateRunTest, ArchiveFailuresLeaveTheUnpackedFiles) {
  // The good entry comes first, so the refusal of the second one meets a test folder that has
  // already been started.
  write_zip(work() / "climb.zip", {{"ok.txt", "kept"}, {"../evil.txt", "x"}});
  const auto climbing = run(hot(work() / "climb.zip"));
  EXPECT_EQ(climbing, fail("zip 中包含不安全路径。"));
  const std::vector<std::string> tests = listing(tests_root() / "hot_template");
  ASSERT_FALSE(tests.empty());
  const fs::path test_dir = tests_root() / "hot_template" / tests[0];
  // Each item starts with the name of the first one, which shows that the run made a single test
  // folder and wrote nothing beside it.
  for (const std::string& name : tests) EXPECT_TRUE(name.starts_with(tests[0])) << name;
  EXPECT_TRUE(fs::is_directory(test_dir / "template"));
  EXPECT_FALSE(fs::exists(test_dir / "climb.template.json"));
  EXPECT_FALSE(fs::exists(work() / "evil.txt"));
  // This is where "../evil.txt" would land if it were simply joined to the template folder that
  // the archive is unpacked into.
  EXPECT_FALSE(fs::exists(test_dir / "evil.txt"));

  // A readable archive without a preset_draft folder gets its own message and stops before the
  // analysers as well.
  write_zip(work() / "empty.zip", {{"notes/readme.txt", "x"}});
  EXPECT_EQ(run(hot(work() / "empty.zip")), fail("未找到可安装的预设目录，需包含 preset_draft。"));
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(fs::exists(tests_root() / "reports"));
  EXPECT_FALSE(fs::exists(record_file()));
}

TEST_F(TemplateRunTest, FolderIsUsedInPlace) {
  const fs::path tpl = make_template(work() / "我的 模板");
  const auto answer = run(hot(tpl));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("template_dir"), display_path(tpl));
  EXPECT_EQ(answer->at("template_slug"), "我的 模板");
  const fs::path test_dir = answer->at("test_dir").get<std::string>();
  // No template folder appears among the test files, so nothing was copied. The slug keeps its
  // blank and its Chinese characters and is used unchanged in the file name.
  EXPECT_EQ(listing(test_dir), (std::vector<std::string>{"generation_plan.json", "我的 模板.template.json"}));
  // The core and the plan work on the user's own folder here, so it has to come out of the run as
  // it went in.
  EXPECT_EQ(listing(tpl), (std::vector<std::string>{"preset_draft/", "preset_draft/draft_content.json"}));
  EXPECT_EQ(answer->at("checks")[0]["message"], "已使用模板文件夹。");
}

// Later failures end the run where they happen and leave what was written before.
TEST_F(TemplateRunTest, AnalysisAndPlanFailuresKeepEarlierFiles) {
  const fs::path tpl = make_template(work() / "tpl");
  analysis_error_ = "解析模板 draft_content.json 失败：bad";
  EXPECT_EQ(run(hot(tpl)), fail("解析模板 draft_content.json 失败：bad"));
  // With a folder as input the analysis runs before the test folder is made, so its failure leaves
  // nothing. An archive is different: it has to be unpacked first.
  EXPECT_FALSE(fs::exists(tests_root()));

  // A non-object analysis is written as it is, without a tool folder.
  analysis_error_.reset();
  // An array has no place for a tool_dir key. The run must not fail over that; it stops at the
  // next step instead, where the subtitles are missing.
  analysis_ = Json::array({1});
  TemplateTestInput input = video(tpl);
  input.srt_file = (work() / "missing.srt").string();
  EXPECT_EQ(run(input), fail("请填写有效的 SRT 字幕文件。"));
  const std::vector<std::string> tests = listing(tests_root() / "video_template");
  ASSERT_EQ(tests.size(), 2u) << tests.size();
  EXPECT_EQ(fs::path(tests[1]).filename(), "tpl.template.json");
  // The listing holds two items, the test folder and the configuration in it. The parent of the
  // second is the folder, free of the trailing slash that the first one carries.
  const fs::path test_dir = tests_root() / "video_template" / fs::path(tests[1]).parent_path();
  // Fixes the layout of the written file: two blanks of indentation and one newline at the end.
  EXPECT_EQ(read_file(test_dir / "tpl.template.json"), "[\n  1\n]\n");
  EXPECT_FALSE(fs::exists(test_dir / "generation_plan.json"));
  EXPECT_FALSE(fs::exists(record_file()));
}

// ---- The core runner's answers ----

TEST_F(TemplateRunTest, SuccessfulCoreAnswerGivesCountsAndChecks) {
  const fs::path tpl = make_template(work() / "tpl");
  // Of the four relinks two count as missing. The relinked one does not, and neither does the bare
  // string, because the status is looked up in objects.
  behave({{"write_draft", true},
          {"draft_name", "测试草稿"},
          {"record", record_file().string()},
          {"answer",
           {{"resource_relinks", Json::array({Json{{"status", "missing_resource"}}, Json{{"status", "relinked"}},
                                              Json{{"status", "missing_resource"}}, Json("missing_resource")})}}}});
  TemplateTestInput input = hot(tpl);
  input.material_dir = make_materials(2).string();
  const auto answer = run(input);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("ok"), true);
  EXPECT_EQ(answer->at("message"), kDone);
  EXPECT_EQ(answer->at("draft_dir"), (drafts() / "测试草稿").string());
  EXPECT_TRUE(fs::is_regular_file(drafts() / "测试草稿" / "draft_content.json"));
  // Two pictures for five media slots means that pictures are used more than once, hence
  // material_reused. The other slot counts follow from analysis_, with 0 for the style groups that
  // are no array.
  EXPECT_EQ(answer->at("counts"), (Json{{"text_slot_count", 2},
                                        {"media_slot_count", 5},
                                        {"title_slot_count", 1},
                                        {"subtitle_style_count", 0},
                                        {"resource_missing_count", 2},
                                        {"source_material_count", 2},
                                        {"material_reused", true}}));
  EXPECT_EQ(answer->at("checks"),
            Json::array({Json{{"name", "zip_valid"}, {"ok", true}, {"message", "已使用模板文件夹。"}},
                         Json{{"name", "draft_content_found"}, {"ok", true}, {"message", "检测 preset_draft/draft_content.json。"}},
                         Json{{"name", "core_generated"}, {"ok", true}, {"message", "Python core 已完成剪映草稿组装。"}}}));
  // These two values are kept in the report file and are left out of the answer to the caller.
  EXPECT_FALSE(answer->contains("draft_output_dir"));
  EXPECT_FALSE(answer->contains("assembly_result"));

  // The command line and the environment the core runner got.
  const Json record = read_json(record_file());
  const fs::path test_dir = answer->at("test_dir").get<std::string>();
  // The order and the spelling are the interface of the core. The template folder is the user's
  // own here, not a copy, and the base draft folder comes from the kit.
  EXPECT_EQ(record["argv"], Json::array({"kanvo_core", "--mode", "hot_template", "--plan",
                                         (test_dir / "generation_plan.json").string(), "--template-config",
                                         (test_dir / "tpl.template.json").string(), "--template-dir", tpl.string(),
                                         "--draft-output-dir", drafts().string(), "--base-draft-dir",
                                         (kit() / "KanvoDrafts").string()}));
  // Both variables make Python use UTF-8 whatever the locale is; the paths and the answer contain
  // Chinese text.
  EXPECT_EQ(record["env"]["PYTHONIOENCODING"], "utf-8");
  EXPECT_EQ(record["env"]["PYTHONUTF8"], "1");
  // The stub records the plan as it read it, which shows that the file was complete before the
  // core was started.
  EXPECT_EQ(parse_json(record["plan_bytes"].get<std::string>()).value(), read_json(test_dir / "generation_plan.json"));
}

// Answers that are no success are reported, not announced as a generated draft.
TEST_F(TemplateRunTest, UnsuccessfulCoreAnswersAreReportedWithTheirReason) {
  const fs::path tpl = make_template(work() / "tpl");
  struct Case {
    const char* name;
    Json behaviour;
    std::string message;
    std::string draft_dir;
  };
  // Success needs ok to be the boolean true: a missing ok, the text "true", an array or plain text
  // are all failures. The reason is the message, else the error, else a general text, and a
  // trimmed stderr follows on its own line. A draft_dir in the answer is passed on even so.
  const std::vector<Case> cases = {
      {"OkFalse", {{"stdout", R"({"ok":false,"message":"素材不足","stderr":" detail \n"})"}}, "素材不足\ndetail", ""},
      {"OkFalseWithError", {{"stdout", R"({"ok":false,"error":"E1"})"}}, "E1", ""},
      {"NoOk", {{"stdout", R"({"draft_dir":"/d/x"})"}}, "内部 Python 核心生成失败。", "/d/x"},
      {"OkNotBoolean", {{"stdout", R"({"ok":"true"})"}}, "内部 Python 核心生成失败。", ""},
      {"NotAnObject", {{"stdout", "[true]"}}, "内部 Python 核心生成失败。", ""},
      {"NotJson", {{"stdout", "done!"}, {"stderr", "  warn\n"}}, "内部 Python 核心生成失败。\nwarn", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    behave(c.behaviour);
    const auto answer = run(hot(tpl));
    // The run itself succeeds: a core that ends normally but reports no success is a result to
    // show, not an error of the command.
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("ok"), false);
    EXPECT_EQ(answer->at("message"), c.message);
    EXPECT_EQ(answer->at("draft_dir"), c.draft_dir);
    EXPECT_EQ(answer->at("checks")[2]["ok"], false);
    // The earlier checks keep their own outcome; just the third one, for the core, turns false.
    EXPECT_EQ(answer->at("checks")[1]["ok"], true);
    EXPECT_EQ(answer->at("counts")["resource_missing_count"], 0);
    const Json report = report_of(*answer);
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["checks"], answer->at("checks"));
    EXPECT_EQ(report["draft_dir"], c.draft_dir);
    if (c.behaviour["stdout"] == "done!") {
      // Output that is no JSON is wrapped in an object together with the trimmed stderr, so the
      // report still shows what the core said. JSON answers go in unchanged, even the array.
      EXPECT_EQ(report["assembly_result"], (Json{{"ok", false}, {"stdout", "done!"}, {"stderr", "warn"}}));
    } else {
      EXPECT_EQ(report["assembly_result"], parse_json(c.behaviour["stdout"].get<std::string>()).value());
    }
  }
}

TEST_F(TemplateRunTest, CoreRunnerErrorsFailTheRunWithoutReport) {
  const fs::path tpl = make_template(work() / "tpl");
  // The same kind of answer as in the test above, but with exit code 1. The exit code decides: the
  // call now fails and writes no report, and the message from the output is put before the trimmed
  // traceback.
  behave({{"stdout", R"({"ok":false,"message":"组装崩溃"})"},
          {"stderr", "Traceback (most recent call last):\n  File \"x.py\"\nValueError: boom\n\n"},
          {"exit", 1}});
  EXPECT_EQ(run(hot(tpl)),
            fail("组装崩溃\nTraceback (most recent call last):\n  File \"x.py\"\nValueError: boom"));
  const std::vector<std::string> tests = listing(tests_root() / "hot_template");
  // The test folder, the plan and the configuration stay on disk for a look at what went wrong.
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(fs::path(tests[1]).filename(), "generation_plan.json");
  EXPECT_EQ(fs::path(tests[2]).filename(), "tpl.template.json");
  EXPECT_FALSE(fs::exists(tests_root() / "reports"));

  // With the core's folder gone the run fails in the same way, with an error and no report. The
  // message ends in a path, so its start is compared.
  fs::remove_all(shipped_core());
  const auto missing = run(hot(tpl));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("找不到墨岚内部 Python 核心目录：")) << missing.error();
  EXPECT_FALSE(fs::exists(tests_root() / "reports"));
}

// ---- The report ----

TEST_F(TemplateRunTest, ReportNameKeysAndPlacement) {
  write_zip(work() / "pack.zip", {{"pack/preset_draft/draft_content.json", "{}"}});
  TemplateTestInput input = hot(work() / "pack.zip");
  // The quotes must not reach the hash: the expected value below is computed from the bare path.
  input.zip_path = "\"" + input.zip_path + "\"";
  const auto first = run(input);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The same input a second time. A new test folder gives a new hash, so the first report is not
  // overwritten.
  const auto second = run(input);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->at("test_dir"), second->at("test_dir"));
  EXPECT_NE(first->at("report_file"), second->at("report_file"));
  EXPECT_EQ(listing(tests_root() / "reports").size(), 2u);

  for (const Json* answer : {&*first, &*second}) {
    const fs::path test_dir = answer->at("test_dir").get<std::string>();
    // The hash covers the cleaned path, the type and the name of the test folder, separated by
    // newlines, and its first 12 hex digits go into the file name.
    const std::string hash =
        python_sha256_prefix((work() / "pack.zip").string() + "\nhot_template\n" + test_dir.filename().string());
    const fs::path report_file = tests_root() / "reports" / ("hot_template_pack_" + hash + ".json");
    EXPECT_EQ(answer->at("report_file"), report_file.string());

    const std::string text = read_file(report_file);
    ASSERT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
    // Read in file order, because an ordinary Json object sorts its keys and would hide the order
    // in which they were written.
    const OrderedJson ordered = parse_ordered_json(text).value();
    std::vector<std::string> keys;
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"assembly_result", "checks", "counts", "draft_dir", "draft_output_dir",
                                              "generation_plan_file", "ok", "template_config_file", "template_dir",
                                              "template_slug", "template_type", "test_dir"}));
    std::vector<std::string> count_keys;
    for (const auto& item : ordered["counts"].items()) count_keys.push_back(item.key());
    EXPECT_TRUE(std::is_sorted(count_keys.begin(), count_keys.end()));

    const Json report = parse_json(text).value();
    EXPECT_EQ(report["draft_output_dir"], drafts().string());
    EXPECT_EQ(report["assembly_result"]["ok"], true);
    // Values that the answer and the report share must agree, so a later reader of the report sees
    // what the caller was told.
    for (const char* key : {"ok", "draft_dir", "counts", "checks", "test_dir", "template_dir", "template_config_file",
                            "generation_plan_file", "template_slug", "template_type"}) {
      EXPECT_EQ(report[key], answer->at(key)) << key;
    }
  }
}

// ---- Test materials and the plan step ----

TEST_F(TemplateRunTest, MaterialReuseAndThePlan) {
  const fs::path tpl = make_template(work() / "tpl");
  struct Case {
    const char* name;
    std::optional<std::size_t> materials;
    std::size_t count;
    bool reused;
  };
  // Reuse means fewer pictures than the five media slots, but more than none: 2 is reuse, 5 and 6
  // are not, and without a folder there is nothing to reuse.
  const std::vector<Case> cases = {
      {"TwoForFive", 2, 2, true},
      {"FiveForFive", 5, 5, false},
      {"SixForFive", 6, 6, false},
      {"BlankFolder", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemplateTestInput input = hot(tpl);
    // A folder path of blanks and quotes counts as not given, unlike a wrong path, which is
    // refused.
    input.material_dir = c.materials ? make_materials(*c.materials).string() : std::string(" \"\" ");
    const auto answer = run(input);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("counts")["source_material_count"], c.count);
    EXPECT_EQ(answer->at("counts")["material_reused"], c.reused);
    const Json plan = read_json(answer->at("generation_plan_file").get<std::string>());
    // With pictures each of the five slots gets a replacement, even from two files. Without them
    // the plan leaves the media alone but still replaces the two texts.
    EXPECT_EQ(plan["media_replacements"].size(), c.materials ? 5u : 0u);
    EXPECT_EQ(plan["text_replacements"].size(), 2u);
  }

  // Video templates have no test materials, whatever the folder names.
  TemplateTestInput input = video(tpl);
  // The folder is valid and holds two pictures, so the 0 below comes from the template type and
  // not from a bad path.
  input.material_dir = make_materials(2).string();
  const auto answer = run(input);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("counts")["source_material_count"], 0);
  EXPECT_EQ(answer->at("counts")["material_reused"], false);
  const Json plan = read_json(answer->at("generation_plan_file").get<std::string>());
  EXPECT_EQ(plan["source_video"]["file_path"], (work() / "clip.mp4").string());
}

// ---- The command ----

class TemplateRunCommandTest : public TemplateRunTest {
 protected:
  void SetUp() override {
    TemplateRunTest::SetUp();
    register_template_packs_commands(registry_, {.official_base_url = "https://kanvo.molan.app"});
    // Built after the base SetUp, since the dispatcher gets the address of app_ and is meant to
    // work with the app as the engine fixture prepared it.
    dispatcher_.emplace(registry_, runtime_, bridge::InjectedState{&app_, {}});
  }
  void TearDown() override {
    // The dispatcher goes first, while the app and the folders it may use still exist.
    dispatcher_.reset();
    TemplateRunTest::TearDown();
  }

  // A copy of a template the analysers' own tests use.
  fs::path fixture(const std::string& relative, const fs::path& target) {
    // The tests work on a copy, because packing puts an archive beside the template and the source
    // tree has to stay as it is.
    fs::copy(fs::path(KANVO_SOURCE_DIR) / "tests" / relative, target, fs::copy_options::recursive);
    return target;
  }

  bridge::CommandRegistry registry_;
  bridge::TaskRuntime runtime_;
  // Declared after the registry and the runtime it was built on, so it would be destroyed before
  // them in any case. Optional, as it cannot be built until SetUp.
  std::optional<bridge::Dispatcher> dispatcher_;
};

TEST_F(TemplateRunCommandTest, BothArgumentFormsAndBridgeRefusals) {
  const fs::path tpl = fixture("hot_template_library/fixtures/hit_preset", work() / "hit");
  // The object form may omit the optional fields, give null for them or carry unknown keys. The
  // array form is positional and has to spell out all six values.
  const std::vector<Json> accepted = {
      Json{{"templateType", "hot_template"},
           {"zipPath", tpl.string()},
           {"draftOutputDir", drafts().string()},
           {"materialDir", nullptr},
           {"unknown", 1}},
      Json::array({"hot_template", tpl.string(), drafts().string(), nullptr, nullptr, nullptr}),
  };
  for (const Json& input : accepted) {
    const auto answer = dispatcher_->call("test_template_zip", Json{{"input", input}});
    ASSERT_TRUE(answer.resolved) << answer.message;
    const Json result = parse_json(answer.json).value();
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["template_slug"], "hit");
    // The real analysers run here, so a count above 0 shows that the fixture was really read.
    EXPECT_GT(result["counts"]["text_slot_count"].get<int>(), 0);
  }

  // Clears the traces of the accepted calls, so that the checks at the end speak for the refused
  // ones alone.
  fs::remove_all(tests_root());
  fs::remove(record_file());
  struct Refusal {
    Json input;
    std::string detail;
  };
  // Five and seven elements lie on either side of the six the array needs. The detail texts are
  // compared word for word, so rewording an argument error breaks this table.
  const std::vector<Refusal> refused = {
      {Json::array({"hot_template", tpl.string(), drafts().string(), nullptr, nullptr}),
       "invalid length 5, expected struct TemplateTestInput with 6 elements"},
      {Json::array({"hot_template", tpl.string(), drafts().string(), nullptr, nullptr, nullptr, nullptr}),
       "invalid length 7, expected struct TemplateTestInput with 6 elements"},
      {Json{{"templateType", 1}, {"zipPath", tpl.string()}, {"draftOutputDir", drafts().string()}},
       "invalid type: integer `1`, expected a string"},
      {Json{{"templateType", "hot_template"}, {"draftOutputDir", drafts().string()}}, "missing field `zipPath`"},
      {Json{{"templateType", "hot_template"}, {"zipPath", tpl.string()}, {"draftOutputDir", drafts().string()},
            {"srtFile", 2}},
       "invalid type: integer `2`, expected a string"},
  };
  for (const Refusal& r : refused) {
    const auto answer = dispatcher_->call("test_template_zip", Json{{"input", r.input}});
    EXPECT_FALSE(answer.resolved) << r.input.dump();
    EXPECT_NE(answer.message.find("`input`"), std::string::npos) << answer.message;
    EXPECT_NE(answer.message.find(r.detail), std::string::npos) << answer.message;
  }
  EXPECT_FALSE(fs::exists(tests_root()));
  EXPECT_FALSE(fs::exists(record_file()));
}

// As a new user would: pack a template folder, test the ZIP it names, find every file where
// the answer says.
TEST_F(TemplateRunCommandTest, PackThenTestAHotTemplate) {
  const fs::path tpl = fixture("hot_template_library/fixtures/hit_preset", work() / "hit_preset");
  const auto packed = dispatcher_->call("pack_template_folder", Json{{"input", Json{{"presetDir", tpl.string()}}}});
  ASSERT_TRUE(packed.resolved) << packed.message;
  // The test below uses the path from the answer and does not build it again, so it fails if the
  // packer names a place where the archive is not.
  const std::string zip_path = parse_json(packed.json).value()["zip_path"].get<std::string>();
  ASSERT_TRUE(fs::is_regular_file(zip_path));

  const Json input{{"templateType", "hot_template"},
                   {"zipPath", zip_path},
                   {"draftOutputDir", drafts().string()},
                   {"materialDir", make_materials(1).string()}};
  const auto tested = dispatcher_->call("test_template_zip", Json{{"input", input}});
  ASSERT_TRUE(tested.resolved) << tested.message;
  const Json answer = parse_json(tested.json).value();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["message"], kDone);
  const fs::path test_dir = answer["test_dir"].get<std::string>();
  // The packer puts the template's own folder name in front of its entries, and that folder comes
  // back here below the unpacked archive.
  EXPECT_EQ(answer["template_dir"], (test_dir / "template" / "hit_preset").string());
  EXPECT_TRUE(fs::is_regular_file(test_dir / "template" / "hit_preset" / "preset_draft" / "draft_content.json"));

  const Json config = read_json(answer["template_config_file"].get<std::string>());
  EXPECT_EQ(config["tool_dir"], kit().string());
  // The expected numbers are taken from the written configuration and not fixed here, so the
  // fixture can change without this test.
  EXPECT_EQ(answer["counts"]["text_slot_count"], config["text_slots"].size());
  EXPECT_EQ(answer["counts"]["media_slot_count"], config["media_slots"].size());
  const Json plan = read_json(answer["generation_plan_file"].get<std::string>());
  EXPECT_EQ(plan["text_replacements"].size(), config["text_slots"].size());
  // With a single picture, reuse is the same as having more than one media slot.
  EXPECT_EQ(answer["counts"]["material_reused"], config["media_slots"].size() > 1);
  EXPECT_EQ(report_of(answer)["checks"], answer["checks"]);
  EXPECT_TRUE(fs::is_regular_file(answer["draft_dir"].get<std::string>() + "/draft_content.json"));
  // argv holds the program name, then --mode, then the mode itself, so the type is at index 2.
  EXPECT_EQ(read_json(record_file())["argv"][2], "hot_template");
}

TEST_F(TemplateRunCommandTest, VideoTemplateFolderWithProbedVideo) {
  const fs::path tpl = fixture("video_template_analysis/fixtures/opening_title", work() / "opening_title");
  const fs::path probe_bin = runtime() / "ffmpeg" / "bin";
  fs::create_directories(probe_bin);
  // The stub takes the place of ffprobe in the runtime folder, and the mode file beside it makes
  // it print 30.5 as the length of the video.
  fs::copy_file(KANVO_RUNTIME_STUB, probe_bin / "ffprobe");
  write_file(probe_bin / "ffprobe.mode", "print 30.5");
  write_file(work() / "clip.mp4", "mp4");
  write_srt(work() / "sub.srt");

  // The positional form for a video template: null stands in the place of the material folder, so
  // that the video and the subtitles keep theirs.
  const Json input = Json::array({"video_template", tpl.string(), drafts().string(), nullptr,
                                  (work() / "clip.mp4").string(), (work() / "sub.srt").string()});
  const auto tested = dispatcher_->call("test_template_zip", Json{{"input", input}});
  ASSERT_TRUE(tested.resolved) << tested.message;
  const Json answer = parse_json(tested.json).value();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["template_dir"], tpl.string());
  const Json config = read_json(answer["template_config_file"].get<std::string>());
  EXPECT_EQ(answer["counts"]["title_slot_count"], config["title_slots"].size());
  EXPECT_EQ(answer["counts"]["subtitle_style_count"], config["subtitle_style_groups"].size());
  // The text and media slots belong to hot templates; a video template is counted by its titles
  // and subtitle styles.
  EXPECT_EQ(answer["counts"]["text_slot_count"], 0);
  EXPECT_EQ(answer["counts"]["media_slot_count"], 0);
  const Json plan = read_json(answer["generation_plan_file"].get<std::string>());
  // The probe answers in seconds and the plan holds milliseconds: 30.5 becomes 30500, and the
  // fraction must not be lost on the way.
  EXPECT_EQ(plan["source_video"]["duration_ms"], 30500);
  EXPECT_EQ(read_json(record_file())["argv"][2], "video_template");
}

}  // namespace
}  // namespace kanvo::template_packs
