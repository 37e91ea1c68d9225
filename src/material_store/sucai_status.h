// The snapshot of the material database that the material screen shows: every library with
// its counts, and the newest materials. Every command that changes the database answers with
// a fresh one.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "base/sqlite.h"

namespace kanvo::material_store {

// Most recently changed materials listed in a snapshot.
inline constexpr int kSnapshotMaterialLimit = 2000;

// {collections, db_path, libraries, materials}, keys ascending. Messages: those of
// open_sucai_db, "读取素材库失败：{}", "读取素材列表失败：{}".
Result<Json> get_sucai_db_status();
// The same snapshot read through a connection the caller already holds (no reopen, no schema
// pass); "读取素材库失败：{}", "读取素材列表失败：{}".
Result<Json> get_sucai_db_status(sqlite::Database& db);

// {status: snapshot}: the answer of every command that changes the database.
Result<Json> with_status();

}  // namespace kanvo::material_store
