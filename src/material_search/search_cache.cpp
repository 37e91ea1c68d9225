#include "material_search/search_cache.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "material_search/search_pool.h"
#include "material_store/sucai_db.h"

namespace kanvo::material_search {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> search_cache_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// What one fill found, never changed once published: the result rows and the vector rows of
// the keys asked for since (at most two, the latest first), all read at one data_version.
struct Snapshot {
  std::int64_t data_version = 0;
  std::shared_ptr<const ResultRows> results;
  std::vector<std::shared_ptr<const VectorRows>> vectors;

  std::shared_ptr<const VectorRows> vectors_for(const VectorKey& key) const {
    for (const auto& set : vectors) {
      if (set->key == key) return set;
    }
    return nullptr;
  }
  std::size_t bytes() const {
    std::size_t total = results ? results->bytes : 0;
    for (const auto& set : vectors) total += set->bytes;
    return total;
  }
};

Result<std::int64_t> search_cache_data_version(sqlite::Database& db) {
  auto pragma = db.prepare("PRAGMA data_version");
  if (!pragma) return fail(pragma.error());
  auto row = pragma->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no data_version");
  return pragma->column_int64(0);
}

class SearchCache {
 public:
  ~SearchCache() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
  }

  Result<Json> search(sqlite::Database& db, const SearchPlan& plan) {
    const fs::path path = material_store::sucai_db_path();
    auto snapshot = snapshot_for(path, plan);
    if (!snapshot) return search_cold(db, plan);
    std::shared_ptr<const VectorRows> vectors;
    if (plan.vectors_asked) vectors = snapshot->vectors_for(plan.key);
    return answer_search(plan, *snapshot->results, vectors.get(), true);
  }

