#include "shell/agent_jobs.h"

#include <utility>

namespace kanvo {

AgentJobManager::AgentJobManager(std::filesystem::path db_path)
    : db_path_(std::move(db_path)), runtime_(std::make_shared<AgentJobRuntime>()) {}

Result<JobDbConnection> AgentJobManager::connection(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                     nullptr);
  JobDbConnection db(raw);
  if (opened != SQLITE_OK) {
    return fail_fmt("打开 AI 剪辑任务库失败：{}", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened));
  }
  if (sqlite3_busy_timeout(db.get(), 5000) != SQLITE_OK) {
    return fail_fmt("设置 AI 剪辑任务库等待失败：{}", sqlite3_errmsg(db.get()));
  }
  char* error = nullptr;
  if (sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, &error) !=
      SQLITE_OK) {
    std::string text = error ? error : sqlite3_errmsg(db.get());
    sqlite3_free(error);
    return fail_fmt("初始化 AI 剪辑任务库失败：{}", text);
  }
  return db;
}

}  // namespace kanvo
