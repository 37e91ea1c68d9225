// In-memory stand-ins for the shell's platform ports: a key store whose reads and adds can
// be made to fail or race, a folder opener and an asset scope that record what they were
// asked (and can be told to fail), and page events that are kept for the test to read.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/app_handle.h"
#include "platform/platform_ports.h"

namespace kanvo::testing {

// Stands in for the platform ports in memory and keeps what the code under test asked of them. A
// test first sets contents or failures through the extra methods where a class has them, lets the
// code run against the port interface, then reads the results back. Each object guards its state
// with its own mutex, and the getters return copies made under it, so a returned list stays fixed
// while other threads go on calling. A failure, once set, stays in force until the test clears it.
class MemoryKeyStore : public KeyStore {
 public:
  Read read(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    // Checked before the lookup, so a stored item also reads as Failure and never as None while
    // the switch is on.
    if (fail_reads_) return {Found::Failure, {}};
    const auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return {Found::None, {}};
    return {Found::Item, it->second};
  }

  Added add(std::string_view service, std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    // Counts attempts, so adds that fail or lose the race are included.
    ++adds_;
    // Failure wins over a race and leaves the stored items untouched.
    if (fail_adds_) return Added::Failure;
    auto& slot = items_[{std::string(service), std::string(account)}];
    // The racing key is not used up: each later add also gets Duplicate until race_with is called
    // with nullopt. A read after the race returns the racing key, not the caller's secret.
    if (racing_key_) {
      // Another process created the item a moment earlier: its key is the one stored.
      slot = *racing_key_;
      return Added::Duplicate;
    }
    slot = std::string(secret);
    return Added::Ok;
  }

  void set(std::string_view service, std::string_view account, std::string secret) {
    std::lock_guard lock(mutex_);
    items_[{std::string(service), std::string(account)}] = std::move(secret);
  }
  void erase_all() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  // Looks past fail_reads, so a test can check what is stored even while read reports failures.
  std::optional<std::string> get(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void fail_reads(bool on) {
    std::lock_guard lock(mutex_);
    fail_reads_ = on;
  }
  void fail_adds(bool on) {
    std::lock_guard lock(mutex_);
    fail_adds_ = on;
  }
  void race_with(std::optional<std::string> key) {
    std::lock_guard lock(mutex_);
    racing_key_ = std::move(key);
  }
  int adds() {
    std::lock_guard lock(mutex_);
    return adds_;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool fail_reads_ = false;
  bool fail_adds_ = false;
  std::optional<std::string> racing_key_;
  int reads_ = 0;
  int adds_ = 0;
};

class RecordingFolderOpener : public FolderOpener {
 public:
  Status open_folder(const std::string& folder_uri) override {
    std::lock_guard lock(mutex_);
    // A refused folder is not added to the list, so uris() holds just the opens that succeeded.
    if (failure_) return fail(*failure_);
    uris_.push_back(folder_uri);
    return ok();
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> uris_;
  std::optional<std::string> failure_;
};

class RecordingAssetScope : public AssetScopePort {
 public:
  Status allow_dir(const std::filesystem::path& folder) override { return record(dirs_, folder); }
  Status allow_file(const std::filesystem::path& file) override { return record(files_, file); }

  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::filesystem::path> dirs() {
    std::lock_guard lock(mutex_);
    return dirs_;
  }
  std::vector<std::filesystem::path> files() {
    std::lock_guard lock(mutex_);
    return files_;
  }

 private:
  // Both allow calls end here, so one failure text refuses folders and files alike, and a refused
  // path is not recorded.
  Status record(std::vector<std::filesystem::path>& into, const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    into.push_back(path);
    return ok();
  }

  std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> files_;
  std::optional<std::string> failure_;
};

class RecordingPageEvents : public PageEventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
  };
  void emit(std::string_view event, const OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    // Serialised at once, so the record does not depend on what the caller does with the payload
    // afterwards.
    events_.push_back({std::string(event), to_compact(payload)});
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kanvo::testing