  std::uint64_t fills() const { return fills_; }

  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return snapshot_ ? snapshot_->bytes() : 0;
  }

  void drop() {
    std::lock_guard lock(mutex_);
    drop_locked();
  }

  void set_max_bytes(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    max_bytes_ = bytes;
    drop_locked();
  }

  void expire(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (now - last_search_ >= kSearchCacheIdleTime) drop_locked();
  }

 private:
  void drop_locked() {
    snapshot_.reset();
    too_large_version_.reset();
    readers_.clear();
    connection_.reset();
    identity_.reset();
    path_.clear();
  }

  // A snapshot valid for the file as it is now, filling one when needed; nothing when the
  // search must go cold (no connection, a failed or too large fill).
  std::shared_ptr<const Snapshot> snapshot_for(const fs::path& path, const SearchPlan& plan) {
    std::lock_guard lock(mutex_);  // one fill at a time; the others wait and find it done
    last_search_ = Clock::now();
    start_timer();
    const auto identity = search_cache_identity(path);
    if (!identity) {
      drop_locked();
      return nullptr;
    }
    if (connection_ && (path_ != path || identity_ != identity)) drop_locked();  // another folder or file
    if (!connection_) {
      auto opened = sqlite::Database::open(path, sqlite::OpenMode::ReadWrite);
      if (!opened) return nullptr;
      map_database_for_search(*opened);
      connection_.emplace(std::move(*opened));
      path_ = path;
      identity_ = identity;
    }
    auto version = search_cache_data_version(*connection_);
    if (!version) {
      drop_locked();
      return nullptr;
    }
    if (snapshot_ && snapshot_->data_version == *version &&
        (!plan.vectors_asked || snapshot_->vectors_for(plan.key))) {
      return snapshot_;
    }
    if (too_large_version_ == *version) return nullptr;
    return fill(plan);
  }

  // Reads what the snapshot lacks inside one read transaction on the cache's connection.
  std::shared_ptr<const Snapshot> fill(const SearchPlan& plan) {
    sqlite::Database& db = *connection_;
    if (!db.exec("BEGIN")) return nullptr;
    auto snapshot = fill_in_transaction(db, plan);
    (void)db.exec("COMMIT");  // the transaction only read; ending it releases the file
    return snapshot;
  }

  std::shared_ptr<const Snapshot> fill_in_transaction(sqlite::Database& db, const SearchPlan& plan) {
    auto version = search_cache_data_version(db);
    if (!version) return nullptr;
    // An outdated snapshot is freed on the pool while the new one is read.
    ChunkGroup release(1);
    if (snapshot_ && snapshot_->data_version != *version) {
      release.run([old = std::exchange(snapshot_, nullptr)]() mutable { old.reset(); });
    }
    auto next = std::make_shared<Snapshot>();
    next->data_version = *version;
    const std::size_t limit = max_bytes_;
    const ReadOptions options{.keep_going = true, .byte_budget = limit};
    const bool reuse = snapshot_ && snapshot_->data_version == *version;
    if (reuse) {
      next->results = snapshot_->results;  // only a key's vectors are missing
      next->vectors = snapshot_->vectors;
    }
    std::optional<Result<ResultReading>> results;
    const auto read_results = [&] { results.emplace(read_result_rows(db, options)); };
    // Checked after the results the fill read: then they came first, as one reader would take them.
    const auto take_results = [&]() -> std::optional<std::shared_ptr<const Snapshot>> {
      if (!results) return std::nullopt;
      if (!*results) return std::shared_ptr<const Snapshot>();  // the cold road meets the error itself, filtered
      if ((*results)->over_budget) return too_large(*version);
      next->results = std::make_shared<const ResultRows>(std::move((*results)->rows));
      return std::nullopt;
    };
    if (!plan.vectors_asked || next->vectors_for(plan.key)) {
      if (!reuse) read_results();
      if (auto done = take_results()) return *done;
    } else {
      // The vectors are read by the readers while this thread reads the results; their budget
      // is what the results leave, checked once both are read.
      const SplitReading split{.readers = range_readers(),
                               .same_file = [this] { return search_cache_identity(path_) == identity_; },
                               .alongside = reuse ? std::function<void()>() : read_results};
      const std::size_t reused = next->bytes();
      ReadOptions vector_options = options;
      vector_options.byte_budget = reused < limit ? limit - reused : 1;
      auto vectors = read_vector_rows_split(db, plan.key, vector_options, nullptr, split);
      if (auto done = take_results()) return *done;
      if (!vectors) return nullptr;
      const std::size_t used = next->bytes();
      const std::size_t left = used < limit ? limit - used : 0;
      if (vectors->over_budget || vectors->counted_bytes > left) {
        // Vectors of another key may be what crowds this one out: without them it may fit.
        if (next->vectors.empty()) return too_large(*version);
        next->vectors.clear();
        snapshot_ = next;
        return fill_in_transaction(db, plan);
      }
      link_vectors_to_results(*next->results, vectors->rows);
      next->vectors.insert(next->vectors.begin(), std::make_shared<const VectorRows>(std::move(vectors->rows)));
      if (next->vectors.size() > 2) next->vectors.pop_back();
    }
    snapshot_ = next;
    ++fills_;
    return next;
  }

  // The readers beside the cache's connection, one fewer than the search's workers; opened
  // once, each checked to open the cache's file.
  std::span<sqlite::Database> range_readers() {
    const std::size_t wanted = search_workers() > 1 ? search_workers() - 1 : 0;
    while (readers_.size() < wanted) {
      auto reader = sqlite::Database::open(path_, sqlite::OpenMode::ReadOnly, std::chrono::milliseconds(0));
      if (!reader || search_cache_identity(path_) != identity_) break;
      map_database_for_search(*reader);
      readers_.push_back(std::move(*reader));
    }
    return std::span<sqlite::Database>(readers_).first(std::min(wanted, readers_.size()));
  }

  std::shared_ptr<const Snapshot> too_large(std::int64_t version) {
    snapshot_.reset();
    too_large_version_ = version;
    return nullptr;
  }

  void start_timer() {
    if (timer_.joinable()) return;
    timer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        wake_.wait_until(lock, last_search_ + kSearchCacheIdleTime);
        if (!stopping_ && Clock::now() - last_search_ >= kSearchCacheIdleTime) drop_locked();
      }
    });
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread timer_;
  std::optional<sqlite::Database> connection_;
  std::vector<sqlite::Database> readers_;
  fs::path path_;
  std::optional<FileIdentity> identity_;
  std::shared_ptr<const Snapshot> snapshot_;
  std::optional<std::int64_t> too_large_version_;
  std::size_t max_bytes_ = kSearchCacheMaxBytes;
  Clock::time_point last_search_ = Clock::now();
  std::atomic<std::uint64_t> fills_{0};
};

SearchCache& search_cache() {
  static SearchCache cache;
  return cache;
}

std::atomic<bool> search_cache_on{true};

}  // namespace

Result<Json> search_with_cache(sqlite::Database& db, const SearchPlan& plan) {
  if (!search_cache_on) return search_cold(db, plan);
  return search_cache().search(db, plan);
}

void set_search_cache_enabled(bool enabled) {
  search_cache_on = enabled;
  if (!enabled) search_cache().drop();
}
bool search_cache_enabled() { return search_cache_on; }
void set_search_cache_max_bytes(std::size_t bytes) { search_cache().set_max_bytes(bytes); }
std::uint64_t search_cache_fills() { return search_cache().fills(); }
std::size_t search_cache_bytes() { return search_cache().bytes(); }
void drop_search_cache() { search_cache().drop(); }
void expire_idle_search_cache(std::chrono::steady_clock::time_point now) { search_cache().expire(now); }

}  // namespace kanvo::material_search
