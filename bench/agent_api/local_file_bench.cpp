// GET /ai-editing/file with an 8 MiB range while the client holds 100,000 materials in 20
// libraries and 1,000 registered workbench tasks with plan files, on the route as the
// application binds it. Measured: a video inside a library root, a task's source video inside
// its registered folder, a material file outside every folder root, and a refused path. The
// reference is the same server with the material database and the registry moved away: the
// same range of a file of the same size in the data folder for the served cases, the same
// refused path for the refusal. Each ratio is printed at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "agent_api/local_file.h"
#include "agent_api/server.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/sqlite.h"
#include "common/bench_data.h"
#include "common/ratio_reporter.h"
#include "material_store/sucai_db.h"
#include "shell/agent_context.h"
#include "support/temp_app_dir.h"
#include "workbench_service/local_file_roots.h"
#include "workbench_service/task_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace kanvo;
using bench::must;

constexpr int kLibraries = 20;
constexpr int kMaterials = 100'000;
constexpr int kTasks = 1'000;
// Larger than kRange (16,781,312 against 8,388,608 bytes), so a served request is always a partial
// answer with exactly kRange bytes.
constexpr std::uint64_t kVideoSize = 16 * 1024 * 1024 + 4096;
constexpr std::uint64_t kRange = 8 * 1024 * 1024;

// main() fills in the paths before generate(), which creates the files at them, and the port once
// the server is bound. The benchmarks then only read it.
struct Setup {
  fs::path scratch;
  std::uint16_t port = 0;
  fs::path library_video;
  fs::path task_video;
  fs::path loose_material;
  fs::path refused;
  fs::path reference_video;
};

Setup g_setup;

void sparse_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  // ftruncate sets the length without writing data, so the 16 MiB files take next to no disk space
  // and read back as zeros.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    std::fprintf(stderr, "cannot make %s\n", path.c_str());
    std::abort();
  }
  ::close(fd);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
  std::fclose(file);
}

// Needs the environment variables and the paths in g_setup to be set already, since they decide
// where the database, the registry and the videos go.
void generate(const fs::path& scratch) {
  const fs::path media = scratch / "media";
  auto db = material_store::open_sucai_db();
  must(db ? ok() : fail(db.error()));
  // One transaction holds all 100,020 inserts; without it SQLite would commit each row on its own
  // and set-up would take far longer.
  auto tx = sqlite::ImmediateTransaction::begin(*db);
  must(tx ? ok() : fail(tx.error()));
  auto library = db->prepare(
      "INSERT INTO libraries (id, name, root_path, description, created_at, updated_at) VALUES (?, ?, ?, '', 1, 1)");
  for (int i = 0; i < kLibraries; ++i) {
    // A statement that has run must be reset before SQLite accepts new bindings for it.
    library->reset();
    // Ids count from 1 and folders from 0: i = 7 gives "lib_008" with the root media/lib7.
    must(library->bind_all(fmt::format("lib_{:03}", i + 1), fmt::format("库 {}", i), (media / fmt::format("lib{}", i)).native()));
    must(library->run());
  }
  auto material = db->prepare(
      "INSERT INTO materials (id, library_id, path, relative_path, file_name, type, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, 'video', 1, 1)");
  for (int i = 0; i < kMaterials; ++i) {
    const std::string name = fmt::format("clip_{}.mp4", i);
    const fs::path root = media / fmt::format("lib{}", i % kLibraries);
    // Half of the rows carry a relative path and the others an empty one, so both kinds are
    // present in the table.
    const bool relative = i % 2 == 0;
    std::string path = (root / name).native();
    // The last row is the material that lies outside every folder root.
    if (i == kMaterials - 1) path = g_setup.loose_material.native();
    material->reset();
    // For i = 8 this is "src_000008" in "lib_009", with the path media/lib8/clip_8.mp4 and the
    // relative path sub1/clip_8.mp4. No files are made for these rows except the last.
    must(material->bind_all(fmt::format("src_{:06}", i), fmt::format("lib_{:03}", i % kLibraries + 1), path,
                            relative && i != kMaterials - 1 ? fmt::format("sub{}/{}", i % 7, name) : std::string(),
                            name));
    must(material->run());
  }
  must(tx->commit());

  Json tasks = Json::object();
  for (int i = 0; i < kTasks; ++i) {
    const fs::path dir = scratch / "tasks" / fmt::format("task{:04}", i);
    tasks[fmt::format("task_{:04}", i)] = Json{{"task_dir", dir.native()}, {"created_at", 1}, {"updated_at", 1}};
    // Each plan names a source video and audio in the task's own input folder. Of these files only
    // the video of task0999 is created, as g_setup.task_video.
    write_text(dir / "output" / "video_template_plan.json",
               Json{{"source_video", {{"file_path", (dir / "input" / "source.mp4").native()}}},
                    {"source_audio", {{"file_path", (dir / "input" / "source.mp3").native()}}}}
                   .dump());
  }
  write_text(workbench_service::editing_workbench_task_index_path(),
             Json{{"schema_version", 1}, {"updated_at", 1}, {"tasks", std::move(tasks)}}.dump());

  sparse_file(g_setup.library_video, kVideoSize);
  sparse_file(g_setup.task_video, kVideoSize);
  sparse_file(g_setup.loose_material, kVideoSize);
  sparse_file(g_setup.refused, kVideoSize);
  sparse_file(g_setup.reference_video, kVideoSize);
}

