// The draft engine and core runner runs, driven through the stub core under Debian's python3,
// and the core status object.
#include "engine_bridge/python_core.h"

#include <csignal>

#include <gtest/gtest.h>

#include "engine_bridge/runtime_paths.h"
#include "support/engine_fixture.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::EngineTest;
using kanvo::testing::write_script;
using kanvo::testing::read_file;
using kanvo::testing::write_file;

// Under python3 -c, sys.argv[0] is "-c" and sys.argv[1] is the core folder. The script puts that
// folder first on the import path and then replaces both entries with the package name, so
// runner.main sees an ordinary command line. SystemExit passes main's result on as the exit
// status. The tests compare this text exactly, so a change to the script in the code has to be
// repeated here.
const std::string kEngineScript =
    "import sys; core_dir = sys.argv[1]; sys.path.insert(0, core_dir); sys.argv = ['kanvo_draft_engine', "
    "*sys.argv[2:]]; from kanvo_draft_engine.runner import main; raise SystemExit(main())";
const std::string kRunnerScript =
    "import sys; core_dir = sys.argv[1]; sys.path.insert(0, core_dir); sys.argv = ['kanvo_core', "
    "*sys.argv[2:]]; from kanvo_core.runner import main; raise SystemExit(main())";

// A request and the part of the argument list that depends on it; the loop adds the fixed
// beginning, so the table holds only what differs.
struct ArgsCase {
  std::string name;
  DraftEngineRequest request;
  std::vector<std::string> tail;  // after "-c", the script and the core folder
};

