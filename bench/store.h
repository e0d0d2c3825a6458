// The adapter every benchmarked store provides: a plain table of functions,
// filled by one file per store (store_*.cc). The driver (bench_main.cc) only
// talks to a store through it.
//
// A store handle lives for one workload sequence in one directory. Work runs in
// phases; each phase is one transaction: begin(write) .. commit() for writes,
// which must reach stable storage before commit returns, and begin(read) ..
// commit() for reads (a read transaction where the store has one). Keys are
// compared byte by byte by every store, so all of them see the same order.
#ifndef BENCH_STORE_H_
#define BENCH_STORE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

struct Slice {
  const uint8_t* data;
  size_t size;
};

// What a store is opened for; the adapter sizes what must be sized up front
// (maps, lock tables) from these figures.
struct OpenHints {
  bool tuned;            // the documented tuning instead of the defaults
  uint64_t records;      // records the phase holds at most
  uint64_t record_size;  // key plus value bytes
};

struct StoreOps {
  const char* name;
  // Largest key and largest key+value the store takes; 0: no limit worth
  // stating. Workloads beyond them are reported as refused with limit_note.
  size_t max_key;
  size_t max_record;
  const char* limit_note;
  bool has_tuning;  // false: one setting only, run once
  // The settings used, for the table's notes.
  const char* (*describe)(bool tuned);

  void* (*open)(const char* dir, const OpenHints& hints, std::string* error);
  void (*close)(void* store);
  bool (*begin)(void* store, bool write);
  bool (*commit)(void* store);
  // 0 stored, -1 error.
  int (*put)(void* store, Slice key, Slice value);
  // 1 found (value size in *value_size), 0 absent, -1 error.
  int (*get)(void* store, Slice key, size_t* value_size);
  // 1 deleted, 0 absent (where the store tells), -1 error.
  int (*del)(void* store, Slice key);
  // The first key at or after `key`: 1 with the key copied to *found, 0 none.
  int (*seek)(void* store, Slice key, std::string* found);
  // Walks every record in key order (or backwards): the count, or -1; adds
  // key and value bytes to *bytes so nothing is optimized away.
  int64_t (*scan)(void* store, bool forward, uint64_t* bytes);
  const char* (*last_error)(void* store);
};

const StoreOps& VrnStore();
const StoreOps& WexStore();
const StoreOps& LmdbStore();
const StoreOps& SqliteStore();
const StoreOps& KyotoTreeStore();
const StoreOps& LevelDbStore();
const StoreOps& BerkeleyStore();

}  // namespace bench

#endif  // BENCH_STORE_H_