// Moves the database and the registry away (the reference) or back.
void use_full_state(bool full) {
  // Starts as true because generate() leaves both files in place. run() calls this function again
  // for every repetition, and the early return matters: a second rename in the same direction
  // would throw, as its source is gone.
  static bool current = true;
  if (current == full) return;
  current = full;
  for (const fs::path& file :
       {material_store::sucai_db_path(), workbench_service::editing_workbench_task_index_path()}) {
    fs::path away = file;
    // += appends to the file name without a separator, so the file stays in its folder and the
    // move is a plain rename.
    away += ".away";
    if (full) {
      fs::rename(away, file);
    } else {
      fs::rename(file, away);
    }
  }
}

std::string encode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // std::isalnum is undefined for negative values, and the hex format needs 0 to 255. A space
    // becomes %20 and the byte 0xE5 becomes %E5; slashes stay as they are.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || ch == '/' || ch == '.' || ch == '_' || ch == '-') {
      out.push_back(ch);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// One request on its own connection; the status and the number of bytes after the head.
std::pair<int, std::uint64_t> fetch(const fs::path& file) {
  // The end of a byte range is inclusive, so kRange - 1 = 8,388,607 asks for exactly 8,388,608
  // bytes.
  const std::string request = fmt::format(
      "GET /ai-editing/file?path={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=0-{}\r\n\r\n",
      encode(file.native()), g_setup.port, kRange - 1);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(g_setup.port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    // Status 0 equals no expected status, so run() reports a failed connection or send as an
    // error.
    return {0, 0};
  }
  std::string head;
  std::uint64_t body = 0;
  bool in_body = false;
  std::array<char, 256 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    // Body bytes are counted and dropped, which keeps the client's own work per request small.
    if (in_body) {
      body += static_cast<std::uint64_t>(got);
      continue;
    }
    head.append(buffer.data(), static_cast<std::size_t>(got));
    // The search covers everything received so far, so a separator split between two reads is
    // still found.
    if (const auto end = head.find("\r\n\r\n"); end != std::string::npos) {
      in_body = true;
      // The read that ends the head may already carry body bytes. With 5,000 bytes received and
      // the separator at 200, the body starts with 4,796.
      body = head.size() - end - 4;
      head.resize(end);
    }
  }
  ::close(fd);
  // The status follows the nine characters of "HTTP/1.1 "; a head too short to hold it gives 0.
  const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
  return {status, body};
}

