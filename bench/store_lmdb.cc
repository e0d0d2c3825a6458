// Adapter for LMDB through its C API: one environment in the phase directory,
// one unnamed database, one write or read-only transaction per phase.
//
// Defaults: environment flags 0, so every commit syncs the data file. The map
// size must be set before use in any case (the built-in 10 MiB holds too
// little); it is sized from the records the run stores. Tuned, as its
// documentation advises for a database that fits in memory: MDB_WRITEMAP
// (writes go straight to the map, still synced at commit) and MDB_NORDAHEAD
// (no read-ahead on random access).
#include <lmdb.h>

#include <string>

#include "bench/store.h"

namespace bench {
namespace {

struct Handle {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;  // opened on first use in a phase
  std::string error;
};

bool Check(Handle* h, int rc, const char* what) {
  if (rc == MDB_SUCCESS) return true;
  h->error = std::string(what) + ": " + mdb_strerror(rc);
  return false;
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (h->cursor != nullptr) mdb_cursor_close(h->cursor);
  if (h->txn != nullptr) mdb_txn_abort(h->txn);
  if (h->env != nullptr) mdb_env_close(h->env);
  delete h;
}

void* Open(const char* dir, const OpenHints& hints, std::string* error) {
  auto* h = new Handle;
  // Room for the records several times over: copy-on-write keeps old pages
  // until the commit, and freed pages are reused only after it.
  const uint64_t want = hints.records * (hints.record_size + 64) * 6 + (64ull << 20);
  const unsigned flags = hints.tuned ? (MDB_WRITEMAP | MDB_NORDAHEAD) : 0;
  MDB_txn* txn = nullptr;
  if (!Check(h, mdb_env_create(&h->env), "mdb_env_create") ||
      !Check(h, mdb_env_set_mapsize(h->env, want), "mdb_env_set_mapsize") ||
      !Check(h, mdb_env_open(h->env, dir, flags, 0644), "mdb_env_open") ||
      !Check(h, mdb_txn_begin(h->env, nullptr, 0, &txn), "mdb_txn_begin") ||
      !Check(h, mdb_dbi_open(txn, nullptr, 0, &h->dbi), "mdb_dbi_open") ||
      !Check(h, mdb_txn_commit(txn), "mdb_txn_commit")) {
    *error = h->error;
    Close(h);
    return nullptr;
  }
  return h;
}

bool Begin(void* store, bool write) {
  auto* h = static_cast<Handle*>(store);
  return Check(h, mdb_txn_begin(h->env, nullptr, write ? 0 : MDB_RDONLY, &h->txn), "txn_begin");
}

bool Commit(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (h->cursor != nullptr) mdb_cursor_close(h->cursor);
  h->cursor = nullptr;
  const int rc = mdb_txn_commit(h->txn);
  h->txn = nullptr;
  return Check(h, rc, "mdb_txn_commit");
}

MDB_val Val(Slice s) { return MDB_val{s.size, const_cast<uint8_t*>(s.data)}; }

int Put(void* store, Slice key, Slice value) {
  auto* h = static_cast<Handle*>(store);
  MDB_val k = Val(key), v = Val(value);
  return Check(h, mdb_put(h->txn, h->dbi, &k, &v, 0), "mdb_put") ? 0 : -1;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  MDB_val k = Val(key), v;
  const int rc = mdb_get(h->txn, h->dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return 0;
  if (!Check(h, rc, "mdb_get")) return -1;
  *value_size = v.mv_size;
  return 1;
}

int Del(void* store, Slice key) {
  auto* h = static_cast<Handle*>(store);
  MDB_val k = Val(key);
  const int rc = mdb_del(h->txn, h->dbi, &k, nullptr);
  if (rc == MDB_NOTFOUND) return 0;
  return Check(h, rc, "mdb_del") ? 1 : -1;
}

// One cursor per phase, as a host positioning repeatedly would keep it.
MDB_cursor* Cursor(Handle* h) {
  if (h->cursor == nullptr &&
      !Check(h, mdb_cursor_open(h->txn, h->dbi, &h->cursor), "mdb_cursor_open")) {
    h->cursor = nullptr;
  }
  return h->cursor;
}

int Seek(void* store, Slice key, std::string* found) {
  auto* h = static_cast<Handle*>(store);
  MDB_cursor* c = Cursor(h);
  if (c == nullptr) return -1;
  MDB_val k = Val(key), v;
  const int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) return 0;
  if (!Check(h, rc, "MDB_SET_RANGE")) return -1;
  found->assign(static_cast<const char*>(k.mv_data), k.mv_size);
  return 1;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  auto* h = static_cast<Handle*>(store);
  MDB_cursor* c = Cursor(h);
  if (c == nullptr) return -1;
  MDB_val k, v;
  int64_t count = 0;
  int rc = mdb_cursor_get(c, &k, &v, forward ? MDB_FIRST : MDB_LAST);
  while (rc == MDB_SUCCESS) {
    ++count;
    *bytes += k.mv_size + v.mv_size;
    rc = mdb_cursor_get(c, &k, &v, forward ? MDB_NEXT : MDB_PREV);
  }
  return rc == MDB_NOTFOUND ? count : -1;
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "MDB_WRITEMAP | MDB_NORDAHEAD, map sized to fit; commit syncs"
               : "flags 0 (commit syncs), map sized to fit (the 10 MiB default is too small)";
}

}  // namespace

const StoreOps& LmdbStore() {
  static const StoreOps ops = {
      "LMDB", 511,      0,    "key over 511 bytes (mdb_env_get_maxkeysize)",
      true,   Describe, Open, Close,
      Begin,  Commit,   Put,  Get,
      Del,    Seek,     Scan, LastError};
  return ops;
}

}  // namespace bench
