// kanvo-preview-harness --root DIR: serves the analysis review page as the agent API would, on
// 127.0.0.1 with an ephemeral port, and prints "http://127.0.0.1:<port>" on its first line.
// It ends when its standard input closes.
//
// Routes: the three preview routes through the preview module; GET /ai-editing/file for files
// below DIR (byte ranges honoured); POST /ai-editing/generate running the video-template
// generation at once, with AI editing on, the drafts folder DIR/drafts and the stub engine
// (tests/support/engine_stub, copied to DIR/resources/kanvo-python-core). POST
// /harness/generate-answer sets a canned answer {status, body} for every later generate
// request (a body of null goes back to the real generation).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/helpers.h"
#include "base/path_name.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "bridge/app_handle.h"
#include "shell/agent_context.h"
#include "support/http_server/http_server.h"
#include "video_template_library/video_template_job.h"
#include "video_template_library/video_template_preview.h"

namespace {

namespace fs = std::filesystem;
using kanvo::Json;
using kanvo::testing::RecordedRequest;
using kanvo::testing::Reply;

std::string content_type_for(const fs::path& file) {
  const std::string ext = kanvo::ascii_lower(file.extension().string());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".mov") return "video/quicktime";
  if (ext == ".webm") return "video/webm";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

Reply json_reply(const kanvo::video_template_library::RouteAnswer& answer) {
  return Reply::json(answer.status, answer.body);
}

// A file below the root, as the agent API's file route serves it.
Reply local_file(const fs::path& root, const RecordedRequest& request) {
  const auto text = kanvo::query_param(request.query, "path");
  if (!text) return Reply::text(400, "missing path");
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::path(*text), ec);
  if (ec || !kanvo::path_strictly_inside(file, root) || !fs::is_regular_file(file, ec)) {
    return Reply::text(404, "not found");
  }
  kanvo::testing::ServedFile served;
  served.path = file;
  served.content_type = content_type_for(file);
  return kanvo::testing::file_reply(served, request);
}

struct Generation {
  std::mutex mutex;
  std::optional<Reply> canned;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--root") {
    std::cerr << "usage: kanvo-preview-harness --root DIR\n";
    return 2;
  }
  std::error_code ec;
  const fs::path root = fs::canonical(argv[2], ec);
  if (ec) {
    std::cerr << "no such folder: " << argv[2] << "\n";
    return 2;
  }
  fs::create_directories(root / "drafts");
  fs::create_directories(root / "resources");
  if (!fs::exists(root / "resources" / "kanvo-python-core")) {
    fs::copy(fs::path(KANVO_SOURCE_DIR) / "tests" / "support" / "engine_stub", root / "resources" / "kanvo-python-core",
             fs::copy_options::recursive);
  }

  kanvo::AppHandle app;
  app.resource_dir = root / "resources";
  auto context = std::make_shared<kanvo::Guarded<kanvo::shell::AgentApiRuntimeContext>>();
  {
    auto locked = context->lock("harness");
    (*locked)->ai_editing_enabled = true;
    (*locked)->draft_output_dir = (root / "drafts").string();
  }
  auto generation = std::make_shared<Generation>();

  kanvo::testing::HttpServer server;
  namespace preview = kanvo::video_template_library;
  server.handle("/ai-editing/video-template/preview", [](const RecordedRequest& request) {
    auto page = preview::build_response(request.query);
    return Reply::text(page.status, std::move(page.html), "text/html; charset=utf-8");
  });
  server.handle("/ai-editing/video-template/analysis", [](const RecordedRequest& request) {
    return json_reply(preview::analysis_data_response(request.query));
  });
  server.handle("/ai-editing/video-template/save-analysis", [](const RecordedRequest& request) {
    return json_reply(preview::save_analysis_request(request.body));
  });
  server.handle("/ai-editing/file", [root](const RecordedRequest& request) { return local_file(root, request); });
  server.handle("/ai-editing/generate", [&app, context, generation](const RecordedRequest& request) {
    {
      std::lock_guard lock(generation->mutex);
      if (generation->canned) return *generation->canned;
    }
    auto body = kanvo::parse_json(request.body);
    if (!body || !body->is_object()) return Reply::json(400, {{"ok", false}, {"error", "请求必须是 JSON 对象"}});
    auto result = kanvo::video_template_library::generate_video_template_from_agent_api(&app, context, *body);
    if (!result) return Reply::json(400, {{"ok", false}, {"error", result.error()}});
    return Reply::json(200, *result);
  });
  server.handle("/harness/generate-answer", [generation](const RecordedRequest& request) {
    auto body = kanvo::parse_json(request.body);
    if (!body || !body->is_object()) return Reply::text(400, "not an object");
    std::lock_guard lock(generation->mutex);
    const Json* answer = kanvo::json_get(*body, "body");
    if (answer == nullptr || answer->is_null()) {
      generation->canned.reset();
    } else {
      generation->canned = Reply::json(static_cast<int>(kanvo::value_as_u64(kanvo::json_get(*body, "status"))), *answer);
    }
    return Reply::json(200, {{"ok", true}});
  });

  std::cout << server.url("") << std::endl;
  // Serves until the test closes the pipe.
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