void run(benchmark::State& state, const fs::path& file, bool full, int status, std::uint64_t bytes) {
  // Done before the timed loop, so moving the files does not count towards the result.
  use_full_state(full);
  for (auto _ : state) {
    const auto [got_status, got_bytes] = fetch(file);
    // The length is compared only for 206, since a refusal may carry a body of any size.
    if (got_status != status || (status == 206 && got_bytes != bytes)) {
      state.SkipWithError(fmt::format("answer {} with {} bytes", got_status, got_bytes).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_LibraryVideo(benchmark::State& state) { run(state, g_setup.library_video, true, 206, kRange); }
void BM_TaskSourceVideo(benchmark::State& state) { run(state, g_setup.task_video, true, 206, kRange); }
void BM_LooseMaterial(benchmark::State& state) { run(state, g_setup.loose_material, true, 206, kRange); }
void BM_Refused(benchmark::State& state) { run(state, g_setup.refused, true, 404, 0); }
// With full = false the database and the registry are away, and the file lies in the data folder,
// so it can be served without them.
void BM_Reference(benchmark::State& state) { run(state, g_setup.reference_video, false, 206, kRange); }
void BM_RefusedReference(benchmark::State& state) { run(state, g_setup.refused, false, 404, 0); }

// RatioReporter reads only the median aggregate, which exists because of the repetitions. Wall
// time is used because the server's work happens outside the thread that runs the benchmark.
#define LOCAL_FILE_BENCH(name) \
  BENCHMARK(name)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)

// Benchmarks run in the order they are registered. This order moves the files four times: away for
// each of the two references and back after each.
LOCAL_FILE_BENCH(BM_Reference);
LOCAL_FILE_BENCH(BM_LibraryVideo);
LOCAL_FILE_BENCH(BM_TaskSourceVideo);
LOCAL_FILE_BENCH(BM_LooseMaterial);
LOCAL_FILE_BENCH(BM_RefusedReference);
LOCAL_FILE_BENCH(BM_Refused);

}  // namespace

int main(int argc, char** argv) {
  // Declared first and so destroyed last, after the server and the other objects that use files in
  // it.
  kanvo::testing::TempDir scratch;
  const fs::path root = scratch.path();
  // These must be set before anything asks for the data folder, so that the generated data lands
  // in the scratch folder and not in the user's own.
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  g_setup.scratch = root;
  // Below the root of "lib_008", but no material row names this path, so it is the library root
  // that covers it.
  g_setup.library_video = root / "media" / "lib7" / "sub3" / "video.mp4";
  g_setup.task_video = root / "tasks" / "task0999" / "input" / "source.mp4";
  g_setup.loose_material = root / "loose" / "material.mp4";
  // Outside the library roots and the task folders, and named by no material row.
  g_setup.refused = root / "home" / "private.mp4";
  g_setup.reference_video = app_data_dir() / "media" / "sub3" / "video.mp4";
  generate(root);

  agent_api::AgentApiRoutes routes;
  routes.local_file = agent_api::local_file_route(workbench_service::local_file_task_roots());
  agent_api::AgentApiServerConfig config;
  config.port = 0;
  config.routes = std::make_shared<const agent_api::AgentApiRoutes>(std::move(routes));
  auto context = std::make_shared<Guarded<shell::AgentApiRuntimeContext>>();
  auto server =
      agent_api::start_agent_api_server(AppHandle{}, context, shell::AgentJobManager(root / "jobs.sqlite3"), config);
  const auto port = server->wait_bound();
  if (!port) {
    std::fprintf(stderr, "the agent API did not bind\n");
    return 1;
  }
  g_setup.port = *port;

  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter({{"BM_LibraryVideo", "BM_Reference"},
                                 {"BM_TaskSourceVideo", "BM_Reference"},
                                 {"BM_LooseMaterial", "BM_Reference"},
                                 {"BM_Refused", "BM_RefusedReference"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // A filtered run can end with a reference benchmark; this puts the files back before the server
  // stops.
  use_full_state(true);
  server->stop();
  return 0;
}
