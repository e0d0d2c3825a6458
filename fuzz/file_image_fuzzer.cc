// Fuzz target: the input is the image of a database file (up to 16 pages of
// 3072 bytes; longer inputs are cut, a trailing partial page is kept so that
// short reads are met too). The image is opened read-only and then for update;
// each time every Get mode runs with a few keys and without one, and the walks
// step forward and backward a bounded number of times; the update pass stores
// one record, deletes one and commits, and a successful commit is followed by
// the consistency walk of the file it left.
//
// Every result must be a clean failure (-1 or null, with the last error
// message null or one of the six texts) or a sane success. When the consistency
// walk accepts the input image, the library must also agree with it: every Get
// and every step delivers what the walk's records say, the read-only pass
// leaves the file byte for byte as it was, and the commit leaves a file that
// passes the walk with exactly the records expected.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "fuzz/fuzz_support.h"
#include "index/node_page.h"
#include "pagestore/page.h"
#include "pagestore/shadow.h"

namespace {

using fuzz_support::Check;
using fuzz_support::RecordMap;

constexpr size_t kMaxPages = 16;
constexpr int kWalkSteps = 200;
constexpr int32_t kModes[] = {-3, -2, -1, 0, 1, 2, 3, 10, 11};

// What the consistency walk says about the input image.
struct Expectation {
  bool sound = false;  // the walk accepted the image; results are checked against records
  // Page 1 is the current header with generation 0: it stays current whatever
  // a commit writes to page 0, so a commit must be refused.
  bool commit_refused = false;
  RecordMap records;
};

// Keys to look up: none, a few fixed ones, keys of the image's records and
// their neighbours, and a few bytes of the image itself.
std::vector<std::optional<std::string>> ProbeKeys(const RecordMap& records, const uint8_t* data,
                                                  size_t size) {
  std::vector<std::optional<std::string>> keys = {std::nullopt, std::string(), std::string("a"),
                                                  std::string("\xff\xff\xff")};
  if (!records.empty()) {
    auto middle = records.begin();
    std::advance(middle, records.size() / 2);
    keys.push_back(records.begin()->first);
    keys.push_back(records.rbegin()->first);
    keys.push_back(middle->first);
    keys.push_back(middle->first + '\0');
    std::string before = middle->first;
    if (!before.empty()) {
      before.back() = static_cast<char>(static_cast<uint8_t>(before.back()) - 1);
      keys.push_back(before);
    }
  }
  if (size >= 16) {
    const size_t at = (size / 2) & ~size_t{7};
    const size_t length = data[at] % 9;
    if (at + length <= size)
      keys.push_back(std::string(reinterpret_cast<const char*>(data + at), length));
  }
  return keys;
}

// One Get, checked; with `expect.sound` against the records.
void CheckedGet(int32_t db, const std::optional<std::string>& key, int32_t mode,
                const Expectation& expect) {
  FieldRef ref{};
  if (key) ref = FieldRef{key->data(), static_cast<int16_t>(key->size())};
  const RecordView* view = VrnGet(db, key ? &ref : nullptr, mode);
  fuzz_support::CheckRecordView(view, db);
  if (!expect.sound) return;
  const int32_t m = mode == 10 || mode == 11 ? 0 : mode;
  if (m < -2 || m > 2) {
    Check(view == nullptr && vrn::LastFailure() == vrn::kInvalidLengthOrMode,
          "a bad Get mode was not refused with the length-or-mode text");
    return;
  }
  const std::string* k = key ? &*key : nullptr;
  const RecordMap::value_type* wanted = fuzz_support::ExpectedGet(expect.records, k, m);
  if (wanted == nullptr) {
    Check(view == nullptr && vrn::LastFailure() == vrn::kRecordNotFound,
          "a Get delivered a record where none is expected");
  } else {
    Check(fuzz_support::ViewIs(view, wanted->first, wanted->second),
          "a Get did not deliver the expected record");
  }
}

void RunGets(int32_t db, const std::vector<std::optional<std::string>>& keys,
             const Expectation& expect) {
  for (const auto& key : keys) {
    for (int32_t mode : kModes) CheckedGet(db, key, mode, expect);
  }
}

// One step's result against the records in order: index `at` (or none when it
// is outside them).
void CheckStep(const RecordView* view, int32_t db, const Expectation& expect,
               const std::vector<const RecordMap::value_type*>& order, int64_t at,
               const char* what) {
  fuzz_support::CheckRecordView(view, db);
  if (!expect.sound) return;
  if (at < 0 || at >= static_cast<int64_t>(order.size())) {
    if (view != nullptr || vrn::LastFailure() != vrn::kRecordNotFound) {
      fuzz_support::Fail(std::string(what) + ": a record beyond the ends");
    }
    return;
  }
  if (!fuzz_support::ViewIs(view, order[at]->first, order[at]->second)) {
    fuzz_support::Fail(std::string(what) + ": not the expected record");
  }
}

// From the first record forward, then back; and from the last record back.
void RunWalks(int32_t db, const Expectation& expect) {
  std::vector<const RecordMap::value_type*> order;
  for (const auto& record : expect.records) order.push_back(&record);
  const auto n = static_cast<int64_t>(order.size());

  int64_t at = 0;
  CheckStep(VrnGet(db, nullptr, 2), db, expect, order, at, "first record");
  for (int step = 0; step < kWalkSteps && at < n; ++step) {
    ++at;
    CheckStep(VrnNext(db, nullptr), db, expect, order, at, "forward walk");
  }
  // From the end the first backward step delivers the last record.
  if (at > n) at = n;
  for (int step = 0; step < kWalkSteps && at > 0; ++step) {
    --at;
    CheckStep(VrnPrev(db, nullptr), db, expect, order, at, "backward walk");
  }

  at = n - 1;
  CheckStep(VrnGet(db, nullptr, -1), db, expect, order, at, "last record");
  for (int step = 0; step < kWalkSteps && at >= 0; ++step) {
    --at;
    CheckStep(VrnPrev(db, nullptr), db, expect, order, at, "backward walk from the end");
  }
}

// A record to store: a key next to a stored one (or a fixed key), with data
// whose size depends on the image, so that some stores split pages.
void StoreOne(int32_t db, const uint8_t* data, size_t size, Expectation& expect) {
  std::string key = "fuzz-store";
  if (!expect.records.empty()) {
    auto middle = expect.records.begin();
    std::advance(middle, expect.records.size() / 2);
    key = middle->first.substr(0, vrn::kMaxSeparator - 1) + '\x01';
  }
  static const size_t kDataSizes[] = {40, 1500, 3000};
  std::string value(kDataSizes[size % 3], 'd');
  for (size_t i = 0; i < value.size() && i < size; ++i) value[i] = static_cast<char>(data[i]);

  const FieldRef key_ref{key.data(), static_cast<int16_t>(key.size())};
  const FieldRef data_ref{value.data(), static_cast<int16_t>(value.size())};
  const int32_t result = VrnStore(db, &key_ref, &data_ref, nullptr, 0);
  fuzz_support::CheckLastFailure();
  Check(result >= -1 && result <= 1, "VrnStore returned neither -1, 0 nor 1");
  if (!expect.sound) return;
  Check(result == (expect.records.count(key) ? 0 : 1), "VrnStore on a sound image failed");
  expect.records[key] = value;
  CheckedGet(db, key, 0, expect);
}

// Deletes a stored record (or a key that may not be there).
void DeleteOne(int32_t db, Expectation& expect) {
  std::string key = "a";
  if (expect.records.size() >= 2) {
    auto it = expect.records.begin();
    std::advance(it, expect.records.size() / 3);
    key = it->first;
  }
  const FieldRef key_ref{key.data(), static_cast<int16_t>(key.size())};
  const int32_t result = VrnDelete(db, &key_ref);
  fuzz_support::CheckLastFailure();
  Check(result == 0 || result == -1, "VrnDelete returned neither 0 nor -1");
  if (!expect.sound) return;
  const bool present = expect.records.erase(key) > 0;
  Check(result == (present ? 0 : -1), "VrnDelete on a sound image gave the wrong result");
  if (!present) {
    Check(vrn::LastFailure() == vrn::kRecordNotFound, "VrnDelete of a missing key: wrong text");
  }
  CheckedGet(db, key, 0, expect);
}

void CheckNames(int32_t db, const std::string& path) {
  const char* full = VrnFname(db, 0);
  Check(full != nullptr && path == full, "VrnFname does not give the file's full path");
  const char* last = VrnFname(db, 1);
  Check(last != nullptr && std::strcmp(last, "image.db") == 0,
        "VrnFname does not give the file's last component");
}

// The read-only pass: nothing may change, nothing may be written.
void ReadOnlyPass(const std::string& path, const std::vector<std::optional<std::string>>& keys,
                  const Expectation& expect, const std::vector<uint8_t>& image) {
  const int32_t db = VrnOpen(path.c_str(), vrn::kOpenModeReadOnly, 0);
  fuzz_support::CheckLastFailure();
  Check(db >= -1 && db < vrn::kDatabaseCount, "VrnOpen returned an impossible number");
  if (db < 0) return;
  CheckNames(db, path);
  RunGets(db, keys, expect);
  RunWalks(db, expect);

  const char* before = vrn::LastFailure();
  const FieldRef key{"k", 1};
  Check(VrnStore(db, &key, &key, nullptr, 0) == -1, "VrnStore on a read-only database");
  Check(VrnDelete(db, &key) == -1, "VrnDelete on a read-only database");
  Check(vrn::LastFailure() == before, "a read-only refusal recorded a message");

  const int32_t closed = VrnClose(db, vrn::kCloseCommit);
  Check(closed == 0 || closed == -1, "VrnClose returned neither 0 nor -1");
  Check(fuzz_support::ReadFileBytes(path) == image, "the read-only pass changed the file");
}

void UpdatePass(const std::string& path, const uint8_t* data, size_t size,
                const std::vector<std::optional<std::string>>& keys, Expectation& expect) {
  const RecordMap committed = expect.records;
  const int32_t db = VrnOpen(path.c_str(), 0x22, 0);
  fuzz_support::CheckLastFailure();
  Check(db >= -1 && db < vrn::kDatabaseCount, "VrnOpen returned an impossible number");
  if (db < 0) return;
  CheckNames(db, path);
  RunGets(db, keys, expect);
  const int32_t parked = VrnPark(db);
  Check(parked == 0 || parked == -1, "VrnPark returned neither 0 nor -1");
  RunWalks(db, expect);
  StoreOne(db, data, size, expect);
  DeleteOne(db, expect);
  RunWalks(db, expect);

  const int32_t closed = VrnClose(db, vrn::kCloseCommit);
  fuzz_support::CheckLastFailure();
  Check(closed == 0 || closed == -1, "VrnClose returned neither 0 nor -1");
  if (expect.sound && expect.commit_refused) {
    Check(closed == -1 && vrn::LastFailure() == vrn::kVrnFileCorrupted,
          "a commit that could never take effect was not refused");
    RecordMap after;
    Check(fuzz_support::WalkFile(path, &after, nullptr) && after == committed,
          "a refused commit changed the committed state");
    return;
  }
  if (expect.sound) Check(closed == 0, "the commit of changes to a sound image failed");
  if (closed != 0) return;

  // The walk must cope with whatever the commit left; from a sound image the
  // result must be sound and hold exactly the expected records.
  RecordMap after;
  std::string problem;
  const bool sound_after = fuzz_support::WalkFile(path, &after, &problem);
  if (expect.sound) {
    if (!sound_after) fuzz_support::Fail("the commit left an unsound file: " + problem);
    if (after != expect.records) {
      std::string what =
          "the committed file holds other records than expected: " + std::to_string(after.size()) +
          " instead of " + std::to_string(expect.records.size());
      for (const auto& [key, value] : expect.records) {
        const auto it = after.find(key);
        if (it == after.end() || it->second != value) {
          what += "; first difference at a key of " + std::to_string(key.size()) + " bytes (" +
                  (it == after.end() ? "missing" : "other data") + ")";
          break;
        }
      }
      fuzz_support::Fail(what);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::BeginInput();
  if (size > kMaxPages * vrn::kPageSize) size = kMaxPages * vrn::kPageSize;
  const std::string path = fuzz_support::WorkFile("image.db");
  if (!fuzz_support::WriteFileBytes(path, data, size)) fuzz_support::Fail("cannot write image");
  const std::vector<uint8_t> image(data, data + size);

  Expectation expect;
  expect.sound = fuzz_support::WalkFile(path, &expect.records, nullptr);
  if (size >= 2 * vrn::kPageSize) {
    // Generation 0 in page 1 makes page 1 current, whatever page 0 holds.
    expect.commit_refused = vrn::PageWord(data + vrn::kPageSize, vrn::kStampWord) == 0;
  }
  // A damaged image still offers the keys the walk met before the damage.
  const std::vector<std::optional<std::string>> keys = ProbeKeys(expect.records, data, size);

  ReadOnlyPass(path, keys, expect, image);
  fuzz_support::ResetLibrary();
  UpdatePass(path, data, size, keys, expect);
  fuzz_support::ResetLibrary();
  unlink(path.c_str());
  return 0;
}
