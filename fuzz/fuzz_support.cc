// The shared checks and the per-input reset of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "index/insert.h"
#include "index/key_order.h"
#include "index/node_page.h"
#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/failure_cause.h"

namespace fuzz_support {

namespace {

// Empty until Initialize has succeeded; Initialize, Fail and RemoveWorkDir use that as the sign
// that there is no directory yet.
std::string g_work_dir;
// The lowest descriptor a fresh open got when the input began (libFuzzer itself
// may open descriptors between inputs, for its symbolizer).
int g_lowest_free_fd = -1;
// A copy of standard error, and /dev/null, for CallErrorQuietly.
int g_saved_stderr = -1;
// Both stay -1 when they could not be opened, and CallErrorQuietly then skips the matching
// redirection.
int g_dev_null = -1;

// POSIX open returns the lowest unused number, so a probe that is closed again reveals it: with 0,
// 1, 2 and 5 open the answer is 3. Returns -1 when the probe cannot be opened.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

// Can run more than once, since removing a missing directory is no error. The error_code form
// reports failure without a filesystem exception, which matters while the process is ending.
void RemoveWorkDir() {
  std::error_code ignored;
  if (!g_work_dir.empty()) std::filesystem::remove_all(g_work_dir, ignored);
}

// True when [bytes, bytes + length) lies inside the entry run area of a page
// buffer held for the slot.
bool InsideHeldPage(int32_t db, const void* bytes, int16_t length) {
  // db indexes g_file_slots without a test, so the caller must have checked its range.
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (const vrn::PageBuffer* b = vrn::g_file_slots[db].chain; b != nullptr; b = b->next) {
    // The end may touch kRunLimit but not pass it, so an empty field exactly at the limit still
    // counts as inside.
    if (p >= b->image && p + length <= b->image + vrn::kRunLimit) return true;
  }
  return false;
}

void CollectRecord(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
                   int16_t data_length) {
  // The context is the map WalkFile handed in. Explicit lengths keep zero bytes in keys and data.
  // A repeated key overwrites its entry, which leaves the map smaller than the record count, and
  // WalkFile tests for that.
  auto* records = static_cast<RecordMap*>(context);
  (*records)[std::string(reinterpret_cast<const char*>(key), key_length)] =
      std::string(reinterpret_cast<const char*>(data), data_length);
}

}  // namespace

// The test for a vanished directory has to come before RemoveWorkDir, or the note would appear on
// every failure.
void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  // A work directory removed from outside (a tmpfs cleaner, a stray rm) makes
  // every file check fail at once; say so rather than blame the library.
  if (!g_work_dir.empty() && access(g_work_dir.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "fuzz check note: the work directory %s no longer exists\n",
                 g_work_dir.c_str());
  }
  std::fflush(stderr);
  RemoveWorkDir();  // abort() runs no exit handlers
  std::abort();
}

void Initialize() {
  // A second call does nothing, so the directory and the handlers are set up once per process.
  if (!g_work_dir.empty()) return;
  const bool shm = access("/dev/shm", W_OK) == 0;
  std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/vrnfuzz-XXXXXX";
  // mkdtemp fills in the X characters in place, so it needs the writable buffer. g_work_dir is
  // assigned only on success, so a failure here has nothing to remove.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create the work directory");
  g_work_dir = pattern;
  std::atexit(RemoveWorkDir);
  __sanitizer_set_death_callback(RemoveWorkDir);  // a sanitizer report ends the process too
  // The minimum of 3 keeps the copy off the standard descriptors. It stays open for the life of
  // the process, so it has to exist before BeginInput takes its baseline.
  g_saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  g_dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  vrn::ResetSharedStateForTesting();
}

// Call it after Initialize and before the library opens anything for the input; ResetLibrary
// expects to find the same number again.
void BeginInput() { g_lowest_free_fd = LowestFreeDescriptor(); }

std::string WorkFile(const std::string& name) { return g_work_dir + "/" + name; }

void CheckLastFailure() {
  const char* text = vrn::LastFailure();
  if (text == nullptr || text == vrn::kOpenFileError || text == vrn::kMemoryAllocationError ||
      text == vrn::kNotAVrnFile || text == vrn::kVrnFileCorrupted ||
      text == vrn::kInvalidLengthOrMode || text == vrn::kRecordNotFound) {
    return;
  }
  Fail("the last error message is not one of the six failure texts");
}

void CheckRecordView(const RecordView* view, int32_t db) {
  CheckLastFailure();
  // Null is a valid result, so only the failure text is checked for it.
  if (view == nullptr) return;
  Check(view == &vrn::g_record_view, "a retrieval returned another address than the RecordView");
  Check(vrn::LastFailure() == nullptr, "a successful retrieval left a last error message");
  // This must precede the InsideHeldPage calls, which use db as an array index, and the length
  // check must precede them because they add the length to a pointer.
  Check(db >= 0 && db < vrn::kDatabaseCount, "a retrieval succeeded for a bad database number");
  Check(view->key.length >= 0 && view->data.length >= 0, "a delivered length is negative");
  Check(InsideHeldPage(db, view->key.bytes, view->key.length),
        "a delivered key does not lie inside a page buffer of the database");
  Check(InsideHeldPage(db, view->data.bytes, view->data.length),
        "delivered data does not lie inside a page buffer of the database");
  Check(view->record_author == nullptr && view->record_date == 0 && view->reserved == 0 &&
            view->first_match_length == 0 && view->second_match_length == 0,
        "a VRN32 RecordView carries author, date or match lengths");
  // Touch every byte, so that a stale pointer shows up under the sanitizer.
  volatile uint8_t sink = 0;
  const auto* key = static_cast<const uint8_t*>(view->key.bytes);
  const auto* data = static_cast<const uint8_t*>(view->data.bytes);
  // The volatile sink keeps the compiler from dropping these reads, whose results are otherwise
  // unused.
  for (int i = 0; i < view->key.length; ++i) sink = sink ^ key[i];
  for (int i = 0; i < view->data.length; ++i) sink = sink ^ data[i];
  (void)sink;
}

