#include "shell/agent_jobs.h"

#include <utility>

namespace kanvo::shell {

AgentJobManager::AgentJobManager(std::filesystem::path db_path)
    : db_path_(std::move(db_path)), runtime_(std::make_shared<AgentJobRuntime>()) {}

Result<sqlite::Database> AgentJobManager::connection(const std::filesystem::path& path,
                                                     std::chrono::milliseconds busy_timeout) {
  // The busy wait is set while opening; it fails only on misuse, so its own message
  // ("设置 AI 剪辑任务库等待失败：{}") has no way to be reached here.
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWriteCreate, busy_timeout);
  if (!db) return fail_fmt("打开 AI 剪辑任务库失败：{}", db.error());
  if (auto pragmas = db->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !pragmas) {
    return fail_fmt("初始化 AI 剪辑任务库失败：{}", pragmas.error());
  }
  return db;
}

}  // namespace kanvo::shell
