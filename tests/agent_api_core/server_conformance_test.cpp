// The agent API over real sockets: request parsing, answer bytes, the route table and the
// access checks, each as one table of requests and expected answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_api_server/agent_api_fixture.h"

namespace kanvo::agent_api {
namespace {

using testing::RawAnswer;
using testing::StandInSlots;

// Both the head and the body are tried at exactly this size, and the body also at one byte more,
// 1048577.
constexpr std::size_t kMiB = 1024 * 1024;

// Adds the address strings and a full route table to the shared server fixture. The strings
// contain the port, so the tests here build them after start_server.
class AgentApiConformanceTest : public testing::AgentApiServerTest {
 protected:
  std::string host_line() const { return fmt::format("Host: 127.0.0.1:{}\r\n", port()); }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port()); }

  // Every slot filled with a stand-in that answers 200 {"slot": name}; page slots answer too.
  AgentApiRoutes all_slots(const StandInSlots& slots) const {
    // The name goes into the recorded call and into the answer as well. A test can therefore check
    // from both sides that the request reached the slot it was meant for.
    auto json = [&](const char* name) { return slots.handler(name, JsonAnswer{200, Json{{"slot", name}}}); };
    auto page = [&](const char* name) { return slots.page(name, JsonAnswer{200, Json{{"slot", name}}}); };
    AgentApiRoutes routes;
    routes.cancel_job = json("cancel_job");
    routes.read_job = json("read_job");
    routes.enqueue_job = json("enqueue_job");
    routes.status = json("status");
    routes.video_template_preview = json("video_template_preview");
    routes.video_template_analysis = json("video_template_analysis");
    routes.save_video_template_analysis = json("save_video_template_analysis");
    routes.handwrite_preview_asset = page("handwrite_preview_asset");
    routes.handwrite_preview_file = json("handwrite_preview_file");
    routes.handwrite_preview_scenes = json("handwrite_preview_scenes");
    routes.save_handwrite_preview = json("save_handwrite_preview");
    routes.cover_template_asset = page("cover_template_asset");
    routes.workbench_asset = page("workbench_asset");
    routes.workbench_open = json("workbench_open");
    routes.workbench_task = json("workbench_task");
    routes.workbench_media_analysis = json("workbench_media_analysis");
    routes.workbench_state = json("workbench_state");
    routes.workbench_layout_templates = json("workbench_layout_templates");
    routes.pick_material_file = json("pick_material_file");
    routes.sucai_embeddings = json("sucai_embeddings");
    routes.build_sucai_embeddings = json("build_sucai_embeddings");
    routes.local_file = json("local_file");
    routes.hot_template_generate = json("hot_template_generate");
    routes.generate = json("generate");
    routes.template_designer_generate = json("template_designer_generate");
    return routes;
  }
};

// The comparison is between parsed Json values, so the order of the keys does not matter here; the
// tests that compare raw bytes cover that.
Json short_error_json(std::string_view error) { return Json{{"ok", false}, {"error", error}}; }

// ---- Request parsing ----

