// Adapter for SQLite: one WITHOUT ROWID table (k BLOB PRIMARY KEY, v BLOB),
// every statement prepared once per handle, one BEGIN..COMMIT per phase.
// BLOB keys compare with memcmp, so the order is byte order.
//
// Defaults: rollback journal (DELETE), synchronous=FULL stated explicitly (it
// is the built-in value), page and cache sizes as built. Tuned, as its
// documentation advises: journal_mode=WAL with synchronous=FULL (WAL with FULL
// stays durable at every commit), a 64 MiB page cache and a 256 MiB memory map.
#include <sqlite3.h>

#include <string>

#include "bench/store.h"

namespace bench {
namespace {

// Keeps one benchmark store in a SQLite file and exposes it through a table of plain functions.
// Open builds a handle with the connection and one prepared statement per SQL text; the other
// calls take that handle back as an untyped pointer and run a statement picked by its enum value.
// Begin and Commit bracket the reads and writes of a phase. Failures leave their text in the
// handle for LastError, while the return value only signals them.
enum Statement { kBegin, kBeginRead, kCommit, kPut, kGet, kDel, kSeek, kFirst, kLast, kCount };

// Indexed by Statement, so both lists must keep the same order; kCount sizes the array and is no
// statement itself.
const char* const kSql[kCount] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "INSERT OR REPLACE INTO kv(k, v) VALUES(?1, ?2)",
    "SELECT length(v) FROM kv WHERE k = ?1",
    "DELETE FROM kv WHERE k = ?1",
    "SELECT k FROM kv WHERE k >= ?1 ORDER BY k LIMIT 1",
    "SELECT k, v FROM kv ORDER BY k",
    "SELECT k, v FROM kv ORDER BY k DESC",
};

struct Handle {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt[kCount] = {};
  std::string error;
};

// Returns false in every case, so callers can chain it after || and pass the failure on.
bool Fail(Handle* h, const char* what) {
  h->error = std::string(what) + ": " + sqlite3_errmsg(h->db);
  return false;
}

bool Exec(Handle* h, const char* sql) {
  return sqlite3_exec(h->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail(h, sql);
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  // Finalizing a null statement is a no-op, so a handle whose Open stopped halfway can be closed
  // too. Statements go first because sqlite3_close refuses a connection that still has some.
  for (sqlite3_stmt* s : h->stmt) sqlite3_finalize(s);
  sqlite3_close(h->db);
  delete h;
}

void* Open(const char* dir, const OpenHints& hints, std::string* error) {
  auto* h = new Handle;
  const std::string path = std::string(dir) + "/records.sqlite";
  bool ok = sqlite3_open(path.c_str(), &h->db) == SQLITE_OK || Fail(h, "sqlite3_open");
  // Each later step runs only while ok holds, so the error text stays that of the first failure.
  ok = ok && Exec(h, "PRAGMA synchronous=FULL");
  if (hints.tuned) {
    // A negative cache_size counts KiB: 65536 KiB is 64 MiB. The map size is in bytes: 268435456 =
    // 256 * 1024 * 1024.
    ok = ok && Exec(h, "PRAGMA journal_mode=WAL") && Exec(h, "PRAGMA cache_size=-65536") &&
         Exec(h, "PRAGMA mmap_size=268435456");
  }
  // Must precede the prepare loop, since preparing a statement on kv fails while the table does
  // not exist.
  ok = ok && Exec(h, "CREATE TABLE IF NOT EXISTS kv(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
  for (int i = 0; ok && i < kCount; ++i) {
    ok = sqlite3_prepare_v2(h->db, kSql[i], -1, &h->stmt[i], nullptr) == SQLITE_OK ||
         Fail(h, kSql[i]);
  }
  if (!ok) {
    *error = h->error;
    // Deletes the handle, so the error text is copied out first.
    Close(h);
    return nullptr;
  }
  return h;
}

// Runs a statement that returns no row.
bool Step(Handle* h, Statement s) {
  sqlite3_stmt* st = h->stmt[s];
  const int rc = sqlite3_step(st);
  // Rewinds the statement for its next use; binding to one that is still mid-run is refused.
  sqlite3_reset(st);
  return rc == SQLITE_DONE || Fail(h, kSql[s]);
}

bool Begin(void* store, bool write) {
  auto* h = static_cast<Handle*>(store);
  return Step(h, write ? kBegin : kBeginRead);
}

bool Commit(void* store) { return Step(static_cast<Handle*>(store), kCommit); }

void BindKey(sqlite3_stmt* st, Slice key) {
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's bytes must stay
  // put until the step is done. Each call binds afresh before stepping.
  sqlite3_bind_blob(st, 1, key.data, static_cast<int>(key.size), SQLITE_STATIC);
}

int Put(void* store, Slice key, Slice value) {
  auto* h = static_cast<Handle*>(store);
  sqlite3_stmt* st = h->stmt[kPut];
  BindKey(st, key);
  sqlite3_bind_blob(st, 2, value.data, static_cast<int>(value.size), SQLITE_STATIC);
  return Step(h, kPut) ? 0 : -1;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  sqlite3_stmt* st = h->stmt[kGet];
  BindKey(st, key);
  const int rc = sqlite3_step(st);
  int result = 0;
  if (rc == SQLITE_ROW) {
    *value_size = static_cast<size_t>(sqlite3_column_int64(st, 0));
    result = 1;
  } else if (rc != SQLITE_DONE) {
    // Fail returns false, so this gives -1; a missing key ends in SQLITE_DONE and leaves 0.
    result = Fail(h, "get") ? 0 : -1;
  }
  sqlite3_reset(st);
  return result;
}

int Del(void* store, Slice key) {
  auto* h = static_cast<Handle*>(store);
  BindKey(h->stmt[kDel], key);
  if (!Step(h, kDel)) return -1;
  // The key is unique, so the delete changes one row or none.
  return sqlite3_changes(h->db) > 0 ? 1 : 0;
}

int Seek(void* store, Slice key, std::string* found) {
  auto* h = static_cast<Handle*>(store);
  sqlite3_stmt* st = h->stmt[kSeek];
  BindKey(st, key);
  const int rc = sqlite3_step(st);
  int result = 0;
  if (rc == SQLITE_ROW) {
    // The column pointer dies at the reset below, so the key is copied out before it.
    found->assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    result = 1;
  } else if (rc != SQLITE_DONE) {
    result = Fail(h, "seek") ? 0 : -1;
  }
  sqlite3_reset(st);
  return result;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  auto* h = static_cast<Handle*>(store);
  sqlite3_stmt* st = h->stmt[forward ? kFirst : kLast];
  int64_t count = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++count;
    sqlite3_column_blob(st, 0);
    sqlite3_column_blob(st, 1);
    *bytes += static_cast<uint64_t>(sqlite3_column_bytes(st, 0) + sqlite3_column_bytes(st, 1));
  }
  sqlite3_reset(st);
  // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that the whole table was
  // read.
  if (rc != SQLITE_DONE) {
    Fail(h, "scan");
    return -1;
  }
  return count;
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "WITHOUT ROWID, prepared statements, journal_mode=WAL, synchronous=FULL, "
                 "cache_size=-65536 (64 MiB), mmap_size=256 MiB"
               : "WITHOUT ROWID, prepared statements, journal_mode=DELETE, synchronous=FULL, "
                 "default page and cache size";
}

}  // namespace

const StoreOps& SqliteStore() {
  static const StoreOps ops = {"SQLite", 0,      0,   "",  true, Describe, Open, Close,
                               Begin,    Commit, Put, Get, Del,  Seek,     Scan, LastError};
  return ops;
}

}  // namespace bench
