// The process-wide snapshot cache of material search: the rows the last cold reading found,
// used only while the database file is provably unchanged (same path, same device and inode,
// same PRAGMA data_version on the cache's own connection). Any commit by any other connection,
// in this process or another, changes data_version and so invalidates the whole cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"
#include "material_search/search_snapshot.h"

namespace kanvo::material_search {

// Beyond this the library is searched cold every time.
inline constexpr std::size_t kSearchCacheMaxBytes = std::size_t{3} << 29;  // 1.5 GiB
inline constexpr std::chrono::minutes kSearchCacheIdleTime{10};

// The search after open_sucai_db succeeded on `db` (the connection of this call): answered
// from the cache when it is valid, else from a new fill, else cold on `db`.
Result<Json> search_with_cache(sqlite::Database& db, const SearchPlan& plan);

// Seams for tests and the benchmark.
void set_search_cache_enabled(bool enabled);
bool search_cache_enabled();
// The byte limit of the cache (kSearchCacheMaxBytes unless set), so that a small library can
// stand for one over the limit; setting it drops the cache.
void set_search_cache_max_bytes(std::size_t bytes);
// Fills since the process started (a warm answer leaves it unchanged).
std::uint64_t search_cache_fills();
// Memory the cached rows and vectors take, 0 without a cache.
std::size_t search_cache_bytes();
// Drops the cache and its connection.
void drop_search_cache();
// Drops the cache when no search came for kSearchCacheIdleTime before `now` (the cache's own
// timer calls this too).
void expire_idle_search_cache(std::chrono::steady_clock::time_point now);

}  // namespace kanvo::material_search