TEST_F(AgentApiConformanceTest, ParsesRequestsAndRefusesBrokenOnes) {
  StandInSlots slots;
  AgentApiRoutes routes;
  routes.enqueue_job = slots.handler("post", JsonAnswer{200, Json{{"ok", true}}});
  routes.local_file = slots.handler("get", JsonAnswer{200, Json{{"ok", true}}});
  start_server(routes);
  const std::string host = host_line();

  // half_close is handed to raw_exchange for the rows whose input is cut short: the server can
  // call a head or body incomplete there because the end of input shows that nothing more will
  // come. Rows that leave it false must be answered while the connection could still deliver
  // bytes.
  struct Case {
    std::string name;
    std::string bytes;
    bool half_close = false;
    int status = 0;
    std::optional<std::string> error = std::nullopt;  // the 400/404 answer's error text
    std::optional<std::string> body_seen = std::nullopt;  // what the POST stand-in received
  };
  const std::string pad_header = "X-Pad: ";
  const std::string head_1mib_start = "GET /health HTTP/1.1\r\n" + host + pad_header;
  // The padding is worked out from the start of the head, since the number of digits in the port
  // changes its length. With a five-digit port the start is 52 bytes, so 1048520 letters and the 4
  // closing bytes bring the head to exactly 1048576.
  const std::string head_1mib =
      head_1mib_start + std::string(kMiB - head_1mib_start.size() - 4, 'a') + "\r\n\r\n";
  const std::string post = "POST /ai-editing/jobs HTTP/1.1\r\n" + host;
  // The empty head has no Host line and still gets 400, not the 403 for a missing Host, so parsing
  // errors are answered before the access checks. A single word is no parsing error: its target is
  // empty, it passes the Host check and then matches no route, hence 404.
  const std::vector<Case> cases = {
      {"request line and Host", "GET /health HTTP/1.1\r\n" + host + "\r\n", false, 200},
      {"empty head", "\r\n\r\n", false, 400, "请求行为空。"},
      {"one word", "GET\r\n" + host + "\r\n", false, 404, "not_found"},
      {"head cut by a half-close", "GET /health HTTP/1.1\r\nHo", true, 400, "请求头不完整。"},
      {"1 MiB without the end of the head", std::string(kMiB, 'a'), false, 400, "请求头不完整。"},
      {"head of exactly 1 MiB with its end", head_1mib, false, 200},
      {"lower-case length", post + "content-length: 3\r\n\r\nabc", false, 200, std::nullopt, "abc"},
      {"upper-case length", post + "CONTENT-LENGTH: 3\r\n\r\nabc", false, 200, std::nullopt, "abc"},
      {"length with a plus", post + "Content-Length: +3\r\n\r\nabc", false, 200, std::nullopt, "abc"},
      {"negative length", post + "Content-Length: -3\r\n\r\n", false, 400, "Content-Length 无效。"},
      {"length with a letter", post + "Content-Length: 3a\r\n\r\n", false, 400, "Content-Length 无效。"},
      {"empty length", post + "Content-Length: \r\n\r\n", false, 400, "Content-Length 无效。"},
      {"lone plus", post + "Content-Length: +\r\n\r\n", false, 400, "Content-Length 无效。"},
      {"overflowing length", post + "Content-Length: 99999999999999999999999\r\n\r\n", false, 400,
       "Content-Length 无效。"},
      {"blank before the colon", post + "Content-Length : 3\r\n\r\nabc", false, 200, std::nullopt, ""},
      {"two lengths, the last wins", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, 200,
       std::nullopt, "abc"},
      {"body of exactly 1 MiB", post + fmt::format("Content-Length: {}\r\n\r\n", kMiB) + std::string(kMiB, 'b'),
       false, 200, std::nullopt, std::string(kMiB, 'b')},
      {"body over 1 MiB", post + "Content-Length: 1048577\r\n\r\n", false, 400, "请求体过大。"},
      {"body cut by a half-close", post + "Content-Length: 10\r\n\r\n12345", true, 400, "请求体不完整。"},
      {"chunked body is not decoded", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, 200,
       std::nullopt, ""},
      {"bytes after the body are dropped", post + "Content-Length: 2\r\n\r\nabGET /health HTTP/1.1\r\n\r\n", false,
       200, std::nullopt, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t calls_before = slots.calls("post").size();
    const RawAnswer answer = testing::raw_exchange(port(), c.bytes, c.half_close);
    // The failure text is cut to 300 bytes to keep the message readable.
    ASSERT_EQ(answer.status, c.status) << answer.raw.substr(0, 300);
    if (c.error) {
      EXPECT_EQ(answer.json(), short_error_json(*c.error));
    }
    // An empty string and no value mean different things here. "" demands exactly one new call
    // with an empty body, as in the chunked row, where the undecoded bytes are left out; no value
    // leaves the record unchecked.
    if (c.body_seen) {
      const auto calls = slots.calls("post");
      ASSERT_EQ(calls.size(), calls_before + 1);
      EXPECT_EQ(calls.back().body, *c.body_seen);
    }
  }
  // Only the one connection's first request was answered: the pipelined one never reached a slot.
  EXPECT_TRUE(slots.calls("get").empty());
}

TEST_F(AgentApiConformanceTest, HeadersReachHandlersLowerCasedAndTheHeadIsReadLossily) {
  StandInSlots slots;
  AgentApiRoutes routes;
  routes.local_file = slots.handler("file", JsonAnswer{200, Json{{"ok", true}}});
  start_server(routes);
  // The bad byte sits in the query this time, to show that the replacement reaches the handler
  // too. The handler is given the query without its "?" and still percent-encoded or not as sent,
  // along with the port the server runs on.
  const RawAnswer answer = testing::raw_exchange(
      port(), "GET /ai-editing/file?path=/a\xff HTTP/1.1\r\n" + host_line() + "rAnGe: bytes=0-1\r\nX-Name: \xc3(\r\n\r\n");
  ASSERT_EQ(answer.status, 200);
  const auto calls = slots.calls("file");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].headers.at("range"), "bytes=0-1");
  EXPECT_EQ(calls[0].headers.at("x-name"), "\xEF\xBF\xBD(");
  EXPECT_EQ(calls[0].query, "path=/a\xEF\xBF\xBD");
  EXPECT_EQ(calls[0].port, port());
}