void ResetLibrary() {
  // Comes first so that the closes below run with no fault armed.
  platform::DisarmFaults();
  // Open databases are closed through the public call, with discard, before the file slots are
  // looked at directly.
  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
    if (vrn::IsOpenDatabase(db)) VrnClose(db, vrn::kCloseDiscard);
  }
  for (int32_t slot = 0; slot < vrn::kFileSlotCount; ++slot) {
    if (vrn::g_file_slots[slot].record != nullptr)
      vrn::CloseFileSlot(slot, vrn::kCloseDiscard, why);
  }
  vrn::g_pending_guard = false;
  vrn::ResetSharedStateForTesting();

  // Tested before the lowest free number, so that a closed standard descriptor is reported by its
  // own number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0)
      Fail("the library closed standard descriptor " + std::to_string(fd));
  }
  // A leaked descriptor takes the lowest free number and raises the result; one closed by mistake
  // lowers it. With a baseline of 5, a leak of 5 gives 6 and a lost 3 gives 3.
  const int lowest = LowestFreeDescriptor();
  if (lowest != g_lowest_free_fd) {
    Fail("file descriptors leaked or closed: lowest free is " + std::to_string(lowest) + ", was " +
         std::to_string(g_lowest_free_fd));
  }
}

void CallErrorQuietly(const char* caption) {
  // Taken before the call, since the checks below compare both the shown text and the pointer with
  // it.
  const char* expected = vrn::LastFailure();
  // Flushed before each switch of descriptor 2, so that buffered text goes to the target that was
  // current when it was printed.
  std::fflush(stderr);
  if (g_dev_null >= 0) dup2(g_dev_null, 2);
  char* shown = VrnError(nullptr, caption);
  std::fflush(stderr);
  if (g_saved_stderr >= 0) dup2(g_saved_stderr, 2);
  Check(shown == vrn::g_shared.message_buffer, "VrnError returned another buffer");
  // Finding the terminator within 128 bytes comes first because strcmp below relies on it.
  Check(std::memchr(shown, '\0', 128) != nullptr, "VrnError filled more than 128 bytes");
  if (expected != nullptr) {
    Check(std::strcmp(shown, expected) == 0, "VrnError shows another text than the last failure");
  }
  Check(vrn::LastFailure() == expected, "VrnError changed the last error message");
}

bool WalkFile(const std::string& path, RecordMap* records, std::string* problem) {
  RecordMap ignored;
  // A caller that passes no map still gets the count check, through the local one. The map is
  // cleared first, so records from an earlier walk do not mix in.
  RecordMap* into = records != nullptr ? records : &ignored;
  into->clear();
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(path.c_str(), CollectRecord, into, vrn::CompareBytes);
  if (problem != nullptr) *problem = report.problem;
  // Two records with the same key share one map entry, so a walk counting 3 over 2 distinct keys
  // fails here. A file found unsound is not held to this.
  if (report.ok && static_cast<int64_t>(into->size()) != report.records) {
    Fail("the consistency walk counted another number of records than it visited");
  }
  return report.ok;
}

// The result points into records and stays valid only while that entry exists. With keys b, d and
// f, asking for "d" gives d, d, f, d, b for modes 0, 1, 2, -1, -2; asking for "c" gives none, d,
// d, b, b.
const RecordMap::value_type* ExpectedGet(const RecordMap& records, const std::string* key,
                                         int32_t mode) {
  // Makes the begin and rbegin dereferences below valid.
  if (records.empty()) return nullptr;
  if (key == nullptr) {
    // Without a key, the two backward modes start at the last record and any other mode at the
    // first, mode 0 included.
    return mode == -1 || mode == -2 ? &*records.rbegin() : &*records.begin();
  }
  switch (mode) {
    case 0: {
      auto it = records.find(*key);
      return it == records.end() ? nullptr : &*it;
    }
    case 1: {
      auto it = records.lower_bound(*key);
      return it == records.end() ? nullptr : &*it;
    }
    case 2: {
      auto it = records.upper_bound(*key);
      return it == records.end() ? nullptr : &*it;
    }
    // upper_bound is the first key above the wanted one, so the entry before it is the greatest
    // key not above it. If that is already begin, no such record exists, and std::prev must not be
    // applied.
    case -1: {
      auto it = records.upper_bound(*key);
      return it == records.begin() ? nullptr : &*std::prev(it);
    }
    case -2: {
      auto it = records.lower_bound(*key);
      return it == records.begin() ? nullptr : &*std::prev(it);
    }
    default:
      return nullptr;
  }
}

bool ViewIs(const RecordView* view, const std::string& key, const std::string& data) {
  if (view == nullptr) return false;
  // Lengths are compared first, so memcmp never reads past the shorter side.
  if (view->key.length != static_cast<int16_t>(key.size()) ||
      view->data.length != static_cast<int16_t>(data.size())) {
    return false;
  }
  // Empty fields skip memcmp, so the view's pointer is not used for a field of length 0.
  return (key.empty() || std::memcmp(view->key.bytes, key.data(), key.size()) == 0) &&
         (data.empty() || std::memcmp(view->data.bytes, data.data(), data.size()) == 0);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t got;
  // fread returns 0 at the end and also on an error, so a read that breaks off yields the bytes
  // gathered so far.
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

bool WriteFileBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Size 0 skips fwrite, so data may then be null and the result is an empty file.
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace fuzz_support
