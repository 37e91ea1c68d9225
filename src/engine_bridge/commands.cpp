// Binds the runtime operations to their command names; the operations live in their modules.
#include "engine_bridge/commands.h"

#include <optional>
#include <string>

#include "engine_bridge/runtime_status.h"
#include "engine_bridge/update_package.h"

namespace kanvo {
namespace {

using runtime_install::InstallContext;

class PagesProgress final : public resource_download::ProgressSink {
 public:
  explicit PagesProgress(resource_download::PageEvents* pages) : pages_(pages) {}
  void send(const resource_download::DownloadProgress& progress) override {
    if (pages_ != nullptr) pages_->emit(resource_download::kProgressEvent, resource_download::progress_json(progress));
  }

 private:
  resource_download::PageEvents* pages_;
};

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
  if (!services.opener) services.opener = std::make_shared<NoFolderOpener>();
  auto shared = std::make_shared<const RuntimeServices>(std::move(services));

  registry.add("download_and_open_update", {"url", "fileName", "sha256"},
               [shared](const std::string& url, const std::string& file_name, const std::optional<std::string>& sha256) {
                 return runtime_install::download_and_open_update(url, file_name, sha256,
                                                                  shared->sources.update_prefix, *shared->opener);
               });
  registry.add("get_runtime_platform", &runtime_install::runtime_platform_value);
  registry.add("get_ai_runtime_status", &runtime_install::ai_runtime_status_value);
  registry.add_async("install_ai_runtime", "运行环境安装任务中断：{}", {"downloadUrl", "sha256"},
                     installer(shared, &runtime_install::install_ai_runtime_inner));
  registry.add("clear_ai_runtime", &runtime_install::clear_ai_runtime);
  registry.add_async("get_ffmpeg_runtime_status", "检查 FFmpeg 组件失败：{}",
                     &runtime_install::ffmpeg_runtime_status_value);
  registry.add_async("install_ffmpeg_runtime", "FFmpeg 安装任务中断：{}", {"downloadUrl", "sha256"},
                     installer(shared, &runtime_install::install_ffmpeg_runtime_inner));
  registry.add("clear_ffmpeg_runtime", &runtime_install::clear_ffmpeg_runtime);
}

}  // namespace kanvo