// ---- Answer bytes ----

TEST_F(AgentApiConformanceTest, AnswersCarryTheFixedHeadersWithTheOriginEchoed) {
  StandInSlots slots;
  AgentApiRoutes routes;
  // The two Chinese characters take three bytes each, so with the seven bytes of tags this body is
  // 13 bytes long, the length expected further down.
  routes.video_template_preview = slots.handler("html", HtmlAnswer{"<b>预览</b>", "text/html; charset=utf-8", 200});
  routes.status = slots.handler("500", short_error(500, "AI 剪辑本地 API 状态锁定失败。"));
  routes.sucai_embeddings = slots.handler("401", JsonAnswer{401, Json{{"ok", false}}});
  // The last, empty field means there is no file stretch, so the answer's body is the text "0123"
  // itself.
  routes.local_file = slots.handler(
      "file", FileAnswer{"0123", "image/png", 206, {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-3/9"}}, {}});
  routes.workbench_asset = slots.page("bytes", BytesAnswer{"body{}", "text/css; charset=utf-8", 200});
  start_server(routes);
  const std::string own = base();
  const std::string localhost = fmt::format("http://localhost:{}", port());
  auto common = [&](std::string_view status_line, std::string_view type, std::size_t length, std::string_view origin) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nAccess-Control-Allow-Origin: {}\r\n"
        "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, Range\r\n"
        "Content-Length: {}\r\nConnection: close\r\n",
        status_line, type, origin, length);
  };
  const std::string json_type = "application/json; charset=utf-8";
  // Doubled braces stand for single ones in a fmt pattern. The keys are in ascending order because
  // the text is compared byte for byte with what the server sends.
  const std::string health = fmt::format(R"({{"ok":true,"port":{},"service":"velarino-agent-api"}})", port());

  struct Case {
    std::string name;
    std::string bytes;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"health", testing::http_request("GET", "/health", port()),
       common("200 OK", json_type, health.size(), own) + "\r\n" + health},
      {"health with our Origin echoed", testing::http_request("GET", "/health", port(), {}, {"Origin: " + localhost}),
       common("200 OK", json_type, health.size(), localhost) + "\r\n" + health},
      {"preflight", testing::http_request("OPTIONS", "/nowhere", port(), {}, {"Origin: " + own}),
       common("204 No Content", json_type, 0, own) + "\r\n"},
      {"parse error", "\r\n\r\n",
       common("400 Bad Request", json_type, 41, own) + "\r\n" + R"({"error":"请求行为空。","ok":false})"},
      {"not found", testing::http_request("GET", "/nowhere", port()),
       common("404 Not Found", json_type, 32, own) + "\r\n" + R"({"error":"not_found","ok":false})"},
      {"redirect", testing::http_request("GET", "/kanvo/handwrite-preview", port(), {}, {"Origin: " + localhost}),
       fmt::format("HTTP/1.1 302 Found\r\nLocation: {}/kanvo/handwrite-preview/\r\nAccess-Control-Allow-Origin: {}\r\n"
                   "Content-Length: 0\r\nConnection: close\r\n\r\n",
                   own, localhost)},
      {"html", testing::http_request("GET", "/ai-editing/video-template/preview?x=1", port()),
       common("200 OK", "text/html; charset=utf-8", 13, own) + "\r\n<b>预览</b>"},
      {"bytes", testing::http_request("GET", "/ai-editing/workbench/assets/a.css", port()),
       common("200 OK", "text/css; charset=utf-8", 6, own) + "\r\nbody{}"},
      {"file with its extra headers", testing::http_request("GET", "/ai-editing/file?path=/x.png", port()),
       common("206 Partial Content", "image/png", 4, own) +
           "Accept-Ranges: bytes\r\nContent-Range: bytes 0-3/9\r\n\r\n0123"},
      {"500 phrase", testing::http_request("GET", "/status", port()),
       common("500 Internal Server Error", json_type, 64, own) + "\r\n" +
           R"({"error":"AI 剪辑本地 API 状态锁定失败。","ok":false})"},
      {"other statuses share the 500 phrase", testing::http_request("POST", "/sucai/embeddings", port(), "{}"),
       common("401 Internal Server Error", json_type, 12, own) + "\r\n" + R"({"ok":false})"},
      {"403 phrase", "GET /health HTTP/1.1\r\n\r\n",
       common("403 Forbidden", json_type, 39, own) + "\r\n" + R"({"error":"host_not_allowed","ok":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole answer is compared as one string, so a header added, dropped, reordered or spelled
    // differently fails the row.
    EXPECT_EQ(testing::raw_exchange(port(), c.bytes).raw, c.raw);
  }
}

TEST_F(AgentApiConformanceTest, FileAnswersStreamAStretchOfAnOpenFile) {
  const auto path = root() / "big.bin";
  std::string content;
  // The letters repeat every 26 bytes, so a stretch that starts a few bytes too early or too late
  // does not match the expected text. Offset 7 must begin with "h".
  for (int i = 0; i < 200'000; ++i) content += static_cast<char>('a' + i % 26);
  testing::write_file(path, content);
  AgentApiRoutes routes;
  // The path is captured by value, so the handler keeps its own copy. The descriptor is held
  // through a shared pointer inside the answer and therefore outlives the handler's return, which
  // streaming needs because the bytes are sent afterwards.
  routes.local_file = [path](const AgentApiCall&) -> AgentApiResponse {
    auto fd = std::make_shared<posix_io::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Content-Range names the last byte inclusively: 7 + 150000 - 1 is 150006. The text field
    // stays empty because the body comes from the stretch.
    return FileAnswer{{}, "application/octet-stream", 206, {{"Content-Range", "bytes 7-150006/200000"}},
                      FileStretch{fd, 7, 150'000}};
  };
  start_server(routes);
  const RawAnswer answer = request("GET", "/ai-editing/file?path=x");
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(*answer.header("Content-Length"), "150000");
  EXPECT_EQ(answer.body, content.substr(7, 150'000));
}

// ---- Route table ----

TEST_F(AgentApiConformanceTest, EachRowReachesItsSlotWithItsPart) {
  StandInSlots slots;
  start_server(all_slots(slots));
  // The fields after slot default to empty and are compared too, so a row that leaves out query or
  // job_id expects the handler to receive an empty one.
  struct Case {
    std::string method;
    std::string target;
    std::string slot;  // "" for the 404 "not_found" answer
    std::string route_path = {};
    std::string query = {};
    std::string job_id = {};
  };
  // Some rows sit on edges of the matching. The job prefix with nothing after it still reaches
  // read_job with an empty id, and when the prefix stands twice in a row the id is what follows
  // the second one. A GET ending in /cancel is not read as a job id. /kanvo/custom-cover-templates
  // without its final slash goes to the workbench slot, with the slash to the cover slot.
  const std::vector<Case> cases = {
      {"POST", "/ai-editing/jobs/job-1/cancel", "cancel_job", "/ai-editing/jobs/job-1/cancel", "", "job-1"},
      {"GET", "/ai-editing/jobs/job-1", "read_job", "/ai-editing/jobs/job-1", "", "job-1"},
      {"GET", "/ai-editing/jobs//ai-editing/jobs/x?y=1", "read_job", "/ai-editing/jobs//ai-editing/jobs/x", "y=1", "x"},
      {"GET", "/ai-editing/jobs/", "read_job", "/ai-editing/jobs/", "", ""},
      {"GET", "/ai-editing/jobs/job-1/cancel", ""},
      {"POST", "/ai-editing/jobs/job-1", ""},
      {"POST", "/ai-editing/jobs/", ""},
      {"POST", "/ai-editing/jobs/cancel", ""},
      {"POST", "/ai-editing/jobs", "enqueue_job", "/ai-editing/jobs"},
      {"GET", "/ai-editing/jobs", ""},
      {"GET", "/status", "status", "/status"},
      {"PUT", "/status", ""},
      {"POST", "/status", ""},
      {"GET", "/ai-editing/video-template/preview?analysis_file=a", "video_template_preview",
       "/ai-editing/video-template/preview", "analysis_file=a"},
      {"GET", "/ai-editing/video-template/analysis", "video_template_analysis", "/ai-editing/video-template/analysis"},
      {"POST", "/ai-editing/video-template/save-analysis", "save_video_template_analysis",
       "/ai-editing/video-template/save-analysis"},
      {"GET", "/kanvo/handwrite-preview/", "handwrite_preview_asset", "/kanvo/handwrite-preview/"},
      {"GET", "/kanvo/handwrite-preview/app.js?v=2", "handwrite_preview_asset", "/kanvo/handwrite-preview/app.js",
       "v=2"},
      {"GET", "/ai-editing/handwrite-preview/api/file?task_id=t", "handwrite_preview_file",
       "/ai-editing/handwrite-preview/api/file", "task_id=t"},
      {"GET", "/ai-editing/handwrite-preview/api/scenes", "handwrite_preview_scenes",
       "/ai-editing/handwrite-preview/api/scenes"},
      {"POST", "/ai-editing/handwrite-preview/api/save", "save_handwrite_preview",
       "/ai-editing/handwrite-preview/api/save"},
      {"GET", "/kanvo/cover-templates/", "cover_template_asset", "/kanvo/cover-templates/"},
      {"GET", "/kanvo/cover-templates/a/b.png", "cover_template_asset", "/kanvo/cover-templates/a/b.png"},
      {"GET", "/kanvo/custom-cover-templates/x", "cover_template_asset", "/kanvo/custom-cover-templates/x"},
      {"GET", "/kanvo/custom-cover-templates", "workbench_asset", "/kanvo/custom-cover-templates"},
      {"GET", "/kanvo/task_1?x=1", "workbench_asset", "/kanvo/task_1", "x=1"},
      {"GET", "/ai-editing/workbench", "workbench_asset", "/ai-editing/workbench"},
      {"GET", "/ai-editing/workbench/", "workbench_asset", "/ai-editing/workbench/"},
      {"GET", "/ai-editing/workbench/assets/app-icon.png", "workbench_asset", "/ai-editing/workbench/assets/app-icon.png"},
      {"GET", "/ai-editing/workbench/other", ""},
      {"POST", "/ai-editing/workbench/open", "workbench_open", "/ai-editing/workbench/open"},
      {"GET", "/ai-editing/workbench/api/task?task_id=t", "workbench_task", "/ai-editing/workbench/api/task",
       "task_id=t"},
      {"POST", "/ai-editing/workbench/api/media-analysis?task_id=t1", "workbench_media_analysis",
       "/ai-editing/workbench/api/media-analysis", "task_id=t1"},
      {"POST", "/ai-editing/workbench/api/state", "workbench_state", "/ai-editing/workbench/api/state"},
      {"GET", "/ai-editing/workbench/api/state", ""},
      {"GET", "/ai-editing/workbench/api/layout-templates", "workbench_layout_templates",
       "/ai-editing/workbench/api/layout-templates"},
      {"POST", "/ai-editing/workbench/api/pick-material-file", "pick_material_file",
       "/ai-editing/workbench/api/pick-material-file"},
      {"POST", "/sucai/embeddings", "sucai_embeddings", "/sucai/embeddings"},
      {"POST", "/sucai/embeddings/build", "build_sucai_embeddings", "/sucai/embeddings/build"},
      {"GET", "/ai-editing/file?path=%2Fa", "local_file", "/ai-editing/file", "path=%2Fa"},
      {"POST", "/hot-template/generate", "hot_template_generate", "/hot-template/generate"},
      {"POST", "/ai-editing/generate", "generate", "/ai-editing/generate"},
      {"POST", "/ai-editing/template-designer/generate", "template_designer_generate",
       "/ai-editing/template-designer/generate"},
      {"POST", "/template-designer/generate", "template_designer_generate", "/template-designer/generate"},
      {"get", "/health", ""},
      {"POST", "/health", ""},
      {"DELETE", "/ai-editing/jobs/job-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The calls of all slots are counted together, so a request that also reached some second slot
    // would show up as one call too many.
    const std::size_t before = slots.calls().size();
    const RawAnswer answer = request(c.method, c.target, c.method == "POST" ? "{}" : "");
    const auto calls = slots.calls();
    // A row without a slot needs more than the 404: the unchanged count shows that no handler ran
    // before the refusal. This covers a wrong method on a known path, and the lower-case "get",
    // since methods are matched by case.
    if (c.slot.empty()) {
      EXPECT_EQ(answer.status, 404);
      EXPECT_EQ(answer.json(), short_error_json("not_found"));
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    // The parentheses of Json(...) also shield the commas inside the braces, which the
    // preprocessor would otherwise take as separators between macro arguments.
    EXPECT_EQ(answer.json(), Json({{"slot", c.slot}}));
    const auto& call = calls.back();
    EXPECT_EQ(call.slot, c.slot);
    EXPECT_EQ(call.method, c.method);
    EXPECT_EQ(call.route_path, c.route_path);
    EXPECT_EQ(call.query, c.query);
    EXPECT_EQ(call.job_id, c.job_id);
  }
}

TEST_F(AgentApiConformanceTest, TheTableServesPreflightHealthAndRedirectsItself) {
  StandInSlots slots;
  // All slots are filled on purpose. If one of these requests fell through to a handler, the call
  // would be recorded and the check at the end of the test would fail.
  start_server(all_slots(slots));
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string location = {};
  };
  // OPTIONS on /status gets 204 although the status slot is filled, so preflight is answered ahead
  // of the slots, whatever the path. A query does not keep /health from matching.
  const std::vector<Case> cases = {
      {"OPTIONS", "/nowhere", 204},
      {"OPTIONS", "/status", 204},
      {"GET", "/health", 200},
      {"GET", "/health?x=1", 200},
      {"GET", "/kanvo/cover-templates", 302, base() + "/kanvo/cover-templates/"},
      {"GET", "/kanvo/handwrite-preview", 302, base() + "/kanvo/handwrite-preview/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const RawAnswer answer = request(c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 204) {
      EXPECT_EQ(answer.body, "");
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.json(), Json({{"ok", true}, {"port", port()}, {"service", "velarino-agent-api"}}));
    }
    if (c.status == 302) {
      // header() gives a null pointer for a missing header, so this is asserted before it is
      // dereferenced; the same null is what the Content-Type check below expects.
      ASSERT_NE(answer.header("Location"), nullptr);
      EXPECT_EQ(*answer.header("Location"), c.location);
      EXPECT_EQ(answer.header("Content-Type"), nullptr);
    }
  }
  EXPECT_TRUE(slots.calls().empty());
}

TEST_F(AgentApiConformanceTest, PageRowsThatGiveNothingLetTheSearchGoOn) {
  StandInSlots slots;
  AgentApiRoutes routes;
  // A page slot may answer with no value, and the search then moves on to later rows. Both /kanvo/
  // paths used here also match the workbench row, which is what picks them up.
  routes.handwrite_preview_asset = slots.page("handwrite", std::nullopt);
  routes.cover_template_asset = slots.page("cover", std::nullopt);
  routes.workbench_asset = slots.page("workbench", BytesAnswer{"page", "text/html; charset=utf-8", 200});
  start_server(routes);
  EXPECT_EQ(request("GET", "/kanvo/handwrite-preview/x").body, "page");
  EXPECT_EQ(request("GET", "/kanvo/cover-templates/x").body, "page");
  std::vector<std::string> order;
  for (const auto& call : slots.calls()) order.push_back(call.slot);
  // Two calls for each request, the specific page slot first and the workbench slot second. The
  // extra parentheses around the vector keep its commas from splitting the macro's arguments.
  EXPECT_EQ(order, (std::vector<std::string>{"handwrite", "workbench", "cover", "workbench"}));
  // The server is stopped before it is started again with a changed table. This time the workbench
  // slot gives nothing either, so the search runs out of rows and ends in the ordinary 404.
  stop_server();

  routes.workbench_asset = slots.page("workbench", std::nullopt);
  start_server(routes);
  const RawAnswer answer = request("GET", "/kanvo/task_1");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.json(), short_error_json("not_found"));
}

TEST_F(AgentApiConformanceTest, EmptySlotsAreSkipped) {
  // Started without any routes. The rows cover job, page, file and generate paths, and each must
  // end in the same 404 as an unknown path instead of an error from a slot that was not filled.
  start_server();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST", "/ai-editing/jobs/x/cancel"}, {"GET", "/ai-editing/jobs/x"}, {"POST", "/ai-editing/jobs"},
      {"GET", "/status"},  {"GET", "/kanvo/handwrite-preview/"}, {"GET", "/kanvo/task_1"},
      {"GET", "/ai-editing/file?path=/a"}, {"POST", "/ai-editing/generate"}, {"POST", "/template-designer/generate"},
  };
  for (const auto& [method, target] : cases) {
    SCOPED_TRACE(method + " " + target);
    const RawAnswer answer = request(method, target, method == "POST" ? "{}" : "");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.json(), short_error_json("not_found"));
  }
}

// ---- Access ----

TEST_F(AgentApiConformanceTest, OnlyOurHostAndOriginsGetThrough) {
  StandInSlots slots;
  AgentApiRoutes routes;
  routes.enqueue_job = slots.handler("post", JsonAnswer{200, Json{{"ok", true}}});
  start_server(routes);
  const std::string own = base();
  const std::string localhost = fmt::format("http://localhost:{}", port());
  // A host or origin without a value leaves that header line out of the request, which is
  // different from sending it empty. allow_origin is checked on refused answers as well.
  struct Case {
    std::string name;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> refused;  // the 403 error, or nothing when let through
    std::string allow_origin;
  };
  // The host must come with the server's own port, and its letter case does not matter. An origin
  // may be missing, but one that is sent has to be ours: "null" and our address on another port
  // are both refused. A refused origin is not echoed; the answer names the server's own address
  // instead.
  const std::vector<Case> cases = {
      {"our address", fmt::format("127.0.0.1:{}", port()), std::nullopt, std::nullopt, own},
      {"localhost", fmt::format("localhost:{}", port()), std::nullopt, std::nullopt, own},
      {"host in upper case", fmt::format("LOCALHOST:{}", port()), std::nullopt, std::nullopt, own},
      {"no Host", std::nullopt, std::nullopt, "host_not_allowed", own},
      {"another name", fmt::format("evil.example:{}", port()), std::nullopt, "host_not_allowed", own},
      {"another port", fmt::format("127.0.0.1:{}", port() + 1), std::nullopt, "host_not_allowed", own},
      {"no port", "127.0.0.1", std::nullopt, "host_not_allowed", own},
      {"our origin", fmt::format("127.0.0.1:{}", port()), own, std::nullopt, own},
      {"localhost origin", fmt::format("127.0.0.1:{}", port()), localhost, std::nullopt, localhost},
      {"foreign origin", fmt::format("127.0.0.1:{}", port()), "http://evil.example", "origin_not_allowed", own},
      {"null origin", fmt::format("127.0.0.1:{}", port()), "null", "origin_not_allowed", own},
      {"our origin on another port", fmt::format("127.0.0.1:{}", port()),
       fmt::format("http://127.0.0.1:{}", port() + 1), "origin_not_allowed", own},
  };
  // All 12 rows run for each of the three methods, 36 exchanges in total, so preflight requests go
  // through the same checks and get their 204 once Host and Origin are accepted.
  for (const auto& method : {"GET", "POST", "OPTIONS"}) {
    // method is a plain character pointer, so it is made into a string first; comparing it
    // directly with "GET" would compare addresses instead of text.
    const std::string target = std::string(method) == "GET" ? "/health" : "/ai-editing/jobs";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.name);
      std::string bytes = fmt::format("{} {} HTTP/1.1\r\n", method, target);
      if (c.host) bytes += "Host: " + *c.host + "\r\n";
      if (c.origin) bytes += "Origin: " + *c.origin + "\r\n";
      // The two-byte body is sent with each method, GET and OPTIONS included, and matches the
      // declared length, so the parser has a complete request and the outcome depends on the
      // access checks.
      bytes += "Content-Length: 2\r\n\r\n{}";
      const std::size_t before = slots.calls().size();
      const RawAnswer answer = testing::raw_exchange(port(), bytes);
      ASSERT_NE(answer.header("Access-Control-Allow-Origin"), nullptr);
      EXPECT_EQ(*answer.header("Access-Control-Allow-Origin"), c.allow_origin);
      if (c.refused) {
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.reason, "Forbidden");
        EXPECT_EQ(answer.json(), short_error_json(*c.refused));
        // The refusal has to come before routing. A 403 sent after the handler had already run
        // would leave a new call in the record.
        EXPECT_EQ(slots.calls().size(), before);
      } else {
        EXPECT_EQ(answer.status, std::string(method) == "OPTIONS" ? 204 : 200);
      }
    }
  }
}

// The same rule as in the writer's test, now followed from a handler to the socket. The answer
// that arrives is the replacement 500, so neither the two lines packed into the address nor the
// Location header itself may be found in it.
TEST_F(AgentApiConformanceTest, ARedirectHoldingCrLfAddsNoHeader) {
  AgentApiRoutes routes;
  routes.local_file = [](const AgentApiCall&) -> AgentApiResponse {
    return RedirectAnswer{"https://a.example/\r\nX-Evil: 1\r\nSet-Cookie: a=b"};
  };
  start_server(routes);
  const RawAnswer answer = request("GET", "/ai-editing/file?path=x");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.json(), short_error_json("invalid_header"));
  EXPECT_EQ(answer.header("X-Evil"), nullptr);
  EXPECT_EQ(answer.header("Set-Cookie"), nullptr);
  EXPECT_EQ(answer.header("Location"), nullptr);
}

}  // namespace
}  // namespace kanvo::agent_api
