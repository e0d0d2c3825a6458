// Adapters for our two libraries, VRN32 (byte order) and WEX32 (dictionary
// collation), through their public C entry points only.
//
// One transaction is one open..close cycle: a write phase opens for update
// (create mode for the first phase on a fresh file) and commits with close
// mode 0x22, which flushes to stable storage; a read phase opens read-only and
// closes without commit. Tuned, a read phase opens for update instead (the one
// user's lock, under which branch pages are kept between calls and leaves are
// read in place from a mapping of the file rather than with a system call
// each) and still closes without commit. The database number is valid only
// inside a phase.
#include <cstring>
#include <string>

#include "bench/store.h"
#include "vrn32.h"
#include "wex32.h"

namespace bench {
namespace {

// The two libraries differ in their entry points' names and in two
// signatures; everything else is shared through this table.
struct Api {
  int32_t (*open)(const char* name, int32_t mode);
  int32_t (*close)(int32_t db, int32_t mode);
  int32_t (*store)(int32_t db, const FieldRef* key, const FieldRef* data);
  RecordView* (*get)(int32_t db, const FieldRef* key, int32_t mode);
  RecordView* (*next)(int32_t db, const FieldRef* key);
  RecordView* (*prev)(int32_t db, const FieldRef* key);
  int32_t (*del)(int32_t db, const FieldRef* key);
  // A key above every key the benchmark stores (its keys start with digits).
  const char* beyond_last;
};

const Api kVrnApi = {
    [](const char* name, int32_t mode) { return VrnOpen(name, mode, 0); },
    [](int32_t db, int32_t mode) { return VrnClose(db, mode); },
    [](int32_t db, const FieldRef* key, const FieldRef* data) {
      return VrnStore(db, key, data, nullptr, 0);
    },
    VrnGet,
    VrnNext,
    VrnPrev,
    VrnDelete,
    "\xff",
};

const Api kWexApi = {
    [](const char* name, int32_t mode) { return WexOpen(name, mode, 0, 0); },
    [](int32_t db, int32_t mode) { return WexClose(db, mode); },
    // Date 0: a record without author.
    [](int32_t db, const FieldRef* key, const FieldRef* data) {
      return WexStore(db, key, data, nullptr, 0);
    },
    WexGet, WexNext, WexPrev, WexDelete,
    "zzzz",  // letters collate after digits; 0xFF folds to a letter
};

struct Handle {
  const Api* api;
  std::string path;
  bool fresh = true;  // no write phase has committed the file yet
  int32_t db = -1;
  bool writing = false;
  bool read_for_update = false;  // tuned: read phases hold the update lock
  std::string error;
};

FieldRef Ref(Slice s) { return FieldRef{s.data, static_cast<int16_t>(s.size)}; }

void* Open(const Api* api, const char* dir, const OpenHints& hints, std::string* error) {
  (void)error;
  auto* h = new Handle;
  h->api = api;
  h->read_for_update = hints.tuned;
  h->path = std::string(dir) + "/records.db";
  return h;
}

void* OpenVrn(const char* dir, const OpenHints& hints, std::string* error) {
  return Open(&kVrnApi, dir, hints, error);
}
void* OpenWex(const char* dir, const OpenHints& hints, std::string* error) {
  return Open(&kWexApi, dir, hints, error);
}

void Close(void* store) {
  auto* h = static_cast<Handle*>(store);
  if (h->db >= 0) h->api->close(h->db, VRNWEX_CLOSE_DISCARD);
  delete h;
}

bool Begin(void* store, bool write) {
  auto* h = static_cast<Handle*>(store);
  const int32_t read_mode = h->read_for_update ? VRNWEX_OPEN_UPDATE : VRNWEX_OPEN_READ;
  const int32_t mode = write ? (h->fresh ? VRNWEX_OPEN_CREATE : VRNWEX_OPEN_UPDATE) : read_mode;
  h->db = h->api->open(h->path.c_str(), mode);
  h->writing = write;
  if (h->db < 0) h->error = "open failed (mode " + std::to_string(mode) + ")";
  return h->db >= 0;
}

bool Commit(void* store) {
  auto* h = static_cast<Handle*>(store);
  const int32_t rc = h->api->close(h->db, h->writing ? VRNWEX_CLOSE_COMMIT : VRNWEX_CLOSE_DISCARD);
  h->db = -1;
  if (h->writing && rc >= 0) h->fresh = false;
  if (rc < 0) h->error = "close failed";
  return rc >= 0;
}

int Put(void* store, Slice key, Slice value) {
  auto* h = static_cast<Handle*>(store);
  const FieldRef k = Ref(key), d = Ref(value);
  if (h->api->store(h->db, &k, &d) >= 0) return 0;
  h->error = "store refused (key " + std::to_string(key.size) + ", data " +
             std::to_string(value.size) + " bytes)";
  return -1;
}

int Get(void* store, Slice key, size_t* value_size) {
  auto* h = static_cast<Handle*>(store);
  const FieldRef k = Ref(key);
  const RecordView* r = h->api->get(h->db, &k, VRNWEX_GET_EXACT);
  if (r == nullptr) return 0;
  *value_size = static_cast<size_t>(r->data.length);
  return 1;
}

int Del(void* store, Slice key) {
  auto* h = static_cast<Handle*>(store);
  const FieldRef k = Ref(key);
  // -1 covers both "not found" and a failure; the driver checks the count.
  return h->api->del(h->db, &k) >= 0 ? 1 : 0;
}

int Seek(void* store, Slice key, std::string* found) {
  auto* h = static_cast<Handle*>(store);
  const FieldRef k = Ref(key);
  const RecordView* r = h->api->get(h->db, &k, VRNWEX_GET_EQUAL_OR_NEXT);
  if (r == nullptr) return 0;
  found->assign(static_cast<const char*>(r->key.bytes), static_cast<size_t>(r->key.length));
  return 1;
}

int64_t Scan(void* store, bool forward, uint64_t* bytes) {
  auto* h = static_cast<Handle*>(store);
  // Forward from the first record at or after the empty key; backward from
  // the last one at or before a key beyond every stored key.
  const FieldRef empty{"", 0};
  const FieldRef beyond{h->api->beyond_last,
                        static_cast<int16_t>(std::strlen(h->api->beyond_last))};
  const RecordView* r = forward ? h->api->get(h->db, &empty, VRNWEX_GET_EQUAL_OR_NEXT)
                                : h->api->get(h->db, &beyond, VRNWEX_GET_EQUAL_OR_PREV);
  int64_t count = 0;
  while (r != nullptr) {
    ++count;
    *bytes += static_cast<uint64_t>(r->key.length + r->data.length);
    // No key: WEX32 would measure the match against it at every step.
    r = forward ? h->api->next(h->db, nullptr) : h->api->prev(h->db, nullptr);
  }
  return count;
}

const char* LastError(void* store) { return static_cast<Handle*>(store)->error.c_str(); }

const char* Describe(bool tuned) {
  return tuned ? "as the defaults, but read phases open for update (0x22, the one user's lock: "
                 "branch pages kept between calls, leaves read in place from a mapping of the "
                 "file) and close discarding"
               : "3072-byte pages, shadow paging, one open..close cycle per phase (read phases "
                 "open read-only, 0x40), commit flushes with fsync";
}

}  // namespace

const StoreOps& VrnStore() {
  static const StoreOps ops = {"VRN32", 3054,     0,       "key over 3054 bytes",
                               true,    Describe, OpenVrn, Close,
                               Begin,   Commit,   Put,     Get,
                               Del,     Seek,     Scan,    LastError};
  return ops;
}

const StoreOps& WexStore() {
  static const StoreOps ops = {"WEX32", 1000,     0,       "key over 1000 bytes",
                               true,    Describe, OpenWex, Close,
                               Begin,   Commit,   Put,     Get,
                               Del,     Seek,     Scan,    LastError};
  return ops;
}

}  // namespace bench
