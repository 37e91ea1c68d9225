// Binds the runtime operations to their command names; the operations live in their modules.
#include "engine_bridge/commands.h"

#include <optional>
#include <string>

#include "engine_bridge/runtime_status.h"
#include "engine_bridge/update_package.h"

namespace kanvo::engine_bridge {
namespace {

using engine_bridge::InstallContext;

// Turns each progress record into JSON and emits it to the pages under one event name. The pointer
// is not owned, so the services holding the pages must outlive this object; with a null pointer
// records are dropped.
class PagesProgress final : public engine_bridge::ProgressSink {
 public:
  explicit PagesProgress(engine_bridge::PageEvents* pages) : pages_(pages) {}
  void send(const engine_bridge::DownloadProgress& progress) override {
    if (pages_ != nullptr) pages_->emit(engine_bridge::kProgressEvent, engine_bridge::progress_json(progress));
  }

 private:
  engine_bridge::PageEvents* pages_;
};

// Wraps an install function as a command handler taking the address and an optional digest. The
// handler holds its own share of the services, so it stays usable after registration returns. The
// progress sink is made anew for each call and lives until the install returns.
template <class Install>
auto installer(std::shared_ptr<const RuntimeServices> services, Install install) {
  return [services, install](const std::string& url, const std::optional<std::string>& sha256) -> Result<Json> {
    PagesProgress progress(services->pages.get());
    const InstallContext context{progress, services->sources, services->download};
    return install(context, url, sha256);
  };
}

}  // namespace

void register_runtime_commands(bridge::CommandRegistry& registry, RuntimeServices services) {
  // The update command dereferences the opener without a test, so an empty one is replaced here,
  // before the services become const and shared.
  if (!services.opener) services.opener = std::make_shared<NoFolderOpener>();
  auto shared = std::make_shared<const RuntimeServices>(std::move(services));

  // The argument names stand in the same order as the handler's parameters; change both together.
  registry.add("download_and_open_update", {"url", "fileName", "sha256"},
               [shared](const std::string& url, const std::string& file_name, const std::optional<std::string>& sha256) {
                 return engine_bridge::download_and_open_update(url, file_name, sha256,
                                                                  shared->sources.update_prefix, *shared->opener);
               });
  registry.add("get_runtime_platform", &engine_bridge::runtime_platform_value);
  registry.add("get_ai_runtime_status", &engine_bridge::ai_runtime_status_value);
  registry.add_async("install_ai_runtime", "运行环境安装任务中断：{}", {"downloadUrl", "sha256"},
                     installer(shared, &engine_bridge::install_ai_runtime_inner));
  registry.add("clear_ai_runtime", &engine_bridge::clear_ai_runtime);
  registry.add_async("get_ffmpeg_runtime_status", "检查 FFmpeg 组件失败：{}",
                     &engine_bridge::ffmpeg_runtime_status_value);
  registry.add_async("install_ffmpeg_runtime", "FFmpeg 安装任务中断：{}", {"downloadUrl", "sha256"},
                     installer(shared, &engine_bridge::install_ffmpeg_runtime_inner));
  registry.add("clear_ffmpeg_runtime", &engine_bridge::clear_ffmpeg_runtime);
}

}  // namespace kanvo::engine_bridge
