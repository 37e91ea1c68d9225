// A temporary application with a loopback download server, an empty PATH, and builders for
// runtime archives whose executables are copies of the stub program.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine_bridge/resource_download.h"
#include "engine_bridge/runtime_installer.h"
#include "base/hashing.h"
#include "support/http_server/http_server.h"
#include "support/temp_app_dir.h"
#include "zip/writer.h"

namespace kanvo::testing {

// One entry of a fixture archive; `stub` entries receive the stub program's bytes.
struct ArchiveEntry {
  std::string name;
  std::string content;
  // When set, make_archive writes the stub program's bytes and ignores `content`, which stub_entry
  // therefore leaves empty.
  bool stub = false;
};

inline ArchiveEntry stub_entry(std::string name) { return {std::move(name), {}, true}; }

// The stub program is read from disk on the first call; later calls return copies of the same
// string.
inline std::string stub_bytes() {
  static const std::string bytes = read_file(KANVO_RUNTIME_STUB);
  return bytes;
}

// The archive's bytes; every entry is stored with mode 0755 so the executables stay runnable.
inline std::string make_archive(const std::filesystem::path& scratch, const std::vector<ArchiveEntry>& entries) {
  auto file = zip::File::create(scratch);
  EXPECT_TRUE(file.has_value());
  zip::Writer writer(std::move(*file), {.deflate_level = 1, .unix_mode = 0755});
  for (const auto& entry : entries) {
    EXPECT_TRUE(writer.start_entry(entry.name).has_value());
    // One arm is a temporary and the other an lvalue, so the conditional yields a temporary
    // string; the const reference keeps it alive until the end of the loop body.
    const std::string& data = entry.stub ? stub_bytes() : entry.content;
    EXPECT_TRUE(writer.write(std::span<const char>(data.data(), data.size())).has_value());
  }
  // Finish has to come before the file is read back, because a zip archive ends with its central
  // directory.
  EXPECT_TRUE(writer.finish().has_value());
  std::string bytes = read_file(scratch);
  // Removing the scratch file lets serve pass the same path for each archive.
  std::filesystem::remove(scratch);
  return bytes;
}

// Keeps every progress record of a download.
class RecordingProgress : public engine_bridge::ProgressSink {
 public:
  // Takes the same lock as records(), so a sender on another thread cannot change the vector while
  // it is being copied.
  void send(const engine_bridge::DownloadProgress& progress) override {
    std::lock_guard lock(mutex_);
    records_.push_back(progress);
  }
  std::vector<engine_bridge::DownloadProgress> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<engine_bridge::DownloadProgress> records_;
};

class RuntimeTest : public TempAppDirTest {
 protected:
  void SetUp() override {
    TempAppDirTest::SetUp();
    std::filesystem::create_directories(empty_bin());
    // PATH names an empty folder, so a tool installed on the machine is not found there; a test
    // can still place its own tools in empty_bin().
    path_env_.emplace("PATH", empty_bin().string());
    // Environment names are case-sensitive, so the proxy variables are listed in both spellings.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      proxy_env_.emplace_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
    // The server's own address becomes the runtime origin, which is why addresses returned by
    // serve pass the origin check.
    sources_.runtime_origin = server_.url("");
    sources_.update_prefix = server_.url("/app/");
    // Pauses made through this hook take no time.
    download_.sleep = [](std::chrono::nanoseconds) {};
    download_.proxies = platform::ProxySettings{};
  }

  std::filesystem::path empty_bin() const { return root() / "empty-bin"; }
  std::filesystem::path runtime() const { return app_data() / "runtime"; }
  std::filesystem::path downloads() const { return runtime() / "downloads"; }

  // Serves the archive at `path` and returns its address.
  std::string serve(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    const std::string bytes = make_archive(root() / "scratch.zip", entries);
    digests_[path] = sha256_hex(bytes);
    // The entity tag is the first 16 hex digits of the digest in quotes, so it follows the
    // content.
    server_.serve_file(path, {.body = bytes, .etag = "\"" + digests_[path].substr(0, 16) + "\""});
    return server_.url(path);
  }
  const std::string& digest_of(const std::string& path) { return digests_[path]; }

  engine_bridge::InstallContext context() { return {progress_, sources_, download_}; }

  // Names of entries directly in the runtime base folder.
  std::vector<std::string> runtime_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload a missing runtime folder gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(runtime(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  HttpServer server_;
  RecordingProgress progress_;
  engine_bridge::MakerDownloads sources_;
  engine_bridge::DownloadSettings download_;

 private:
  std::optional<ScopedEnv> path_env_;
  std::vector<std::unique_ptr<ScopedEnv>> proxy_env_;
  std::map<std::string, std::string> digests_;
};

inline std::vector<ArchiveEntry> good_python() {
  return {stub_entry("bin/python3"), {"lib/python3.9/site.py", "# stub\n"}};
}
// The version folder and the capitals in FFPROBE mean an installation succeeds only if both
// programs are found in spite of them.
inline std::vector<ArchiveEntry> good_ffmpeg() {
  return {stub_entry("ffmpeg-6.1/bin/ffmpeg"), stub_entry("ffmpeg-6.1/bin/FFPROBE")};
}

}  // namespace kanvo::testing
