// Adapter for Berkeley DB's B-tree through its C API, in a transactional
// environment of its own (DB_INIT_TXN | DB_INIT_LOG | DB_INIT_MPOOL, private
// regions). There is one user, as with our libraries, so the locking
// subsystem is left out. Each phase is one transaction; commit flushes the
// log to stable storage (the default, no DB_TXN_NOSYNC). The B-tree's
// default comparison is byte order.
//
// Defaults: built-in cache (256 KiB) and log buffer, page size chosen by the
// library. Tuned, as its documentation advises: a cache that holds the
// working set (64 MiB) and a 16 MiB in-memory log buffer.
#include <db.h>

#include <cstring>
#include <string>

#include "bench/store.h"

namespace bench {
namespace {

struct Handle {
  DB_ENV* env = nullptr;
  DB* db = nullptr;
  DB_TXN* txn = nullptr;
  DBC* cursor = nullptr;  // opened on first use in a phase
  std::string error;
};

bool Check(Handle* h, int rc, const char* what) {
  if (rc == 0) return true;
  h->error = std::string(what) + ": " + db_strerror(rc);
  return false;
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (h->cursor != nullptr) h->cursor->close(h->cursor);
  if (h->txn != nullptr) h->txn->abort(h->txn);
  if (h->db != nullptr) h->db->close(h->db, 0);
  if (h->env != nullptr) h->env->close(h->env, 0);
  delete h;
}

void* Open(const char* dir, const OpenHints& hints, std::string* error) {
  auto* h = new Handle;
  bool ok = Check(h, db_env_create(&h->env, 0), "db_env_create");
  if (ok && hints.tuned) {
    ok = Check(h, h->env->set_cachesize(h->env, 0, 64u << 20, 1), "set_cachesize") &&
         Check(h, h->env->set_lg_bsize(h->env, 16u << 20), "set_lg_bsize");
  }
  ok = ok &&
       Check(h,
             h->env->open(h->env, dir,
                          DB_CREATE | DB_INIT_TXN | DB_INIT_LOG | DB_INIT_MPOOL | DB_PRIVATE, 0644),
             "env open");
  ok = ok && Check(h, db_create(&h->db, h->env, 0), "db_create");
  ok = ok && Check(h,
                   h->db->open(h->db, nullptr, "records.bdb", nullptr, DB_BTREE,
                               DB_CREATE | DB_AUTO_COMMIT, 0644),
                   "db open");
  if (!ok) {
    *error = h->error;
    Close(h);
    return nullptr;
  }
  return h;
}

bool Begin(void* store, bool) {
  auto* h = static_cast<Handle*>(store);
  return Check(h, h->env->txn_begin(h->env, nullptr, &h->txn, 0), "txn_begin");
}

bool Commit(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (h->cursor != nullptr) h->cursor->close(h->cursor);
  h->cursor = nullptr;
  const int rc = h->txn->commit(h->txn, 0);
  h->txn = nullptr;
  return Check(h, rc, "txn commit");
}

DBT Dbt(Slice s) {
  DBT d;
  std::memset(&d, 0, sizeof d);
  d.data = const_cast<uint8_t*>(s.data);
  d.size = static_cast<u_int32_t>(s.size);
  return d;
}

// A result buffer the library fills: no allocation per call.
DBT Out(void* buffer, u_int32_t size) {
  DBT d;
  std::memset(&d, 0, sizeof d);
  d.data = buffer;
  d.ulen = size;
  d.flags = DB_DBT_USERMEM;
  return d;
}

int Put(void* store, Slice key, Slice value) {
  auto* h = static_cast<Handle*>(store);
  DBT k = Dbt(key), v = Dbt(value);
  return Check(h, h->db->put(h->db, h->txn, &k, &v, 0), "put") ? 0 : -1;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  static char buffer[4096];
  DBT k = Dbt(key), v = Out(buffer, sizeof buffer);
  const int rc = h->db->get(h->db, h->txn, &k, &v, 0);
  if (rc == DB_NOTFOUND) return 0;
  if (!Check(h, rc, "get")) return -1;
  *value_size = v.size;
  return 1;
}

int Del(void* store, Slice key) {
  auto* h = static_cast<Handle*>(store);
  DBT k = Dbt(key);
  const int rc = h->db->del(h->db, h->txn, &k, 0);
  if (rc == DB_NOTFOUND) return 0;
  return Check(h, rc, "del") ? 1 : -1;
}

DBC* Cursor(Handle* h) {
  if (h->cursor == nullptr && !Check(h, h->db->cursor(h->db, h->txn, &h->cursor, 0), "cursor")) {
    h->cursor = nullptr;
  }
  return h->cursor;
}

int Seek(void* store, Slice key, std::string* found) {
  auto* h = static_cast<Handle*>(store);
  DBC* c = Cursor(h);
  if (c == nullptr) return -1;
  static char kbuf[4096], vbuf[4096];
  DBT k = Out(kbuf, sizeof kbuf), v = Out(vbuf, sizeof vbuf);
  std::memcpy(kbuf, key.data, key.size);
  k.size = static_cast<u_int32_t>(key.size);
  const int rc = c->get(c, &k, &v, DB_SET_RANGE);
  if (rc == DB_NOTFOUND) return 0;
  if (!Check(h, rc, "DB_SET_RANGE")) return -1;
  found->assign(kbuf, k.size);
  return 1;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  auto* h = static_cast<Handle*>(store);
  DBC* c = Cursor(h);
  if (c == nullptr) return -1;
  static char kbuf[4096], vbuf[4096];
  DBT k = Out(kbuf, sizeof kbuf), v = Out(vbuf, sizeof vbuf);
  int64_t count = 0;
  int rc = c->get(c, &k, &v, forward ? DB_FIRST : DB_LAST);
  while (rc == 0) {
    ++count;
    *bytes += k.size + v.size;
    rc = c->get(c, &k, &v, forward ? DB_NEXT : DB_PREV);
  }
  return rc == DB_NOTFOUND ? count : (Check(h, rc, "scan"), -1);
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "transactional environment, commit flushes the log; set_cachesize(64 MiB), "
                 "set_lg_bsize(16 MiB)"
               : "transactional environment, commit flushes the log; default cache (256 KiB)";
}

}  // namespace

const StoreOps& BerkeleyStore() {
  static const StoreOps ops = {"BDB B-tree", 0,      0,   "",  true, Describe, Open, Close,
                               Begin,        Commit, Put, Get, Del,  Seek,     Scan, LastError};
  return ops;
}

}  // namespace bench
