// Installing, checking and removing the Python and ffmpeg runtimes from loopback archives.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine_bridge/install_guard.h"
#include "engine_bridge/runtime_checks.h"
#include "engine_bridge/runtime_installer.h"
#include "engine_bridge/runtime_status.h"
#include "runtime_fixture.h"
#include "base/paths.h"

namespace kanvo::engine_bridge {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::good_ffmpeg;
using testing::good_python;
using testing::stub_entry;

constexpr const char* kBusy = "另一个资源包正在下载或安装，请等待完成后重试。";

// Adds nothing to the shared fixture; it gives these tests their own suite name. The
// RuntimeAddress tests do without it, as they need neither server nor folders.
class RuntimeInstallationTest : public testing::RuntimeTest {};

// https is accepted for any host and plain http just for loopback hosts. The host must come from a
// parsed address, since a comparison of leading text would accept names that merely begin like a
// loopback host.
TEST(RuntimeAddress, ParsedAddressesAreCheckedByHostNotByText) {
  struct Case {
    const char* name;
    const char* url;
    bool permitted;
  };
  const std::vector<Case> cases = {
      {"https to any host", "https://cdn.example.com/rt.zip", true},
      {"loopback with port", "http://127.0.0.1:8080/rt.zip", true},
      {"localhost with slash", "http://localhost/rt.zip", true},
      {"localhost alone", "http://localhost", true},
      {"ipv6 loopback", "http://[::1]:9/rt.zip", true},
      {"plain http elsewhere", "http://example.com/rt.zip", false},
      {"scheme in capitals", "HTTPS://example.com/rt.zip", false},
      {"http scheme in capitals", "HTTP://127.0.0.1/rt.zip", false},
      {"host merely begins with localhost", "http://localhost.evil.example/x.zip", false},
      {"host merely begins with the loopback address", "http://127.0.0.1.evil.example/x.zip", false},
      {"user information hides the host", "http://localhost:1@other.example/x.zip", false},
      {"user information on loopback", "http://user@127.0.0.1/x.zip", false},
      {"other scheme", "ftp://127.0.0.1/x.zip", false},
      {"not an address", "https://", false},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(is_permitted_download_address(c.url), c.permitted) << c.name;
  }
}

// Port 443 is the default for https, so writing it out changes nothing, while 8443 makes another
// origin. The evil.example row begins with the full text of the origin and would pass a prefix
// comparison.
TEST(RuntimeAddress, OriginComparesSchemeHostAndPort) {
  struct Case {
    const char* name;
    const char* url;
    bool same;
  };
  const std::vector<Case> cases = {
      {"same origin", "https://download.kanvo.app/rt/x.zip", true},
      {"host case ignored", "https://DOWNLOAD.kanvo.app/x.zip", true},
      {"default port written", "https://download.kanvo.app:443/x.zip", true},
      {"other port", "https://download.kanvo.app:8443/x.zip", false},
      {"other host", "https://download.kanvo.app.evil.example/x.zip", false},
      {"plain http", "http://download.kanvo.app/x.zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_origin(c.url, "https://download.kanvo.app"), c.same) << c.name;
  }
}

// The query has to be cut before the last slash is looked for: in "Runtime.ZIP?token=1/2" the last
// piece would otherwise be "2". A fragment is not cut, so "rt.zip#part" comes out whole and later
// fails the zip check.
TEST(RuntimeAddress, FileNameComesFromTheLastPathPieceBeforeTheQuery) {
  struct Case {
    const char* name;
    const char* url;
    std::optional<std::string> file;  // none: refused with the name message
  };
  const std::vector<Case> cases = {
      {"plain", "https://h/a/b/python.zip", "python.zip"},
      {"query cut, capitals kept", "https://h/a/Runtime.ZIP?token=1/2", "Runtime.ZIP"},
      {"fragment kept", "https://h/a/rt.zip#part", "rt.zip#part"},
      {"no slash", "rt.zip", "rt.zip"},
      {"percent escapes stay", "https://h/a%20b.zip", "a%20b.zip"},
      {"trailing slash", "https://h/a/", std::nullopt},
      {"dot dot", "https://h/a/..zip", std::nullopt},
      {"backslash", "https://h/a\\b.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    // The function does no decoding and does not require a zip ending; it rejects an empty name,
    // ".." and backslashes. The ending is checked separately by the installers.
    auto name = file_name_from_download_url(c.url);
    if (c.file) {
      ASSERT_TRUE(name.has_value()) << c.name << ": " << name.error();
      EXPECT_EQ(*name, *c.file) << c.name;
    } else {
      ASSERT_FALSE(name.has_value()) << c.name;
      EXPECT_EQ(name.error(), "下载文件名称无效。") << c.name;
    }
  }
}

// The rows follow the order of the checks: scheme and loopback first, then the download origin,
// then the file name, and the zip ending last. Each row passes the checks before the one it names,
// so its message shows which check refused it.
TEST_F(RuntimeInstallationTest, RefusedAddressesFailBeforeAnyRequestOrEvent) {
  struct Case {
    const char* name;
    std::string url;
    const char* python_message;
    const char* ffmpeg_message;
  };
  // This is the same address the fixture sets as the runtime origin, so rows built on it get past
  // the origin check and reach the name checks.
  const std::string base = server_.url("");
  const std::vector<Case> cases = {
      {"plain http elsewhere", "http://example.com/rt.zip", "运行环境下载地址必须是 HTTPS，或本机调试地址。",
       "FFmpeg 下载地址必须是 HTTPS，或本机调试地址。"},
      {"user information", "http://localhost:1@other.example/x.zip", "运行环境下载地址必须是 HTTPS，或本机调试地址。",
       "FFmpeg 下载地址必须是 HTTPS，或本机调试地址。"},
      {"capital scheme", "HTTP://127.0.0.1/x.zip", "运行环境下载地址必须是 HTTPS，或本机调试地址。",
       "FFmpeg 下载地址必须是 HTTPS，或本机调试地址。"},
      {"https elsewhere", "https://cdn.example.com/rt.zip", "运行环境下载地址不在官方下载服务器上。",
       "FFmpeg 下载地址不在官方下载服务器上。"},
      {"loopback on another port", "http://localhost:1/rt.zip", "运行环境下载地址不在官方下载服务器上。",
       "FFmpeg 下载地址不在官方下载服务器上。"},
      {"trailing slash", base + "/dir/", "下载文件名称无效。", "下载文件名称无效。"},
      {"fragment after zip", base + "/rt.zip#x", "运行环境下载文件必须是 zip。", "FFmpeg 运行组件下载文件必须是 zip。"},
      {"not a zip", base + "/rt.tar.gz", "运行环境下载文件必须是 zip。", "FFmpeg 运行组件下载文件必须是 zip。"},
  };
  for (const auto& c : cases) {
    auto python = install_ai_runtime_inner(context(), c.url, std::nullopt);
    ASSERT_FALSE(python.has_value()) << c.name;
    EXPECT_EQ(python.error(), c.python_message) << c.name;
    auto ffmpeg = install_ffmpeg_runtime_inner(context(), c.url, std::nullopt);
    ASSERT_FALSE(ffmpeg.has_value()) << c.name;
    EXPECT_EQ(ffmpeg.error(), c.ffmpeg_message) << c.name;
  }
  // Refusal happens before any network or disk work: no request arrives, no progress is reported,
  // and not even the runtime folder is created.
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(progress_.records().empty());
  EXPECT_FALSE(fs::exists(runtime()));
}

TEST_F(RuntimeInstallationTest, EveryRedirectStaysOnTheDownloadOrigin) {
  // A second server on its own port, which is enough to make it a different origin although it
  // also runs on loopback.
  testing::HttpServer elsewhere;
  // Puts real archives on the allowed server, so the relative locations in the last row lead to
  // something that installs.
  const std::string python = serve("/py.zip", good_python());
  const std::string ffmpeg = serve("/ff.zip", good_ffmpeg());
  // The foreign archives would install if a hop there were followed.
  elsewhere.serve_file("/py.zip", {.body = testing::make_archive(root() / "py.zip", good_python())});
  elsewhere.serve_file("/ff.zip", {.body = testing::make_archive(root() / "ff.zip", good_ffmpeg())});
  struct Case {
    const char* name;
    std::string python_location;
    std::string ffmpeg_location;
    bool installs;
  };
  // The refused rows come first on purpose: the last row installs both runtimes, and the checks
  // that their folders are absent could not hold after it.
  const std::vector<Case> cases = {
      {"to another server", elsewhere.url("/py.zip"), elsewhere.url("/ff.zip"), false},
      {"same server by another name", "http://localhost:" + std::to_string(server_.port()) + "/py.zip",
       "http://localhost:" + std::to_string(server_.port()) + "/ff.zip", false},
      {"same origin", "/py.zip", "/ff.zip", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row its own addresses, such as /hop2/py.zip for the third. Stored archives are
    // named after the address by download_id, so rows do not share a download file.
    const std::string hop = "/hop" + std::to_string(n++);
    server_.redirect(hop + "/py.zip", c.python_location);
    // The ffmpeg redirect asks for status 307 and the Python one uses the server's default.
    server_.redirect(hop + "/ff.zip", c.ffmpeg_location, 307);
    auto py = install_ai_runtime_inner(context(), server_.url(hop + "/py.zip"), std::nullopt);
    auto ff = install_ffmpeg_runtime_inner(context(), server_.url(hop + "/ff.zip"), std::nullopt);
    if (c.installs) {
      ASSERT_TRUE(py.has_value()) << py.error();
      ASSERT_TRUE(ff.has_value()) << ff.error();
      EXPECT_TRUE(fs::exists(runtime() / "python39"));
      EXPECT_TRUE(fs::exists(runtime() / "ffmpeg"));
    } else {
      ASSERT_FALSE(py.has_value());
      // A forbidden hop gives the same message as a forbidden starting address, so the origin rule
      // covers redirects as well as the address passed in.
      EXPECT_EQ(py.error(), "运行环境下载地址不在官方下载服务器上。");
      ASSERT_FALSE(ff.has_value());
      EXPECT_EQ(ff.error(), "FFmpeg 下载地址不在官方下载服务器上。");
      EXPECT_FALSE(fs::exists(runtime() / "python39"));
      EXPECT_FALSE(fs::exists(runtime() / "ffmpeg"));
    }
  }
  // The other server saw no request at all, which shows that a redirect's destination is checked
  // before it is contacted and not after the download.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// The address is deliberately invalid: getting the busy message instead of an address error shows
// that the guard is taken before the address is looked at.
TEST_F(RuntimeInstallationTest, HeldGuardRefusesEvenAnInvalidAddress) {
  // Held until the end of the test, so both installers and both clear functions run into it. A
  // success here also shows that no other installation was holding it.
  auto guard = engine_bridge::resource_install_guard();
  ASSERT_TRUE(guard.has_value());
  for (auto install : {&install_ai_runtime_inner, &install_ffmpeg_runtime_inner}) {
    auto result = install(context(), "not an address", std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kBusy);
  }
  // Clearing shares the guard with installing, so a runtime folder cannot be deleted while another
  // operation is filling it.
  for (auto clear : {&clear_ai_runtime, &clear_ffmpeg_runtime}) {
    auto result = clear();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kBusy);
  }
  EXPECT_TRUE(progress_.records().empty());
}

// The interpreter lies several folders down and is not under bin, so only a search through the
// whole unpacked tree can find it. The reported path must then point to that deep location inside
// python39.
TEST_F(RuntimeInstallationTest, PythonFoundOnlyByTheRecursiveSearchInstalls) {
  const std::string url = serve("/deep.zip", {stub_entry("python/Library/Frameworks/python"), {"README", "x"}});
  auto status = install_ai_runtime_inner(context(), url, std::nullopt);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["installed"], true);
  EXPECT_EQ((*status)["python_path"],
            display_path(runtime() / "python39" / "python" / "Library" / "Frameworks" / "python"));
}

TEST_F(RuntimeInstallationTest, PythonCheckRunsTheImportScriptUnderTheInterpreter) {
  const fs::path log = root() / "stub.log";
  // Set before the installation, because the interpreter is started as a child process and takes
  // its environment from this one.
  testing::ScopedEnv log_env("KANVO_RUNTIME_STUB_LOG", log.string());
  const std::string url = serve("/py.zip", good_python());
  ASSERT_TRUE(install_ai_runtime_inner(context(), url, std::nullopt).has_value());
  const std::string runs = testing::read_file(log);
  // The log shows the program name and its arguments separated by tabs, so the text pins the whole
  // import script passed with -c. Just the beginning is compared, which leaves room for further
  // runs in the same log.
  EXPECT_TRUE(runs.starts_with("python3\t-c\timport argparse,imageio,json,numpy,pathlib,shutil,sqlite3,ssl,struct,"
                               "subprocess,uuid,zlib,sys,pyJianYingDraft; from PIL import Image; from pymediainfo "
                               "import MediaInfo; assert sys.version_info[:2] == (3, 9); assert MediaInfo.can_parse(); "
                               "print(sys.version)\n"))
      << runs;
}

// A working runtime is installed first, and its manifest text is kept as a witness: each broken
// package must fail and leave both the text and the installed state as they were.
TEST_F(RuntimeInstallationTest, PackageFailuresKeepTheInstalledRuntime) {
  const std::string good = serve("/good.zip", good_python());
  ASSERT_TRUE(install_ai_runtime_inner(context(), good, std::nullopt).has_value());
  const std::string record_before = testing::read_file(ai_runtime_install_manifest_path());

  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string message;
    bool stage_left;  // the Python staging folder keeps the unpacked files
  };
  // Each row breaks a different step: the manifest's runtime kind, the trial run, the search for
  // the interpreter, and the architecture check. The file bin/python3.mode beside the stub tells
  // it to fail. A script in place of the interpreter has no architecture to read, so it is refused
  // before the trial run.
  const std::vector<Case> cases = {
      {"wrong manifest kind",
       {stub_entry("bin/python3"), {"velarino-runtime.json", R"({"runtime":"ffmpeg"})"}},
       "运行组件类型不匹配：需要 python39，实际为 ffmpeg。",
       true},
      {"failing run check",
       {stub_entry("bin/python3"), {"bin/python3.mode", "fail\n"}},
       "Python 3.9 运行环境 无法在当前电脑正常运行：python3: stub told to fail",
       true},
      {"interpreter under another name",
       {stub_entry("bin/python3.9")},
       "运行环境包中没有找到 Python 可执行文件，请确认上传的是当前平台的 portable Python 3.9 zip。",
       false},
      {"interpreter that is no program",
       {{"bin/python3", "#!/bin/sh\necho 3.9\n"}},
       "Python 架构与当前 Mac 不匹配：需要 x86_64，检测结果为 ",
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string url = serve("/bad" + std::to_string(n++) + ".zip", c.entries);
    auto result = install_ai_runtime_inner(context(), url, std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.name;
    // Compares the beginning only, because the architecture message goes on with the detected
    // result, which is not fixed here.
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
    EXPECT_EQ(testing::read_file(ai_runtime_install_manifest_path()), record_before) << c.name;
    // Python uses one fixed staging folder, so unpacked files can remain there after a failure;
    // for the package without a usable interpreter name its bin folder is absent.
    EXPECT_EQ(fs::exists(runtime() / "_installing_python39" / "bin"), c.stage_left) << c.name;
    // The archive stays for a retry.
    EXPECT_TRUE(fs::exists(downloads() / (engine_bridge::download_id(url) + ".zip"))) << c.name;
  }
  // After four failed packages the first installation still counts as installed.
  EXPECT_EQ(ai_runtime_status_value()["installed"], true);
}

// Unlike Python, ffmpeg keeps nothing from a failed attempt but the download folder: the exact
// list of entries rules out a stage, a backup and a half-installed runtime.
TEST_F(RuntimeInstallationTest, FfmpegPackageFailuresLeaveNoStage) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string message;
  };
  // The rows cover a missing program, a manifest for another system, a program that runs but
  // prints no version, and an entry that climbs out of the archive. The "mute" mode file beside
  // ffprobe makes its stub stay silent.
  const std::vector<Case> cases = {
      {"missing ffprobe", {stub_entry("bin/ffmpeg")},
       "FFmpeg 包中没有找到 ffmpeg 和 ffprobe，请确认上传的是当前平台的 FFmpeg zip。"},
      {"wrong manifest platform",
       {stub_entry("ffmpeg"), stub_entry("ffprobe"),
        {"velarino-ffmpeg-runtime.json", R"({"runtime":"ffmpeg","platform":"win32"})"}},
       "运行组件系统不匹配：当前为 " + current_runtime_platform() + "，安装包为 win32。"},
      {"ffprobe without a banner", {stub_entry("ffmpeg"), stub_entry("ffprobe"), {"ffprobe.mode", "mute"}},
       "FFprobe 没有返回有效的版本信息，请重新安装视频处理组件。"},
      {"unsafe entry", {{"../evil", "x"}}, "zip 中包含不安全路径。"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string url = serve("/ff" + std::to_string(n++) + ".zip", c.entries);
    auto result = install_ffmpeg_runtime_inner(context(), url, std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    // A stage lies directly in the runtime folder, so "../evil" would unpack next to it and appear
    // in this list.
    EXPECT_EQ(runtime_entries(), std::vector<std::string>{"downloads"}) << c.name;
  }
  // Looks one level further out as well: the unsafe entry must not turn up in the temporary root
  // either.
  EXPECT_FALSE(fs::exists(root() / "evil"));
}

// The download itself succeeds, as no digest is given, so the failure comes from opening the file.
// The rest of the message is left open and only its fixed beginning is compared.
TEST_F(RuntimeInstallationTest, ArchiveThatIsNoZipFailsToOpen) {
  server_.serve_file("/junk.zip", {.body = "not a zip at all"});
  auto python = install_ai_runtime_inner(context(), server_.url("/junk.zip"), std::nullopt);
  ASSERT_FALSE(python.has_value());
  EXPECT_TRUE(python.error().starts_with("读取 zip 失败：")) << python.error();
  auto ffmpeg = install_ffmpeg_runtime_inner(context(), server_.url("/junk.zip"), std::nullopt);
  ASSERT_FALSE(ffmpeg.has_value());
  EXPECT_TRUE(ffmpeg.error().starts_with("读取 zip 失败：")) << ffmpeg.error();
}

TEST_F(RuntimeInstallationTest, WrongDigestFailsAndInstallsNothing) {
  const std::string url = serve("/py.zip", good_python());
  // 64 hex digits is the right length for a SHA-256 digest, so it is refused for not matching the
  // archive and not for its form.
  auto result = install_ai_runtime_inner(context(), url, std::string(64, 'a'));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("下载 AI 运行环境失败：")) << result.error();
  EXPECT_FALSE(fs::exists(runtime() / "python39"));
  // The digest is checked before unpacking, so not even the staging folder exists.
  EXPECT_FALSE(fs::exists(runtime() / "_installing_python39"));
}

// Recovery first moves the lone backup back to ffmpeg, and the new installation then replaces it
// in the usual way. The result must look as if no crash had happened.
TEST_F(RuntimeInstallationTest, InterruptedPublishIsPutRightByTheNextInstallation) {
  // A crash between the two renames: the old runtime sits under its backup name.
  const fs::path backup = runtime() / ".ffmpeg.previous-1-7";
  testing::write_file(backup / "old.txt", "old");
  const std::string url = serve("/ff.zip", good_ffmpeg());
  auto status = install_ffmpeg_runtime_inner(context(), url, std::nullopt);
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["installed"], true);
  // Neither the recovery nor the removal of the replaced runtime leaves a warning behind.
  EXPECT_EQ((*status)["warnings"], Json::array());
  // The old file is gone because the new runtime replaced the restored folder instead of being
  // unpacked over it.
  EXPECT_FALSE(fs::exists(runtime() / "ffmpeg" / "old.txt"));
  EXPECT_EQ(runtime_entries(), (std::vector<std::string>{"downloads", "ffmpeg"}));
}

// Recovery is not tied to a successful installation. The refused addresses show that it runs even
// before the address check, so a user whose download cannot work still gets the old runtime back.
TEST_F(RuntimeInstallationTest, RecoveryRunsEvenWhenTheDownloadFails) {
  using Install = Result<Json> (*)(const InstallContext&, std::string_view, std::optional<std::string>);
  struct Case {
    const char* name;
    Install install;
    // Serves both as the target folder and as the component name inside the backup's name.
    const char* folder;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"python, missing archive", &install_ai_runtime_inner, "python39", server_.url("/missing.zip")},
      {"python, refused address", &install_ai_runtime_inner, "python39", "https://elsewhere.example/rt.zip"},
      {"ffmpeg, missing archive", &install_ffmpeg_runtime_inner, "ffmpeg", server_.url("/missing.zip")},
      {"ffmpeg, refused address", &install_ffmpeg_runtime_inner, "ffmpeg", "https://elsewhere.example/rt.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from nothing; a target restored by the row before would stand beside the new
    // backup, which is then no longer a lone one.
    fs::remove_all(runtime());
    // A crash between the two renames of an earlier run left the old folder under its backup name.
    testing::write_file(runtime() / fmt::format(".{}.previous-1-7", c.folder) / "old.txt", "old");
    auto result = c.install(context(), c.url, std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The call failed, yet the old file is back under the runtime's proper folder name.
    EXPECT_EQ(testing::read_file(runtime() / c.folder / "old.txt"), "old");
  }
}

// Pins the full set of fields for both runtimes, with null for what was not found and paths given
// even where nothing exists. The ffmpeg status has an extra field that explains why it is not
// installed.
TEST_F(RuntimeInstallationTest, StatusWithoutRuntimes) {
  const Json ai = ai_runtime_status_value();
  EXPECT_EQ(ai, (Json{{"installed", false},
                      {"manifest", nullptr},
                      {"manifest_path", display_path(runtime() / "python39" / "velarino-runtime.json")},
                      {"python_path", nullptr},
                      {"runtime_dir", display_path(runtime() / "python39")},
                      {"runtime_dir_exists", false}}));
  // Both tool paths are null because the fixture points PATH at an empty folder; otherwise an
  // ffmpeg on the machine would be reported here.
  const Json ffmpeg = ffmpeg_runtime_status_value();
  EXPECT_EQ(ffmpeg, (Json{{"ffmpeg_path", nullptr},
                          {"ffprobe_path", nullptr},
                          {"installed", false},
                          {"manifest", nullptr},
                          {"manifest_path", display_path(runtime() / "ffmpeg" / "velarino-ffmpeg-runtime.json")},
                          {"runtime_dir", display_path(runtime() / "ffmpeg")},
                          {"runtime_dir_exists", false},
                          {"validation_error", "未找到完整的 FFmpeg 和 FFprobe 视频组件。"}}));
}

TEST_F(RuntimeInstallationTest, StatusReadsWhatLiesInTheFolders) {
  const std::string stub = testing::stub_bytes();
  // Copies the stub to a place and makes it executable, since a freshly written file normally has
  // no execute permission.
  const auto place = [&](const fs::path& path) {
    testing::write_file(path, stub);
    fs::permissions(path, fs::perms::owner_all);
  };
  place(runtime() / "python39" / "bin" / "python3");
  // A manifest that cannot be parsed is reported as null and does not stop the runtime from
  // counting as installed, because the interpreter is there.
  testing::write_file(ai_runtime_install_manifest_path(), "{not json");
  const Json ai = ai_runtime_status_value();
  EXPECT_EQ(ai["installed"], true);
  EXPECT_EQ(ai["manifest"], nullptr);
  EXPECT_EQ(ai["runtime_dir_exists"], true);

  // ffmpeg alone: ffprobe missing, and ffmpeg is not run.
  place(runtime() / "ffmpeg" / "ffmpeg");
  // A probe for whether ffmpeg is started: if it were, the status would carry the stub's failure
  // text instead of the message about missing programs.
  testing::write_file(runtime() / "ffmpeg" / "ffmpeg.mode", "fail");
  Json ffmpeg = ffmpeg_runtime_status_value();
  EXPECT_EQ(ffmpeg["ffmpeg_path"], display_path(runtime() / "ffmpeg" / "ffmpeg"));
  EXPECT_EQ(ffmpeg["ffprobe_path"], nullptr);
  EXPECT_EQ(ffmpeg["validation_error"], "未找到完整的 FFmpeg 和 FFprobe 视频组件。");

  // Both present, ffmpeg failing: its message, and ffprobe is not run.
  const fs::path log = root() / "stub.log";
  // Set only now, so the log holds nothing but the runs of the next status call.
  testing::ScopedEnv log_env("KANVO_RUNTIME_STUB_LOG", log.string());
  place(runtime() / "ffmpeg" / "ffprobe");
  testing::write_file(runtime() / "ffmpeg" / "velarino-ffmpeg-runtime.json", R"({"runtime":"ffmpeg"})");
  ffmpeg = ffmpeg_runtime_status_value();
  EXPECT_EQ(ffmpeg["installed"], false);
  EXPECT_EQ(ffmpeg["validation_error"], "FFmpeg 无法在当前电脑正常运行：ffmpeg: stub told to fail");
  // The manifest is still reported although the check of the programs failed.
  EXPECT_EQ(ffmpeg["manifest"], (Json{{"runtime", "ffmpeg"}}));
  // One line in total: ffmpeg was asked for its version, failed, and the check stopped before
  // ffprobe.
  EXPECT_EQ(testing::read_file(log), "ffmpeg\t-version\n");
}

// Clearing ffmpeg removes its folder alone. Clearing Python removes python39 and also the whole
// download folder, but leaves the Python staging folder.
TEST_F(RuntimeInstallationTest, ClearingRemovesTheFoldersItOwns) {
  ASSERT_TRUE(install_ffmpeg_runtime_inner(context(), serve("/ff.zip", good_ffmpeg()), std::nullopt).has_value());
  ASSERT_TRUE(install_ai_runtime_inner(context(), serve("/py.zip", good_python()), std::nullopt).has_value());
  testing::write_file(downloads() / "left.part", "partial");
  // Placed after the installation, which uses this same folder for staging and could otherwise
  // have removed the file.
  testing::write_file(runtime() / "_installing_python39" / "keep", "x");

  // A tool on PATH still counts once the runtime folder is gone.
  const std::string stub = testing::stub_bytes();
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    testing::write_file(empty_bin() / tool, stub);
    // The copies need execute permission, because the status runs them to check their version.
    fs::permissions(empty_bin() / tool, fs::perms::owner_all);
  }
  auto ffmpeg = clear_ffmpeg_runtime();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  EXPECT_FALSE(fs::exists(runtime() / "ffmpeg"));
  // The download folder must outlast the ffmpeg clearing; it goes later, with the Python one.
  EXPECT_TRUE(fs::exists(downloads() / "left.part"));
  // Still installed after clearing: with the runtime folder gone, the search falls back to PATH
  // and reports the tool found there.
  EXPECT_EQ((*ffmpeg)["installed"], true);
  EXPECT_EQ((*ffmpeg)["ffmpeg_path"], display_path(empty_bin() / "ffmpeg"));

  auto ai = clear_ai_runtime();
  ASSERT_TRUE(ai.has_value()) << ai.error();
  EXPECT_FALSE(fs::exists(runtime() / "python39"));
  EXPECT_FALSE(fs::exists(downloads()));
  EXPECT_TRUE(fs::exists(runtime() / "_installing_python39" / "keep"));
  // No Python was placed on PATH, so unlike ffmpeg it now counts as not installed.
  EXPECT_EQ((*ai)["installed"], false);

  // Nothing left to remove is no failure.
  EXPECT_TRUE(clear_ai_runtime().has_value());
  EXPECT_TRUE(clear_ffmpeg_runtime().has_value());
}

}  // namespace
}  // namespace kanvo::engine_bridge
