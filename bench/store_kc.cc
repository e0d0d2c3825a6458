// Adapter for Kyoto Cabinet's B+ tree database (TreeDB) through its C++ API.
// Writes run in a transaction begun with hard=true, so the commit synchronizes
// with the device; reads need no transaction there and run without one.
// The default comparator is lexical (byte order).
//
// Defaults: no tune_* call. Tuned, as its documentation advises for large
// databases: buckets about a tenth of the record count, a 64 MiB page cache
// and a 256 MiB memory map.
#include <kchashdb.h>

#include <string>

#include "bench/store.h"

namespace bench {
namespace {

struct Handle {
  kyotocabinet::TreeDB db;
  kyotocabinet::DB::Cursor* cursor = nullptr;
  bool writing = false;
  std::string error;
};

bool Fail(Handle* h, const char* what) {
  h->error = std::string(what) + ": " + h->db.error().name() + " " + h->db.error().message();
  return false;
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  delete h->cursor;
  if (h->writing) h->db.end_transaction(false);
  h->db.close();
  delete h;
}

void* Open(const char* dir, const OpenHints& hints, std::string* error) {
  auto* h = new Handle;
  if (hints.tuned) {
    const int64_t buckets = static_cast<int64_t>(hints.records / 10);
    h->db.tune_buckets(buckets < 10000 ? 10000 : buckets);
    h->db.tune_page_cache(64ll << 20);
    h->db.tune_map(256ll << 20);
  }
  const std::string path = std::string(dir) + "/records.kct";
  using kyotocabinet::TreeDB;
  if (!h->db.open(path, TreeDB::OWRITER | TreeDB::OCREATE | TreeDB::OTRUNCATE)) {
    Fail(h, "open");
    *error = h->error;
    delete h;
    return nullptr;
  }
  h->cursor = h->db.cursor();
  return h;
}

bool Begin(void* store, bool write) {
  auto* h = static_cast<Handle*>(store);
  h->writing = write;
  return !write || h->db.begin_transaction(true) || Fail(h, "begin_transaction");
}

bool Commit(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (!h->writing) return true;
  h->writing = false;
  return h->db.end_transaction(true) || Fail(h, "end_transaction");
}

const char* Chars(Slice s) { return reinterpret_cast<const char*>(s.data); }

int Put(void* store, Slice key, Slice value) {
  auto* h = static_cast<Handle*>(store);
  return h->db.set(Chars(key), key.size, Chars(value), value.size) || Fail(h, "set") ? 0 : -1;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  // A buffer of the largest value the benchmark stores, so no allocation.
  static char buffer[4096];
  const int32_t n = h->db.get(Chars(key), key.size, buffer, sizeof buffer);
  if (n < 0) return 0;
  *value_size = static_cast<size_t>(n);
  return 1;
}

int Del(void* store, Slice key) {
  auto* h = static_cast<Handle*>(store);
  return h->db.remove(Chars(key), key.size) ? 1 : 0;
}

int Seek(void* store, Slice key, std::string* found) {
  auto* h = static_cast<Handle*>(store);
  if (!h->cursor->jump(Chars(key), key.size)) return 0;
  return h->cursor->get_key(found, false) ? 1 : 0;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  auto* h = static_cast<Handle*>(store);
  kyotocabinet::DB::Cursor* c = h->cursor;
  int64_t count = 0;
  bool ok = forward ? c->jump() : c->jump_back();
  while (ok) {
    size_t ksiz, vsiz;
    const char* vbuf;
    char* kbuf = c->get(&ksiz, &vbuf, &vsiz, false);
    if (kbuf == nullptr) break;
    ++count;
    *bytes += ksiz + vsiz;
    delete[] kbuf;
    ok = forward ? c->step() : c->step_back();
  }
  return count;
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "transaction with hard sync; tune_buckets(records/10), tune_page_cache(64 MiB), "
                 "tune_map(256 MiB)"
               : "transaction with hard sync; no tuning";
}

}  // namespace

const StoreOps& KyotoTreeStore() {
  static const StoreOps ops = {"KC TreeDB", 0,      0,   "",  true, Describe, Open, Close,
                               Begin,       Commit, Put, Get, Del,  Seek,     Scan, LastError};
  return ops;
}

}  // namespace bench
