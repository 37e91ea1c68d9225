// The share upload against a fake maker's service on 127.0.0.1: the request and its parts (read
// back with Python's email package), the order of the checks, upload names, the service's
// answers, the client's limits, failures, and the command through the dispatcher.
#include "template_packs/share_upload.h"


#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hashing.h"
#include "base/json.h"
#include "bridge/app_handle.h"
#include "bridge/bridge.h"
#include "support/http_server/http_server.h"
#include "support/run_tool.h"
#include "support/temp_app_dir.h"
#include "support/unprivileged.h"
#include "runtime_stub_fixture.h"
#include "template_packs/commands.h"

namespace kanvo::template_packs {
namespace {

namespace fs = std::filesystem;
using kanvo::testing::HttpServer;
using kanvo::testing::RecordedRequest;
using kanvo::testing::Reply;
using kanvo::testing::write_file;

// A distinctive text, so the tests can search error messages for it and show that the token never
// appears in them.
constexpr const char* kToken = "secret-token-7f3a";
constexpr const char* kUploadPath = "/api/share-uploads";

// One form part as received. A plain field has no file_name, which sets it apart from a file with
// an empty name. Binary content is compared by sha256, because decoding to text replaces invalid
// bytes.
struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::string type;
  std::string text;  // the bytes as text (lossy)
  std::string sha256;
};

// The multipart body as Python's email package reads it.
std::vector<Part> parts_of(const RecordedRequest& request, const fs::path& scratch) {
  const std::string* type = request.header("Content-Type");
  // The function returns a value, so ASSERT cannot be used; the failure is recorded here and the
  // next line returns before the pointer is read.
  EXPECT_NE(type, nullptr);
  if (type == nullptr) return {};
  // The body goes through a file because it may hold NUL bytes, which cannot be passed as a
  // program argument.
  write_file(scratch, request.body);
  // The parser expects a complete message, so the Content-Type header, which holds the boundary,
  // is put back in front of the body with a blank line between them.
  const std::string script =
      "import sys, json, hashlib, email\n"
      "from email import policy\n"
      "raw = b'Content-Type: ' + sys.argv[1].encode() + b'\\r\\n\\r\\n' + open(sys.argv[2], 'rb').read()\n"
      "msg = email.message_from_bytes(raw, policy=policy.HTTP)\n"
      "out = []\n"
      "for p in msg.iter_parts():\n"
      "    data = p.get_payload(decode=True)\n"
      "    out.append({'name': p.get_param('name', header='content-disposition'), 'filename': p.get_filename(),\n"
      "                'type': p.get_content_type(), 'text': data.decode('utf-8', 'replace'),\n"
      "                'sha256': hashlib.sha256(data).hexdigest()})\n"
      "print(json.dumps(out))\n";
  const auto run = kanvo::testing::run_tool("/usr/bin/python3", {"-c", script, *type, scratch.string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::vector<Part> parts;
  auto parsed = parse_json(run.output);
  if (!parsed) return parts;
  for (const auto& p : *parsed) {
    Part part;
    part.name = p["name"].get<std::string>();
    // Python's None arrives as JSON null for a part without a file name and leaves the optional
    // empty.
    if (p["filename"].is_string()) part.file_name = p["filename"].get<std::string>();
    part.type = p["type"];
    part.text = p["text"];
    part.sha256 = p["sha256"];
    parts.push_back(part);
  }
  return parts;
}

// The service and the only permitted upload address both come from server_, whose port is known
// only at run time. That is why the settings are filled in SetUp. A test that needs another answer
// registers a new handler for the same path.
class ShareUploadTest : public testing::RuntimeStubTest {
 protected:
  void SetUp() override {
    RuntimeStubTest::SetUp();
    server_.handle(kUploadPath, [](const RecordedRequest&) { return Reply::json(200, Json{{"id", 42}, {"ok", true}}); });
    settings_.official_base_url = server_.url("");
  }
  Result<Json> upload(const std::string& path, std::optional<std::string> note = std::nullopt,
                      std::optional<bool> is_original = std::nullopt) {
    // The values are given by position: path, address, token, note, originality flag. A new field
    // in the middle of the request type would shift them.
    return upload_share_source(settings_, {path, server_.url(""), kToken, std::move(note), is_original});
  }
  fs::path make_preset(const fs::path& dir) {
    // The draft names no resources, so a package can be built although the fixture offers no
    // ffmpeg.
    write_file(dir / "preset_draft" / "draft_content.json", R"({"text":"nothing to carry"})");
    return dir;
  }
  fs::path work() const { return root() / "w"; }
  fs::path scratch() const { return root() / "body.bin"; }

  HttpServer server_;
  ShareUploadSettings settings_;
};

TEST_F(ShareUploadTest, PostsTheFileAndItsFieldsWithTheToken) {
  // The 22 bytes of an empty zip's end record, then filler. The NUL bytes and the size would show
  // up in the hash if the upload cut or converted the data.
  const std::string bytes = "PK\x05\x06" + std::string(18, '\0') + std::string(100000, 'z');
  write_file(work() / "X.ZIP", bytes);
  // Path, address and token are each surrounded by blanks or a tab, and the address ends in a
  // slash. The checks below expect the trimmed values, in the request target and in the
  // Authorization header as well.
  auto result = upload_share_source(settings_, {"  " + (work() / "X.ZIP").string() + " ", " " + server_.url("") + "/ ",
                                                std::string("\t") + kToken + " ", "备注 note", true});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (Json{{"id", 42}, {"ok", true}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kUploadPath);
  ASSERT_NE(request.header("Authorization"), nullptr);
  EXPECT_EQ(*request.header("Authorization"), std::string("Bearer ") + kToken);
  const auto parts = parts_of(request, scratch());
  // The order is fixed: three text fields, then the file. The other tests rely on it when they
  // read parts by index.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "note");
  EXPECT_EQ(parts[0].text, "备注 note");
  EXPECT_EQ(parts[1].name, "original_name");
  EXPECT_EQ(parts[1].text, "X.ZIP");
  EXPECT_EQ(parts[2].name, "is_original");
  EXPECT_EQ(parts[2].text, "1");
  EXPECT_EQ(parts[3].name, "file");
  EXPECT_EQ(parts[3].file_name, "X.ZIP");
  EXPECT_EQ(parts[3].type, "application/zip");
  EXPECT_EQ(parts[3].sha256, sha256_hex(bytes));
}

TEST_F(ShareUploadTest, ChecksPathTokenAndAddressBeforeAnything) {
  write_file(work() / "a.zip", "PK");
  write_file(work() / "a.txt", "x");
  const std::string official = server_.url("");
  // In capitals the address would still lead to the same server, so its refusal shows that the
  // text itself is compared.
  std::string upper = official;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string path;
    std::string token;
    std::string base;
    std::optional<std::string> message;  // none: accepted
  };
  const std::string zip = (work() / "a.zip").string();
  // The early cases break several rules at once, so the message tells which check comes first:
  // path, then token, then address. The file itself is looked at only after these, as the last
  // refusals show. Trailing slashes and blanks around the address are removed before it is
  // compared, but "/api" is not.
  const std::vector<Case> cases = {
      {"blank path and token", "  ", " ", "https://elsewhere", "请选择要上传的预设文件夹或 zip 文件。"},
      {"blank token, wrong address", zip, " \t", "https://elsewhere", "请先登录用户中心后再上传预设。"},
      {"other letter case", zip, kToken, upper, "上传服务地址不在允许范围内。"},
      {"with a path", zip, kToken, official + "/api", "上传服务地址不在允许范围内。"},
      {"empty address", zip, kToken, " / ", "上传服务地址不在允许范围内。"},
      {"other extension", (work() / "a.txt").string(), kToken, official, "只支持上传预设文件夹或 zip 文件。"},
      {"missing path", (work() / "gone.zip").string(), kToken, official, "只支持上传预设文件夹或 zip 文件。"},
      {"blanks and trailing slashes", zip, kToken, " " + official + "/// ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Counted per case, because the accepted case does send a request to the same server.
    const std::size_t before = server_.requests().size();
    auto result = upload_share_source(settings_, {c.path, c.base, c.token, std::nullopt, std::nullopt});
    if (c.message) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.message) << c.name;
      EXPECT_EQ(server_.requests().size(), before) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    }
  }
  // The accepted upload was a finished zip, which is sent as it is, so no package folder appears.
  EXPECT_FALSE(fs::exists(app_data() / "presets"));
}

TEST_F(ShareUploadTest, NamesTheUploadAfterThePath) {
  make_preset(work() / "Summer");
  make_preset(work() / "Summer.zip");
  make_preset(work() / "x");
  // The folder p has to exist, or the path x/p/.. could not be resolved.
  fs::create_directories(work() / "x" / "p");
  struct Case {
    std::string name;
    std::string path;
    std::string original_name;
  };
  // Summer gets ".zip" added, while a folder already called Summer.zip does not get a second one.
  // A path ending in ".." has no usable name and falls back to preset-share.zip.
  const std::vector<Case> cases = {
      {"folder", (work() / "Summer").string(), "Summer.zip"},
      {"folder named like a zip", (work() / "Summer.zip").string(), "Summer.zip"},
      {"trailing slash", (work() / "Summer").string() + "/", "Summer.zip"},
      {"ending in dot-dot", (work() / "x" / "p" / "..").string(), "preset-share.zip"},
  };
  for (const Case& c : cases) {
    auto result = upload(c.path);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    const auto parts = parts_of(server_.requests().back(), scratch());
    ASSERT_EQ(parts.size(), 4u) << c.name;
    // The field carries the name made from the path; the file part carries the name of the
    // generated package, so the two differ for a folder.
    EXPECT_EQ(parts[1].text, c.original_name) << c.name;
    ASSERT_TRUE(parts[3].file_name) << c.name;
    EXPECT_TRUE(std::regex_match(*parts[3].file_name, std::regex("share_[0-9]+\\.zip"))) << *parts[3].file_name;
    // The package built for the upload is gone once it has ended.
    EXPECT_FALSE(fs::exists(app_data() / "presets" / "share_uploads" / *parts[3].file_name)) << c.name;
  }
  EXPECT_EQ(share_upload_name("/x/Summer/"), "Summer.zip");
  EXPECT_EQ(share_upload_name("/"), "preset-share.zip");

  // A flag that was not given is sent as "0", the same as false. The note is likewise sent as an
  // empty field when absent, which keeps the count at four parts.
  const std::vector<std::pair<std::optional<bool>, std::string>> flags = {
      {std::nullopt, "0"}, {false, "0"}, {true, "1"}};
  for (const auto& [flag, text] : flags) {
    ASSERT_TRUE(upload((work() / "Summer").string(), std::nullopt, flag).has_value());
    const auto parts = parts_of(server_.requests().back(), scratch());
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "note");
    EXPECT_EQ(parts[0].text, "");
    EXPECT_EQ(parts[2].text, text);
  }
}

TEST_F(ShareUploadTest, AFailedUploadLeavesNoPackageBehind) {
  make_preset(work() / "Summer");
  server_.handle(kUploadPath, [](const RecordedRequest&) { return Reply::text(500, "down"); });
  ASSERT_FALSE(upload((work() / "Summer").string()).has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  const fs::path share = app_data() / "presets" / "share_uploads";
  // Both outcomes are accepted: the folder may be missing or be there without any entries.
  EXPECT_TRUE(!fs::exists(share) || fs::is_empty(share));
}

TEST_F(ShareUploadTest, ReportsTheServiceAnswer) {
  write_file(work() / "a.zip", "PK");
  HttpServer elsewhere;
  elsewhere.handle(kUploadPath, [](const RecordedRequest&) { return Reply::json(200, Json{{"stolen", true}}); });
  std::string closed_port;
  {
    // This server takes a free port and gives it up at the end of the block, which leaves an
    // address where nothing listens.
    HttpServer gone;
    closed_port = gone.url("");
  }
  struct Case {
    std::string name;
    std::optional<Reply> reply;  // none: the address below answers
    std::string base;
    std::string message;  // a prefix
  };
  // A 200 answer that is not JSON fails at parsing. Any other status here is reported with its
  // number, its reason phrase and the body, even if the body is JSON. 599 has no standard phrase
  // and gets a placeholder.
  const std::vector<Case> cases = {
      {"html", Reply::text(200, "<html>"), "", "解析上传响应失败："},
      {"server error with JSON", Reply::json(500, Json{{"e", 1}}), "", "上传预设失败：HTTP 500 Internal Server Error {\"e\":1}"},
      {"too large", Reply::text(413, "big"), "", "上传预设失败：HTTP 413 Payload Too Large big"},
      {"unknown status", Reply::text(599, "odd"), "", "上传预设失败：HTTP 599 <unknown status code> odd"},
      {"closed port", std::nullopt, closed_port, "上传预设失败："},
  };
  for (const Case& c : cases) {
    // The lambda keeps its own copy of the reply, since the handler runs later, when the server
    // receives the request.
    if (c.reply) server_.handle(kUploadPath, [reply = *c.reply](const RecordedRequest&) { return reply; });
    ShareUploadSettings settings = settings_;
    const std::string base = c.base.empty() ? server_.url("") : c.base;
    // The permitted address has to follow the base in use. Otherwise the closed-port case would be
    // refused by the address check and never try to connect.
    settings.official_base_url = base;
    auto result = upload_share_source(settings, {(work() / "a.zip").string(), base, kToken, std::nullopt, std::nullopt});
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.name << ": " << result.error();
    // For the closed port the expected text is only the general prefix, so the length makes sure
    // that a reason follows it.
    EXPECT_GT(result.error().size(), std::string("上传预设失败：").size()) << c.name;
    EXPECT_EQ(result.error().find(kToken), std::string::npos) << c.name;
  }

  // A redirect is not followed: the token never reaches the second server.
  server_.redirect(kUploadPath, elsewhere.url(kUploadPath), 302);
  auto redirected = upload((work() / "a.zip").string());
  ASSERT_FALSE(redirected.has_value());
  EXPECT_TRUE(redirected.error().starts_with("上传预设失败：HTTP 302 Found")) << redirected.error();
  // The second server would have answered with valid JSON, so following the redirect would have
  // looked like a success.
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(ShareUploadTest, ClientLimitsBoundSilenceNotSlowProgress) {
  settings_.client.timeout = std::chrono::milliseconds(1000);
  // Many times what the socket buffers on both sides can hold, so the pace reaches the sender
  // and what is left in the buffers at the end drains well within the limit.
  constexpr std::uint64_t kSize = 48u << 20;
  write_file(work() / "big.zip", std::string(kSize, 'b'));

  // About 3 s in all, in steps far within the 1 s limit: no cap on the whole transfer.
  server_.discard_bodies(true);
  // A third of the body per second gives about three seconds in total, three times the client's
  // limit. A limit on the whole transfer would end it early.
  server_.pace_body_reads(kSize / 3);
  const auto started = std::chrono::steady_clock::now();
  auto slow = upload((work() / "big.zip").string());
  ASSERT_TRUE(slow.has_value()) << slow.error();
  // The bound lies below three seconds because the sender is done once the last bytes fit into the
  // buffers, yet well above the one-second limit.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  // The body is larger than the file by the form fields and boundaries, so a size above kSize
  // means that nothing was cut off.
  EXPECT_GT(server_.requests().back().body_size, kSize);
  // Back to full speed, so that in the next step the missing answer is what uses up the limit.
  server_.pace_body_reads(0);

  server_.handle(kUploadPath, [](const RecordedRequest&) {
    Reply reply;
    // The server accepts the request and then sends nothing, so the upload can only end through
    // the client's limit.
    reply.silent = true;
    return reply;
  });
  auto silent = upload((work() / "big.zip").string());
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("上传预设失败：")) << silent.error();
}

TEST_F(ShareUploadTest, FailedBuildsAndUnreadableFilesSendNothing) {
  const fs::path preset = work() / "Pics";
  write_file(preset / "preset_draft" / "draft_content.json", R"({"p":"Resources/a.png"})");
  write_file(preset / "Resources" / "a.png", "png");
  // The draft needs a still, but no stub is installed and PATH leads to an empty folder. The build
  // error is returned as it is, without the prefix for failed uploads.
  auto built = upload(preset.string());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "请先在素材库页面安装视频组件 FFmpeg，再上传预设。");

  // Root reads every file.
  kanvo::testing::run_unprivileged([&](const fs::path& folder) {
    write_file(folder / "locked.zip", "PK");
    // The file exists and has the right extension, so it passes the earlier checks and fails only
    // when it is opened.
    fs::permissions(folder / "locked.zip", fs::perms::none);
    auto locked = upload((folder / "locked.zip").string());
    ASSERT_FALSE(locked.has_value());
    EXPECT_TRUE(locked.error().starts_with("读取上传文件失败：")) << locked.error();
    EXPECT_EQ(locked.error().find(kToken), std::string::npos);
  });
  // One check for both attempts: neither a failed build nor an unreadable file may open a request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShareUploadTest, UploadsAPresetThroughTheDispatcher) {
  const fs::path preset = make_preset(work() / "MyPreset");
  write_file(preset / "preset.json", R"({"name":"mine"})");
  bridge::CommandRegistry registry;
  // The permitted address enters when the command is registered, not with the call, so a caller's
  // apiBaseUrl is still compared with it.
  register_template_packs_commands(registry, settings_);
  AppHandle app;
  bridge::TaskRuntime runtime;
  bridge::Dispatcher dispatcher(registry, runtime, bridge::InjectedState{&app, {}});
  // The arguments use camelCase keys, and the originality flag is left out because the command
  // does not require it.
  const auto answer = dispatcher.call(
      "upload_share_source",
      Json{{"path", preset.string()}, {"apiBaseUrl", server_.url("")}, {"authToken", kToken}, {"note", "hi"}});
  ASSERT_TRUE(answer.resolved) << answer.message;
  EXPECT_EQ(parse_json(answer.json).value(), (Json{{"id", 42}, {"ok", true}}));
  const auto parts = parts_of(server_.requests().back(), scratch());
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].text, "hi");
  EXPECT_EQ(parts[1].text, "MyPreset.zip");

  // Here the token key is missing altogether, and the refusal names that key. A blank token, by
  // contrast, passes as an argument and gets the message asking the user to log in.
  const auto refused = dispatcher.call("upload_share_source", Json{{"path", preset.string()}, {"apiBaseUrl", server_.url("")}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.message.find("authToken"), std::string::npos) << refused.message;
}

}  // namespace
}  // namespace kanvo::template_packs