TEST(DraftEngineArgs, ListsOptionalArgumentsInTheirOrder) {
  // The request fields are, in order, plan, output folder, resource root, template manifest,
  // legacy flag and overwrite flag. An empty path or a false flag leaves out its option
  // altogether, and no option depends on another: a manifest without a root gives only
  // --template-manifest.
  const std::vector<ArgsCase> cases = {
      {"RequiredOnly", {"/p/plan.json", "/out", {}, {}, false, false},
       {"create", "--plan", "/p/plan.json", "--draft-output-dir", "/out"}},
      {"Everything", {"/p/plan.json", "/out dir", "/res", "/res/m.json", true, true},
       {"create", "--plan", "/p/plan.json", "--draft-output-dir", "/out dir", "--resource-root", "/res",
        "--template-manifest", "/res/m.json", "--legacy-plan", "--overwrite"}},
      {"ManifestWithoutRoot", {"a", "b", {}, "m", false, true},
       {"create", "--plan", "a", "--draft-output-dir", "b", "--template-manifest", "m", "--overwrite"}},
      {"LegacyOnly", {"a", "b", "r", {}, true, false},
       {"create", "--plan", "a", "--draft-output-dir", "b", "--resource-root", "r", "--legacy-plan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected{"-c", kEngineScript, "/core"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(draft_engine_args("/core", c.request), expected);
  }
}

TEST(AssemblerArgs, AlwaysListsEveryArgument) {
  // The values are mode, plan, template config, template folder, output folder and base draft
  // folder. The argument list has the same order, with an option name before each value.
  AssemblerRequest r{"template_designer", "/plan", "/cfg.json", "/tpl", "/out", "/base"};
  const std::vector<std::string> expected{"-c",        kRunnerScript,         "/core",
                                          "--mode",    "template_designer",   "--plan",
                                          "/plan",     "--template-config",   "/cfg.json",
                                          "--template-dir", "/tpl",           "--draft-output-dir",
                                          "/out",      "--base-draft-dir",    "/base"};
  EXPECT_EQ(assembler_args("/core", r), expected);
}

// Both request builders hand the behaviour to plan(), and the stub core acts on what it finds
// there. Keys such as stdout, stderr, exit and signal thus decide how the child ends, while the
// code under test sees an ordinary plan path.
class PythonCoreRunTest : public EngineTest {
 protected:
  DraftEngineRequest engine_request(const Json& behaviour) {
    return {plan(behaviour), root() / "drafts", {}, {}, false, false};
  }
  // The config, template and base paths are only names here; nothing in this builder creates them,
  // and the tests check just that they reach the child.
  AssemblerRequest assembler_request(const Json& behaviour) {
    return {"hot_template", plan(behaviour), root() / "cfg.json", root() / "tpl", root() / "drafts",
            root() / "base"};
  }
};

// One child behaviour with the expected result of each entry point. Where the two differ, it is
// only in the default failure message.
struct OutcomeCase {
  std::string name;
  Json behaviour;
  Result<Json> engine;
  Result<Json> runner;
};

// A child that exits with 0 gives its parsed output, or an object with ok false and both texts
// when the output is not JSON as a whole. Any other end gives an error made of the answer's
// message, or a default, followed by the standard error text on a new line.
TEST_F(PythonCoreRunTest, TurnsEachChildOutcomeIntoAnswerOrMessage) {
  install_stub_core();
  // It ends with a newline on purpose: the expected errors cut off that last character, because
  // the finished message is trimmed.
  const std::string traceback = "Traceback (most recent call last):\n  File \"x\"\nValueError: bad\n";
  // Trimming happens after joining. The message " 素材缺失 " and the text "detail\n" first become "
  // 素材缺失 \ndetail\n"; trimming then removes the outer blank and newline but keeps the blank before
  // the inner newline. A message key that is present wins even when it is null, so the error key
  // is read only when message is absent. Null, blank and non-text messages all lead to the
  // default.
  const std::vector<OutcomeCase> cases = {
      {"JsonAnswerPassesThrough",
       {{"stdout", "{\"draft_dir\": \"/d\", \"ok\": true, \"n\": 1.5}\n"}},
       Json{{"draft_dir", "/d"}, {"ok", true}, {"n", 1.5}},
       Json{{"draft_dir", "/d"}, {"ok", true}, {"n", 1.5}}},
      {"ProgressLineBeforeJsonGivesFallback",
       {{"stdout", "progress 50%\n{\"ok\": true}\n"}, {"stderr", " warn \n"}},
       Json{{"ok", false}, {"stdout", "progress 50%\n{\"ok\": true}"}, {"stderr", "warn"}},
       Json{{"ok", false}, {"stdout", "progress 50%\n{\"ok\": true}"}, {"stderr", "warn"}}},
      {"NothingPrintedGivesFallback", Json::object(), Json{{"ok", false}, {"stdout", ""}, {"stderr", ""}},
       Json{{"ok", false}, {"stdout", ""}, {"stderr", ""}}},
      {"ErrorWithoutMessage", {{"stdout", "{\"error\": \"plan is broken\"}"}, {"exit", 1}},
       fail("plan is broken"), fail("plan is broken")},
      {"NullMessageHidesError", {{"stdout", "{\"message\": null, \"error\": \"hidden\"}"}, {"exit", 1}},
       fail("新草稿引擎生成失败。"), fail("内部 Python 核心生成失败。")},
      {"BlankMessageWithTraceback", {{"stdout", "{\"message\": \"  \"}"}, {"stderr", traceback}, {"exit", 2}},
       fail("新草稿引擎生成失败。\n" + traceback.substr(0, traceback.size() - 1)),
       fail("内部 Python 核心生成失败。\n" + traceback.substr(0, traceback.size() - 1))},
      {"MessageKeptUntrimmedThenWholeTextTrimmed",
       {{"stdout", "{\"message\": \" 素材缺失 \", \"error\": \"e\"}"}, {"stderr", "detail\n"}, {"exit", 1}},
       fail("素材缺失 \ndetail"), fail("素材缺失 \ndetail")},
      {"NumberMessageGivesDefault", {{"stdout", "{\"message\": 7}"}, {"exit", 1}},
       fail("新草稿引擎生成失败。"), fail("内部 Python 核心生成失败。")},
      {"NonJsonWithFailure", {{"stdout", "crashed"}, {"stderr", "boom"}, {"exit", 3}},
       fail("新草稿引擎生成失败。\nboom"), fail("内部 Python 核心生成失败。\nboom")},
      {"SignalIsFailureEvenWithOkAnswer", {{"stdout", "{\"ok\": true}"}, {"signal", SIGKILL}},
       fail("新草稿引擎生成失败。"), fail("内部 Python 核心生成失败。")},
      {"InvalidUtf8IsReplaced", {{"stdout", "{\"message\": \"m\"}"}, {"stderr", "\xff"}, {"exit", 1}},
       fail("m\n\xef\xbf\xbd"), fail("m\n\xef\xbf\xbd")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing whole results checks success or failure together with the value or text, so an
    // error where an answer is expected cannot pass.
    EXPECT_EQ(run_draft_engine(&app_, engine_request(c.behaviour)), c.engine);
    EXPECT_EQ(run_assembler(&app_, assembler_request(c.behaviour)), c.runner);
  }
}

TEST_F(PythonCoreRunTest, HundredMegabytesOnStandardOutputDoNotStall) {
  install_stub_core();
  constexpr std::size_t kFlood = 100u << 20;
  // The flood is not JSON, so the answer is the fallback object carrying both texts. Standard
  // error gets 1 MiB as well, so both pipes have to be emptied for the child to finish.
  auto answer = run_draft_engine(&app_, engine_request({{"flood_bytes", kFlood}, {"stderr", std::string(1 << 20, 'e')}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // get_ref looks at the stored string in place, which avoids another copy of 104857600 bytes just
  // to read its size.
  EXPECT_EQ((*answer)["stdout"].get_ref<const std::string&>().size(), kFlood);
  EXPECT_EQ((*answer)["stderr"].get_ref<const std::string&>().size(), 1u << 20);
}

TEST_F(PythonCoreRunTest, ChildSeesItsArgumentsEnvironmentAndEmptyInput) {
  install_stub_core();
  const fs::path record = root() / "record.json";
  // With the record key the stub writes the arguments, environment and input it saw to that file.
  // Its "{}" on standard output keeps the run itself a success.
  DraftEngineRequest r = engine_request({{"record", record.string()}, {"stdout", "{}"}});
  r.resource_root = root() / "res root";
  r.template_manifest = root() / "m.json";
  r.legacy_plan = true;
  r.overwrite = true;
  const fs::path plan_path = r.plan_path;
  ASSERT_TRUE(run_draft_engine(&app_, r).has_value());

  Json seen = *parse_json(read_file(record));
  // The first entry is the name set by the start script, and the core folder no longer appears.
  // The blank in "res root" shows that a path stays one argument.
  const Json expected_argv = {"kanvo_draft_engine", "create", "--plan", plan_path.string(),
                              "--draft-output-dir", (root() / "drafts").string(),
                              "--resource-root", (root() / "res root").string(),
                              "--template-manifest", (root() / "m.json").string(),
                              "--legacy-plan", "--overwrite"};
  EXPECT_EQ(seen["argv"], expected_argv);
  // No ffmpeg was put into the runtime folder, so KANVO_FFMPEG is null in the record, while the
  // two encoding variables are set.
  EXPECT_EQ(seen["env"], (Json{{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}, {"KANVO_FFMPEG", nullptr}}));
  EXPECT_EQ(seen["stdin"], "");

  AssemblerRequest a = assembler_request({{"record", record.string()}, {"stdout", "{}"}});
  ASSERT_TRUE(run_assembler(&app_, a).has_value());
  // The second run writes to the same record file, so it has to be read again; the old value of
  // seen still describes the engine.
  seen = *parse_json(read_file(record));
  const Json runner_argv = {"kanvo_core", "--mode", "hot_template", "--plan", a.plan_path.string(),
                            "--template-config", a.template_config_file.string(), "--template-dir",
                            a.template_dir.string(), "--draft-output-dir", a.draft_output_dir.string(),
                            "--base-draft-dir", a.base_draft_dir.string()};
  EXPECT_EQ(seen["argv"], runner_argv);
}

TEST_F(PythonCoreRunTest, SetsKanvoFfmpegOnlyForTheEngineAndOnlyWhenFound) {
  install_stub_core();
  const fs::path record = root() / "record.json";
  const fs::path ffmpeg = runtime() / "ffmpeg" / "bin" / "ffmpeg";
  // The script only has to be present and executable at this path; the assertions look at the path
  // passed on, not at anything ffmpeg does.
  write_script(ffmpeg, "exit 0");

  ASSERT_TRUE(run_draft_engine(&app_, engine_request({{"record", record.string()}})).has_value());
  EXPECT_EQ(parse_json(read_file(record))->at("env").at("KANVO_FFMPEG"), ffmpeg.string());

  // The ffmpeg script is still in place here, so null shows that the runner is not given the
  // variable even when the tool could be found.
  ASSERT_TRUE(run_assembler(&app_, assembler_request({{"record", record.string()}})).has_value());
  EXPECT_EQ(parse_json(read_file(record))->at("env").at("KANVO_FFMPEG"), nullptr);

  // Without a found ffmpeg the application's own value passes through untouched.
  fs::remove_all(runtime() / "ffmpeg");
  kanvo::testing::ScopedEnv inherited("KANVO_FFMPEG", "/own/ffmpeg");
  ASSERT_TRUE(run_draft_engine(&app_, engine_request({{"record", record.string()}})).has_value());
  EXPECT_EQ(parse_json(read_file(record))->at("env").at("KANVO_FFMPEG"), "/own/ffmpeg");
}

TEST_F(PythonCoreRunTest, MissingCoreFolderFailsBeforeAnythingStarts) {
  // The interpreter cannot be found either, yet the expected error names the folder. This fixes
  // the order: the core folder is checked before python3 is started.
  kanvo::testing::ScopedEnv no_path("PATH", (root() / "empty").string());
  const std::string expected = "找不到墨岚内部 Python 核心目录：" + dev_source_dir().string();
  // Guards the premise of the test. If this folder existed, the calls below would get past the
  // check and fail for another reason.
  ASSERT_FALSE(fs::exists(dev_source_dir()));
  EXPECT_EQ(run_draft_engine(&app_, engine_request({})), fail(expected));
  EXPECT_EQ(run_assembler(&app_, assembler_request({})), fail(expected));
}

TEST_F(PythonCoreRunTest, MissingInterpreterIsAStartFailure) {
  install_stub_core();
  // The stub core is installed, so the folder check passes and the run fails at the next step,
  // finding python3. The system's own error text is appended to a message that differs for each
  // entry point.
  kanvo::testing::ScopedEnv no_path("PATH", (root() / "empty").string());
  EXPECT_EQ(run_draft_engine(&app_, engine_request({})), fail("启动新草稿引擎失败：No such file or directory"));
  EXPECT_EQ(run_assembler(&app_, assembler_request({})), fail("启动内部 Python 核心失败：No such file or directory"));
}

TEST_F(PythonCoreRunTest, CoreWithoutTheEnginePackageFailsWithTraceback) {
  install_stub_core();
  // Only the engine package goes; the core folder stays, so Python does start and the import
  // inside the start script fails. The error is then the default message followed by the traceback
  // from standard error.
  fs::remove_all(shipped_core() / "kanvo_draft_engine");
  auto result = run_draft_engine(&app_, engine_request({}));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("新草稿引擎生成失败。\nTraceback")) << result.error();
  EXPECT_NE(result.error().find("ModuleNotFoundError"), std::string::npos);
}

class CoreStatusTest : public EngineTest {};

TEST_F(CoreStatusTest, FreshInstallationWithoutRuntime) {
  Json s = core_status(&app_);
  // The names are in alphabetical order and are compared as a whole list, so a key that is added,
  // dropped or renamed fails the test.
  const std::vector<std::string> keys = {"arch", "bundled_dir", "dev_source_dir", "dev_source_dir_exists", "mode",
                                         "resolved_dir", "resolved_dir_exists", "resource_name", "runtime_dir",
                                         "runtime_dir_exists", "runtime_python", "runtime_python_installed"};
  std::vector<std::string> seen;
  for (const auto& [k, v] : s.items()) seen.push_back(k);
  EXPECT_EQ(seen, keys);
  EXPECT_EQ(s["resource_name"], "kanvo-python-core");
  // This is fixed text, so the test passes only where core_status reports this architecture; the
  // shipped folder in the next test uses the same name.
  EXPECT_EQ(s["arch"], "x86_64");
  EXPECT_EQ(s["bundled_dir"], nullptr);
  // Without a shipped core the source folder is chosen even though it does not exist. A reader of
  // this object must look at resolved_dir_exists and not take a filled resolved_dir as proof.
  EXPECT_EQ(s["mode"], "dev_source");
  EXPECT_EQ(s["resolved_dir"], s["dev_source_dir"]);
  EXPECT_EQ(s["resolved_dir_exists"], false);
  EXPECT_EQ(s["dev_source_dir_exists"], false);
  // The runtime folder is named whether or not it exists, whereas runtime_python stays null until
  // an interpreter is found.
  EXPECT_EQ(s["runtime_dir"], (runtime() / "python39").string());
  EXPECT_EQ(s["runtime_dir_exists"], false);
  EXPECT_EQ(s["runtime_python"], nullptr);
  EXPECT_EQ(s["runtime_python_installed"], false);
}

TEST_F(CoreStatusTest, ShippedArchitectureFolderAndInstalledRuntime) {
  // An empty kanvo_core folder is enough for the architecture folder to count as shipped; no
  // Python file is needed for the status.
  fs::create_directories(shipped_core() / "x86_64" / "kanvo_core");
  write_script(runtime() / "python39" / "bin" / "python3", "exit 0");
  Json s = core_status(&app_);
  EXPECT_EQ(s["bundled_dir"], (shipped_core() / "x86_64").string());
  EXPECT_EQ(s["resolved_dir"], s["bundled_dir"]);
  EXPECT_EQ(s["resolved_dir_exists"], true);
  EXPECT_EQ(s["mode"], "bundled");
  EXPECT_EQ(s["runtime_dir_exists"], true);
  EXPECT_EQ(s["runtime_python"], (runtime() / "python39" / "bin" / "python3").string());
  EXPECT_EQ(s["runtime_python_installed"], true);
}

TEST(CoreDisplayPath, RemovesEveryVerbatimPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/plain/path", "/plain/path"},
      {"\\\\?\\C:\\core", "C:\\core"},
      {"/a/\\\\?\\b/\\\\?\\c", "/a/b/c"},
      {"/bad\xff", "/bad\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core_display_path(in), out) << in;
}

}  // namespace
}  // namespace kanvo::engine_bridge
