// Adapter for LevelDB. It has no transactions: a write phase gathers its puts
// and deletes in one WriteBatch, written atomically with sync=true at commit,
// which is the store's own way to make a group of changes durable at once.
// A read phase reads the current state; seeks and scans use one iterator per
// phase.
//
// Defaults: Options as constructed (8 MiB block cache, 4 MiB write buffer,
// no filter, compression as built). Tuned, as its documentation advises: a
// bloom filter of 10 bits per key, a 64 MiB block cache and a 64 MiB write
// buffer.
#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <memory>
#include <string>

#include "bench/store.h"

namespace bench {
namespace {

struct Handle {
  leveldb::DB* db = nullptr;
  std::unique_ptr<leveldb::Cache> cache;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  leveldb::WriteBatch batch;
  std::unique_ptr<leveldb::Iterator> iterator;  // opened on first use in a read phase
  std::string value;                            // reused for every get
  bool writing = false;
  std::string error;
};

bool Fail(Handle* h, const leveldb::Status& s) {
  h->error = s.ToString();
  return false;
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  h->iterator.reset();
  delete h->db;
  delete h;
}

void* Open(const char* dir, const OpenHints& hints, std::string* error) {
  auto* h = new Handle;
  leveldb::Options options;
  options.create_if_missing = true;
  if (hints.tuned) {
    h->cache.reset(leveldb::NewLRUCache(64 << 20));
    h->filter.reset(leveldb::NewBloomFilterPolicy(10));
    options.block_cache = h->cache.get();
    options.filter_policy = h->filter.get();
    options.write_buffer_size = 64 << 20;
  }
  const leveldb::Status s = leveldb::DB::Open(options, dir, &h->db);
  if (!s.ok()) {
    *error = s.ToString();
    delete h;
    return nullptr;
  }
  return h;
}

bool Begin(void* store, bool write) {
  auto* h = static_cast<Handle*>(store);
  h->writing = write;
  h->batch.Clear();
  return true;
}

bool Commit(void* store) {
  auto* h = static_cast<Handle*>(store);
  h->iterator.reset();
  if (!h->writing) return true;
  h->writing = false;
  leveldb::WriteOptions sync;
  sync.sync = true;
  const leveldb::Status s = h->db->Write(sync, &h->batch);
  h->batch.Clear();
  return s.ok() || Fail(h, s);
}

leveldb::Slice Ls(Slice s) { return leveldb::Slice(reinterpret_cast<const char*>(s.data), s.size); }

int Put(void* store, Slice key, Slice value) {
  static_cast<Handle*>(store)->batch.Put(Ls(key), Ls(value));
  return 0;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  const leveldb::Status s = h->db->Get(leveldb::ReadOptions(), Ls(key), &h->value);
  if (s.IsNotFound()) return 0;
  if (!s.ok()) return Fail(h, s) ? 0 : -1;
  *value_size = h->value.size();
  return 1;
}

// A blind delete: LevelDB writes a tombstone without looking the key up.
int Del(void* store, Slice key) {
  static_cast<Handle*>(store)->batch.Delete(Ls(key));
  return 1;
}

leveldb::Iterator* Iter(Handle* h) {
  if (!h->iterator) h->iterator.reset(h->db->NewIterator(leveldb::ReadOptions()));
  return h->iterator.get();
}

int Seek(void* store, Slice key, std::string* found) {
  leveldb::Iterator* it = Iter(static_cast<Handle*>(store));
  it->Seek(Ls(key));
  if (!it->Valid()) return 0;
  found->assign(it->key().data(), it->key().size());
  return 1;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  leveldb::Iterator* it = Iter(static_cast<Handle*>(store));
  int64_t count = 0;
  for (forward ? it->SeekToFirst() : it->SeekToLast(); it->Valid();
       forward ? it->Next() : it->Prev()) {
    ++count;
    *bytes += it->key().size() + it->value().size();
  }
  return it->status().ok() ? count : -1;
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "one WriteBatch per write phase, sync=true; bloom filter 10 bits/key, 64 MiB "
                 "block cache, 64 MiB write buffer"
               : "one WriteBatch per write phase, sync=true; default Options";
}

}  // namespace

const StoreOps& LevelDbStore() {
  static const StoreOps ops = {"LevelDB", 0,      0,   "",  true, Describe, Open, Close,
                               Begin,     Commit, Put, Get, Del,  Seek,     Scan, LastError};
  return ops;
}

}  // namespace bench
