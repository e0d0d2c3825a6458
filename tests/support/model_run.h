// Differential test: the library and a reference model run one long random
// sequence of operations and must agree on every result, message, delivered
// record and position. The model keeps, per database file, the committed and
// the current records (ordered maps of key bytes to data) and where Next and
// Prev continue from, in terms of keys. It predicts where every store and
// delete leaves the cursor outright, whatever the pages split or free. The
// one outcome that depends on how records lie in pages (where a walk off the
// beginning stops) is read from the library's search path and must be one of
// the outcomes the model allows; the path must match everything else.
//
// Now and then a store or delete meets an injected failure (a read, write or
// allocation that fails once). The model keeps its records: the library must
// either go on as if the call had not been made, or refuse every later store,
// delete and retrieval on that database with the failure's text and refuse to
// commit it.
//
// Every commit is followed by the consistency walk of the file and a digest of
// its records against the model. The seed is printed; VRN_MODEL_SEED and
// VRN_MODEL_OPERATIONS replay one run, VRN_MODEL_TRACE lists its operations.
//
// Both libraries run it: this header is included by one test file of each.
// The collating library's model orders keys by the collation of their expanded
// form; its keys are made of letters and digits only (with case and accent
// variants that collate equal), since keys that differ only in their
// separators are not ordered transitively.
#ifndef TESTS_SUPPORT_MODEL_RUN_H_
#define TESTS_SUPPORT_MODEL_RUN_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "tests/support/index_calls.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"
#include "tests/support/record_helpers.h"

namespace model_run {

#if defined(VRN_FLAVOR_WEX)
// Collation order of keys made of letters and digits: the weights of the
// expanded keys compared from the front (a NUL weighs 0), the shorter first.
inline int16_t ModelWeight(uint8_t b) {
  static const char kBase[] =
      "aaaaaaaceeeeiiiidnooooo\xD7ouuuuypsaaaaaaaceeeeiiiidnooooo\xF7ouuuuypy";
  if (b >= 'A' && b <= 'Z') return static_cast<int16_t>(b + 32);
  if (b >= 0xC0) return static_cast<int16_t>(static_cast<int8_t>(kBase[b - 0xC0]));
  return b;
}
inline std::string Expanded(const std::string& key) {
  if (key.size() >= 512) return key;
  size_t accents = 0;
  for (char c : key) accents += static_cast<uint8_t>(c) >= 0xC0 ? 1 : 0;
  return key + std::string(std::min(accents, 512 - key.size()), '\0');
}
struct KeyOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::string x = Expanded(a);
    const std::string y = Expanded(b);
    for (size_t n = 0; n < x.size() && n < y.size(); ++n) {
      const int16_t c = ModelWeight(static_cast<uint8_t>(x[n]));
      const int16_t d = ModelWeight(static_cast<uint8_t>(y[n]));
      if (c != d) return c < d;
    }
    return x.size() < y.size();
  }
};
inline constexpr bool kCollating = true;
#else
using KeyOrder = std::less<std::string>;
inline constexpr bool kCollating = false;
#endif

using Records = std::map<std::string, std::string, KeyOrder>;
using OptionalKey = std::optional<std::string>;

constexpr int32_t kModelFiles = 12;
constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kReadOnly = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;

// Where a walk continues from: on a record, in the gap after a record (none:
// before the first record, where the sentinel stands), or nowhere (the path
// was written out; Next starts at the first record, Prev at the last). The
// library may also stand before a record (a delete that ended its page left
// the walk there), which is the gap after the record before it.
struct Place {
  enum Kind { kOnRecord, kAfter, kNowhere, kBroken, kBefore } kind = kAfter;
  OptionalKey key;
  bool operator==(const Place&) const = default;
};

Place OnRecord(const std::string& key) { return Place{Place::kOnRecord, key}; }
Place After(const OptionalKey& key) { return Place{Place::kAfter, key}; }
Place Nowhere() { return Place{Place::kNowhere, std::nullopt}; }

std::string Printable(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > 24) out += "...(" + std::to_string(bytes.size()) + ")";
  return "\"" + out + "\"";
}

std::string Describe(const Place& place) {
  switch (place.kind) {
    case Place::kOnRecord:
      return "on " + Printable(*place.key);
    case Place::kAfter:
      return place.key ? "after " + Printable(*place.key) : "before the first record";
    case Place::kNowhere:
      return "nowhere";
    case Place::kBroken:
      return "a cursor that is not on an entry of its page";
    case Place::kBefore:
      return "before " + Printable(*place.key);
  }
  return "?";
}

std::string DescribeMessage(const char* message) { return message ? message : "(none)"; }

// A stored key as delivered: the collating library drops the NUL bytes that
// the expansion appended (host keys of the model hold none).
inline std::string Delivered(std::string stored) {
  if (kCollating) {
    while (!stored.empty() && stored.back() == '\0') stored.pop_back();
  }
  return stored;
}

// The key of a leaf entry as retrieval delivers it: stored in the entry, or
// for a page's first entry the separator above it; none for the sentinel.
OptionalKey KeyOfEntry(vrn::PathNode* node, const uint8_t* entry) {
  if (static_cast<int16_t>(vrn::LoadLe16(entry + 2)) == vrn::kSentinelKeyLength) {
    return std::nullopt;
  }
  if (entry != node->page->image) {
    return Delivered(std::string(reinterpret_cast<const char*>(entry + 4),
                                 static_cast<int16_t>(vrn::LoadLe16(entry + 2))));
  }
  vrn::PathNode* up = node;
  do {
    up = up->parent;
    if (up == nullptr || up->page == nullptr) return std::string("<no separator>");
  } while (up->entry_offset == 0);
  const uint8_t* separator = vrn::CursorEntry(up);
  return Delivered(
      std::string(reinterpret_cast<const char*>(separator + 2), vrn::EntryLength(separator) - 6));
}

// The library's position of database `number`, in the model's terms.
Place PlaceOf(int32_t number) {
  vrn::PathNode* node = vrn::g_databases[number].current_position;
  if (node == nullptr || node->page == nullptr) return Nowhere();
  uint8_t* page = node->page->image;
  uint8_t* before = nullptr;
  uint8_t* e = page;
  while (e - page < node->entry_offset && vrn::EntryLength(e) > 0) {
    before = e;
    e = vrn::NextEntry(e);
  }
  if (e - page != node->entry_offset) return Place{Place::kBroken, std::nullopt};
  if (vrn::EntryLength(e) == 0) {
    if (before == nullptr) return Place{Place::kBroken, std::nullopt};
    return After(KeyOfEntry(node, before));
  }
  const OptionalKey key = KeyOfEntry(node, e);
  if (key && vrn::g_databases[number].before_cursor_record != 0) {
    return Place{Place::kBefore, key};
  }
  return key ? OnRecord(*key) : After(std::nullopt);
}

struct ModelFile {
  std::string path;
  bool exists = false;
  bool open = false;
  int32_t number = -1;  // the library's database number while open
  int32_t mode = 0;
  Records committed;
  Records current;
  Place place;
  bool filter_rejects = false;   // the filter is on and no record passes
  const char* failed = nullptr;  // the text the failed update cycle refuses with
};

OptionalKey LastKey(const Records& r) {
  if (r.empty()) return std::nullopt;
  return r.rbegin()->first;
}

// Adds a record of the file to a digest with its key as delivered.
inline void VisitDelivered(void* context, const uint8_t* key, int16_t key_length,
                           const uint8_t* data, int16_t data_length) {
  const std::string k =
      Delivered(std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length)));
  static_cast<testing_support::RecordDigest*>(context)->AddRecord(k.data(), k.size(), data,
                                                                  static_cast<size_t>(data_length));
}

class ModelRun {
 public:
  ModelRun(uint64_t seed, const testing_support::TempDir& dir) : seed_(seed), rng_(seed) {
    for (int32_t i = 0; i < kModelFiles; ++i) {
      files_[i].path = dir.File("model" + std::to_string(i) + ".db");
    }
  }

  // Runs `operations` operations; false at the first divergence (reported).
  bool Run(int64_t operations) {
    for (int32_t i = 0; i < 3; ++i) {
      if (!Open(files_[i])) return false;
    }
    for (operation_ = 0; operation_ < operations; ++operation_) {
      if (!Step()) return false;
      if (trace_) std::printf("%lld: %s\n", static_cast<long long>(operation_), doing_.c_str());
    }
    // Leave every file committed and checked.
    for (ModelFile& f : files_) {
      if (f.open && !Close(f, true)) return false;
    }
    return true;
  }

  int64_t records_stored() const { return stores_; }
  int64_t failures_injected() const { return failures_; }
  int64_t cycles_failed() const { return cycles_failed_; }
  int64_t records_deleted() const { return deletes_; }
  int64_t delete_layouts_read() const { return layouts_read_; }
  int64_t deletes_ending_page() const { return deletes_ending_page_; }
  int64_t commits() const { return commits_; }
  int32_t most_open() const { return most_open_; }

 private:
  uint32_t Uniform(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent_times_ten) { return Uniform(1000) < percent_times_ten; }

  bool Diverged(const std::string& what) {
    ADD_FAILURE() << "seed " << seed_ << ", operation " << operation_ << " (" << doing_
                  << "): " << what;
    return false;
  }

  std::string RandomKey() {
#if defined(VRN_FLAVOR_WEX)
    // Letters and digits only, with case and accent variants and with bytes
    // that expand.
    static const char* const kPrefixes[] = {"",  "a",    "ab",    "Ab",    "abc",
                                            "b", "\xe4", "B\xc4", "m\xfc", "zz"};
    static const char kAlphabet[] = {'a', 'B', '\xe4', 'm', '7', '\xdf'};
    constexpr uint32_t kLongest = 1000;
#else
    static const char* const kPrefixes[] = {"",  "a",  "ab",  "abc", "abd",
                                            "b", "ba", "bab", "m",   "zz"};
    static const char kAlphabet[] = {'a', 'b', 'c', 'm', '\0', '\xff'};
    constexpr uint32_t kLongest = 3054;
#endif
    std::string key = kPrefixes[Uniform(10)];
    const uint32_t r = Uniform(1000);
    uint32_t extra;
    if (r < 750) {
      extra = Uniform(5);
    } else if (r < 930) {
      extra = 5 + Uniform(60);
    } else if (r < 985) {
      extra = 65 + Uniform(900);
    } else {
      extra = 965 + Uniform(kLongest - 965 + 1);
    }
    // Long keys share long runs, so they meet as separators and compare deep.
    const char run = kAlphabet[Uniform(3)];
    for (uint32_t i = 0; i < extra; ++i) {
      key += (i < 4 || Uniform(16) == 0) ? kAlphabet[Uniform(6)] : run;
    }
    if (key.size() > kLongest) key.resize(kLongest);
    return key;
  }

  std::string RandomData() {
    const uint32_t r = Uniform(1000);
    uint32_t length;
    if (r < 600) {
      length = Uniform(41);
    } else if (r < 900) {
      length = 41 + Uniform(360);
    } else if (r < 990) {
      length = 401 + Uniform(2000);
    } else {
      length = 2401 + Uniform(3062 - 2401 + 1);
    }
    std::string data(length, static_cast<char>('A' + Uniform(26)));
    for (uint32_t i = 0; i < length; i += 1 + Uniform(64)) data[i] = static_cast<char>(rng_());
    // Data with NUL bytes could pass for an attributed record in the
    // collating library.
    if (kCollating) std::replace(data.begin(), data.end(), '\0', '\x01');
    return data;
  }

  // A key that is stored in `f` when there is any (most of the time), else any key.
  std::string PresentOrNearKey(const ModelFile& f) {
    std::string key = RandomKey();
    if (f.current.empty() || Uniform(4) == 0) return key;
    auto it = f.current.lower_bound(key);
    if (it == f.current.end()) it = std::prev(it);
    return it->first;
  }

  ModelFile* FileOfNumber(int32_t number) {
    for (ModelFile& f : files_) {
      if (f.open && f.number == number) return &f;
    }
    return nullptr;
  }

  ModelFile* RandomOpenFile() {
    // Stay with the last file most of the time, so walks follow stores.
    if (last_ != nullptr && last_->open && Uniform(4) != 0) return last_;
    std::vector<ModelFile*> open;
    for (ModelFile& f : files_) {
      if (f.open) open.push_back(&f);
    }
    if (open.empty()) return nullptr;
    last_ = open[Uniform(static_cast<uint32_t>(open.size()))];
    return last_;
  }

  // The memory bound of Get, Store and Delete: another database becoming the
  // active one while more than 8 are open writes out the active one's path.
  void MakeActive(const ModelFile& f) {
    if (f.number != active_ && open_count_ > 8 && active_ != -1) {
      FileOfNumber(active_)->place = Nowhere();
    }
    active_ = f.number;
  }

  bool ExpectMessage(const char* expected) {
    if (vrn::LastFailure() != expected) {
      return Diverged("last error " + DescribeMessage(vrn::LastFailure()) + ", model " +
                      DescribeMessage(expected));
    }
    return true;
  }

  // Arms one failing read, write or allocation among the next few calls.
  void ArmOneFailure() {
    static const platform::FaultKind kKinds[] = {platform::kFaultRead, platform::kFaultWrite,
                                                 platform::kFaultAlloc};
    // Writes and allocations are few in one call: the first one fails.
    const platform::FaultKind kind = kKinds[Uniform(3)];
    platform::FaultPlan plan;
    plan.fail_at[kind] = kind == platform::kFaultRead ? 1 + Uniform(4) : 1;
    platform::ArmFaults(plan);
    injecting_ = true;
  }

  // A store or delete that reported the injected failure. The model keeps its
  // records; the cursor is wherever the failed call left it.
  bool AfterInjectedFailure(ModelFile& f) {
    const char* text = vrn::LastFailure();
    if (text != nullptr && text != vrn::kOpenFileError && text != vrn::kMemoryAllocationError) {
      return Diverged("the injected failure gave " + DescribeMessage(text));
    }
    ++failures_;
    MakeActive(f);
    last_error_ = text;
    const char* broke = vrn::g_databases[f.number].cycle_failure;
    if (broke != nullptr) {
      if (broke != text) return Diverged("the failed cycle keeps another text");
      f.failed = broke;
      ++cycles_failed_;
    }
    const Place got = Normalized(PlaceOf(f.number), f.current);
    if (got.kind == Place::kBroken) return Diverged("a failed call left a broken cursor");
    f.place = got;
    return true;
  }

  // A call refused by the failed cycle: nothing changes but the message.
  bool ExpectRefusal(ModelFile& f, bool refused, bool keeps_message) {
    if (!refused) return Diverged("a call went ahead on a failed update cycle");
    if (!keeps_message) last_error_ = f.failed;
    return ExpectMessage(last_error_) && ExpectPlace(f);
  }

  bool ExpectRecord(const RecordView* view, const std::string& key, const std::string& data,
                    std::optional<int16_t> match_state) {
    if (view == nullptr) {
      return Diverged("no record (" + DescribeMessage(vrn::LastFailure()) + "), model " +
                      Printable(key));
    }
    const std::string got_key = testing_support::KeyOfView(view);
    const std::string got_data = testing_support::DataOfView(view);
    if (got_key != key) return Diverged("key " + Printable(got_key) + ", model " + Printable(key));
    if (got_data != data) return Diverged("data of " + Printable(key) + " differ");
    // In the collating library a given key measures the match instead.
    const bool measured = kCollating && key_given_ && match_state && *match_state != 0;
    if (match_state && !measured && view->match_state != *match_state) {
      return Diverged("match state " + std::to_string(view->match_state) + ", model " +
                      std::to_string(*match_state));
    }
    if (view->record_date != 0 || view->record_author != nullptr) {
      return Diverged("attributes delivered");
    }
    last_error_ = nullptr;
    return ExpectMessage(nullptr);
  }

  bool ExpectNone(const RecordView* view, const char* message) {
    if (view != nullptr) {
      return Diverged("record " + Printable(testing_support::KeyOfView(view)) +
                      ", model none with " + DescribeMessage(message));
    }
    if (message != nullptr) last_error_ = message;
    return ExpectMessage(last_error_);
  }

  // The library's position must be the model's.
  // The library's place in the model's terms: before a record is after the
  // record before it.
  static Place Normalized(const Place& place, const Records& r) {
    if (place.kind != Place::kBefore) return place;
    const auto it = r.lower_bound(*place.key);
    if (it == r.end() || KeyOrder()(*place.key, it->first)) {
      return Place{Place::kBroken, std::nullopt};  // not a record of the model
    }
    return After(it == r.begin() ? std::nullopt : OptionalKey(std::prev(it)->first));
  }

  bool ExpectPlace(ModelFile& f) {
    const Place got = Normalized(PlaceOf(f.number), f.current);
    if (!(got == f.place)) {
      return Diverged("position " + Describe(got) + ", model " + Describe(f.place));
    }
    return true;
  }

  // The library's position must be one of `allowed`; the model takes it.
  bool AdoptPlace(ModelFile& f, const std::vector<Place>& allowed) {
    const Place got = Normalized(PlaceOf(f.number), f.current);
    bool found = false;
    for (const Place& p : allowed) found = found || got == p;
    if (found) {
      f.place = got;
      return true;
    }
    std::string list;
    for (const Place& p : allowed) list += " [" + Describe(p) + "]";
    return Diverged("position " + Describe(got) + ", model allows" + list);
  }

  // Where positioning with a key (or none) and a mode puts the cursor.
  static Place PositionedPlace(const Records& r, const std::string* key, int32_t mode) {
    if (key == nullptr) {
      if (mode == -1 || mode == -2) return r.empty() ? After(std::nullopt) : OnRecord(*LastKey(r));
      return After(std::nullopt);
    }
    auto it = mode == -2 ? r.lower_bound(*key) : r.upper_bound(*key);
    if (it == r.begin()) return After(std::nullopt);
    return OnRecord(std::prev(it)->first);
  }

  // A walk off the beginning stops on the first record when the sentinel shares
  // its page, else before it.
  static std::vector<Place> StopsAtBeginning(const Records& r, bool started_on_first) {
    if (started_on_first) return {OnRecord(r.begin()->first), After(std::nullopt)};
    return {After(std::nullopt)};
  }

  bool ExpectNextFrom(ModelFile& f, const RecordView* view) {
    const Records& r = f.current;
    Records::const_iterator it;
    if (f.place.kind == Place::kOnRecord) {
      it = r.upper_bound(*f.place.key);
    } else if (f.place.kind == Place::kAfter && f.place.key) {
      it = r.upper_bound(*f.place.key);
    } else {
      it = r.begin();
    }
    if (f.filter_rejects || it == r.end()) {
      f.place = After(LastKey(r));
      return ExpectNone(view, vrn::kRecordNotFound) && ExpectPlace(f);
    }
    f.place = OnRecord(it->first);
    return ExpectRecord(view, it->first, it->second, -1) && ExpectPlace(f);
  }

  bool ExpectPrevFrom(ModelFile& f, const RecordView* view) {
    const Records& r = f.current;
    if (f.place.kind == Place::kNowhere) {
      // Without a position the last record is delivered, filter or not.
      if (r.empty()) {
        f.place = After(std::nullopt);
        return ExpectNone(view, vrn::kRecordNotFound) && ExpectPlace(f);
      }
      f.place = OnRecord(r.rbegin()->first);
      return ExpectRecord(view, r.rbegin()->first, r.rbegin()->second, 1) && ExpectPlace(f);
    }
    Records::const_iterator it;  // the records before the place end here
    if (f.place.kind == Place::kOnRecord) {
      it = r.lower_bound(*f.place.key);
    } else {
      it = f.place.key ? r.upper_bound(*f.place.key) : r.begin();
    }
    if (it == r.begin() || f.filter_rejects) {
      const bool started_on_first =
          !r.empty() && (it != r.begin() ||
                         (f.place.kind == Place::kOnRecord && *f.place.key == r.begin()->first));
      if (!ExpectNone(view, vrn::kRecordNotFound)) return false;
      return AdoptPlace(f, StopsAtBeginning(r, started_on_first));
    }
    --it;
    f.place = OnRecord(it->first);
    return ExpectRecord(view, it->first, it->second, 1) && ExpectPlace(f);
  }

  bool WalkAllowed(const ModelFile& f) const { return open_count_ <= 8 || f.number == active_; }

  bool Next(ModelFile& f) {
    doing_ = "Next";
    const std::string unused = RandomKey();
    const FieldRef key = testing_support::Ref(unused);
    key_given_ = Uniform(2) != 0;
    RecordView* view = VRN_EXPORT_NAME(Next)(f.number, key_given_ ? &key : nullptr);
    if (!WalkAllowed(f)) return ExpectNone(view, nullptr) && ExpectPlace(f);
    if (f.failed) return ExpectRefusal(f, view == nullptr, false);
    return ExpectNextFrom(f, view);
  }

  bool Prev(ModelFile& f) {
    doing_ = "Prev";
    key_given_ = false;
    RecordView* view = VRN_EXPORT_NAME(Prev)(f.number, nullptr);
    if (!WalkAllowed(f)) return ExpectNone(view, nullptr) && ExpectPlace(f);
    if (f.failed) return ExpectRefusal(f, view == nullptr, false);
    return ExpectPrevFrom(f, view);
  }

  bool Get(ModelFile& f) {
    static const int32_t kModes[] = {0, 0, 1, 1, 2, 2, -1, -1, -2, -2, 10, 11, 3, -3};
    int32_t mode = kModes[Uniform(sizeof kModes / sizeof kModes[0])];
    const bool with_key = Uniform(8) != 0;
    const std::string key_bytes = PresentOrNearKey(f);
    const FieldRef key = testing_support::Ref(key_bytes);
    doing_ = "Get mode " + std::to_string(mode) + (with_key ? " " + Printable(key_bytes) : "");
    RecordView* view = VRN_EXPORT_NAME(Get)(f.number, with_key ? &key : nullptr, mode);
    key_given_ = with_key;
    if (kCollating && !with_key) {
      // The collating library has no null-key form: refused, nothing changes.
      return ExpectNone(view, nullptr) && ExpectPlace(f);
    }
    if (f.failed) return ExpectRefusal(f, view == nullptr, false);

    const Records& r = f.current;
    const std::string* k = with_key ? &key_bytes : nullptr;
    if (mode == 10 || mode == 11) mode = 0;
    MakeActive(f);
    if (k == nullptr && (mode == 0 || mode == 1)) mode = 2;
    f.place = PositionedPlace(r, k, mode);

    if (mode < -2 || mode > 2) {
      return ExpectNone(view, vrn::kInvalidLengthOrMode) && ExpectPlace(f);
    }
    const auto exact = k ? r.find(*k) : r.end();
    if (mode == 0) {
      if (exact == r.end()) return ExpectNone(view, vrn::kRecordNotFound) && ExpectPlace(f);
      f.place = OnRecord(exact->first);
      return ExpectRecord(view, exact->first, exact->second, 0) && ExpectPlace(f);
    }
    if (mode == 2 || (mode == 1 && exact == r.end())) return ExpectNextFrom(f, view);
    if (mode == 1) {
      if (f.filter_rejects) return ExpectNextFrom(f, view);
      return ExpectRecord(view, exact->first, exact->second, 0) && ExpectPlace(f);
    }
    // Modes -1 and -2: the positioned record, or the walk back from it.
    if (f.place.kind != Place::kOnRecord) {
      return ExpectNone(view, vrn::kRecordNotFound) && ExpectPlace(f);
    }
    if (f.filter_rejects) return ExpectPrevFrom(f, view);
    const auto it = r.find(*f.place.key);
    std::optional<int16_t> state;
    if (k == nullptr) state = 1;
    if (view != nullptr && mode == -1 && k != nullptr) {
      const bool equal = !r.key_comp()(it->first, *k) && !r.key_comp()(*k, it->first);
      if ((view->match_state == 0) != equal) return Diverged("match state after mode -1");
    }
    return ExpectRecord(view, it->first, it->second, state) && ExpectPlace(f);
  }

  bool Store(ModelFile& f) {
    std::string key_bytes = Uniform(3) == 0 ? PresentOrNearKey(f) : RandomKey();
    std::string data = RandomData();
    bool bad_length = false;
    if (Chance(3)) {
      key_bytes.assign((kCollating ? 1001 : 3055) + Uniform(8), 'q');
      bad_length = true;
    }
    doing_ = "Store " + Printable(key_bytes) + " with " + std::to_string(data.size()) + " bytes";
    const int32_t result = testing_support::StoreRecord(f.number, key_bytes, data);

    if (f.mode == kReadOnly) {
      if (result != -1) return Diverged("store into a read-only database");
      return ExpectMessage(last_error_) && ExpectPlace(f);
    }
    // The collating library refuses an over-long key before anything else.
    if (f.failed) return ExpectRefusal(f, result == -1, kCollating && bad_length);
    if (injecting_ && !bad_length && result == -1) return AfterInjectedFailure(f);
    if (bad_length) {
      if (result != -1) return Diverged("over-long key stored");
      // The collating library refuses such keys before anything else.
      if (!kCollating) {
        MakeActive(f);
        last_error_ = vrn::kInvalidLengthOrMode;
      }
      return ExpectMessage(last_error_) && ExpectPlace(f);
    }
    MakeActive(f);
    auto existing = f.current.find(key_bytes);
    const bool replaced = existing != f.current.end();
    if (result != (replaced ? 0 : 1)) {
      return Diverged("store gave " + std::to_string(result) + " (" +
                      DescribeMessage(vrn::LastFailure()) + ")");
    }
    if (!ExpectMessage(last_error_)) return false;
    ++stores_;

    // The cursor is on the record before the new one (or on the replaced
    // one), whatever the store split or wrote out.
    f.place = replaced ? OnRecord(key_bytes) : PositionedPlace(f.current, &key_bytes, -1);
    // An equal key replaces the record under its own spelling.
    f.current.erase(key_bytes);
    f.current.emplace(key_bytes, data);
    return ExpectPlace(f);
  }

  bool Delete(ModelFile& f) {
    const std::string key_bytes = PresentOrNearKey(f);
    const FieldRef key = testing_support::Ref(key_bytes);
    const bool negative = Chance(3);
    const FieldRef bad_key{key_bytes.data(), -1};
    doing_ = "Delete " + Printable(key_bytes);
    // Whether the record ends its leaf page decides where the walk goes on;
    // the layout is read through a positioning like the delete's own, where
    // that changes nothing the delete would not (no injected failure armed,
    // no path that the memory bound has to write out first).
    std::optional<bool> ends_page;
    if (f.mode != kReadOnly && !f.failed && !negative && !injecting_ &&
        f.current.count(key_bytes) != 0 &&
        (vrn::g_shared.active_database == f.number || vrn::g_shared.open_count <= 8)) {
      ends_page = testing_support::EndsItsPage(f.number, &key);
      ++layouts_read_;
      if (*ends_page) ++deletes_ending_page_;
    }
    const int32_t result = VRN_EXPORT_NAME(Delete)(f.number, negative ? &bad_key : &key);

    if (f.mode == kReadOnly) {
      if (result != -1) return Diverged("delete in a read-only database");
      return ExpectMessage(last_error_) && ExpectPlace(f);
    }
    if (f.failed) return ExpectRefusal(f, result == -1, kCollating && negative);
    if (injecting_ && !negative && result == -1 &&
        (f.current.count(key_bytes) != 0 || vrn::LastFailure() != vrn::kRecordNotFound)) {
      return AfterInjectedFailure(f);
    }
    if (negative) {
      if (result != -1) return Diverged("negative key length accepted");
      if (!kCollating) {
        MakeActive(f);
        last_error_ = vrn::kInvalidLengthOrMode;
      }
      return ExpectMessage(last_error_) && ExpectPlace(f);
    }
    MakeActive(f);
    const auto it = f.current.find(key_bytes);
    if (it == f.current.end()) {
      if (result != -1) return Diverged("deleted a key that is not stored");
      last_error_ = vrn::kRecordNotFound;
      f.place = PositionedPlace(f.current, &key_bytes, -1);
      return ExpectMessage(last_error_) && ExpectPlace(f);
    }
    if (result != 0) {
      return Diverged("delete failed: " + DescribeMessage(vrn::LastFailure()));
    }
    if (!ExpectMessage(last_error_)) return false;
    ++deletes_;
    // A record after the removed one in its page takes its place under the
    // cursor (Next passes over it). When none does, the walk stands on the
    // page's terminator, after the record before the removed one (Next then
    // delivers the record that followed it, from the next page); also when
    // the page was freed.
    const auto next = std::next(it);
    const Place on_follower = next != f.current.end() ? OnRecord(next->first) : Place{};
    const Place after_previous =
        After(it == f.current.begin() ? std::nullopt : OptionalKey(std::prev(it)->first));
    const bool follower_in_page = ends_page.has_value() && !*ends_page && next != f.current.end();
    f.current.erase(it);
    if (!ends_page.has_value()) {
      std::vector<Place> allowed = {after_previous};
      if (next != f.current.end()) allowed.push_back(on_follower);
      return AdoptPlace(f, allowed);
    }
    f.place = follower_in_page ? on_follower : after_previous;
    return ExpectPlace(f);
  }

  bool Refusals() {
    // Numbers that are not open and keys without bytes change nothing.
    doing_ = "refused calls";
    int32_t closed = -1;
    for (int32_t n = 0; n < vrn::kDatabaseCount; ++n) {
      if (!vrn::IsOpenDatabase(n)) closed = n;
    }
    const FieldRef no_bytes{nullptr, 3};
    const int32_t numbers[] = {-1, 16, closed};
    for (int32_t n : numbers) {
      if (VRN_EXPORT_NAME(Get)(n, nullptr, 0) != nullptr || VRN_EXPORT_NAME(Next)(n, nullptr) ||
          VRN_EXPORT_NAME(Prev)(n, nullptr) || VRN_EXPORT_NAME(Delete)(n, &no_bytes) != -1) {
        return Diverged("a call on a number that is not open succeeded");
      }
    }
    ModelFile* f = RandomOpenFile();
    if (VRN_EXPORT_NAME(Get)(f->number, &no_bytes, 0) != nullptr ||
        VRN_EXPORT_NAME(Delete)(f->number, &no_bytes) != -1 ||
        VRN_EXPORT_NAME(Delete)(f->number, nullptr) != -1) {
      return Diverged("a key without bytes was used");
    }
    return ExpectMessage(last_error_) && ExpectPlace(*f);
  }

  bool ToggleFilter(ModelFile& f) {
    doing_ = "filter";
    if (f.filter_rejects) {
      if (VRN_EXPORT_NAME(SetFilter)(f.number, 0) != 0) return Diverged("filter not switched off");
      vrn::g_databases[f.number].accept_without_data = 1;
      f.filter_rejects = false;
    } else {
      vrn::g_databases[f.number].accept_without_data = 0;
      if (VRN_EXPORT_NAME(SetFilter)(f.number, 1) != 1) return Diverged("filter not switched on");
      f.filter_rejects = true;
    }
    return true;
  }

  bool Open(ModelFile& f) {
    int32_t mode = kCreate;
    if (f.exists) mode = Uniform(5) == 0 ? kReadOnly : kUpdate;
    doing_ = "open " + f.path + " mode " + std::to_string(mode);
    if (open_count_ == 8) {
      for (ModelFile& other : files_) {
        if (other.open) other.place = Nowhere();
      }
      active_ = -1;
    } else if (open_count_ > 8 && active_ != -1) {
      FileOfNumber(active_)->place = Nowhere();
      active_ = -1;
    }
    const int32_t number = testing_support::OpenDatabase(f.path, mode);
    if (number < 0) return Diverged("open failed: " + DescribeMessage(vrn::LastFailure()));
    f.open = true;
    f.number = number;
    f.mode = mode;
    f.current = f.committed;
    f.place = After(std::nullopt);
    f.filter_rejects = false;
    active_ = number;
    ++open_count_;
    if (open_count_ > most_open_) most_open_ = open_count_;
    last_error_ = vrn::LastFailure();
    return ExpectPlace(f);
  }

  bool Close(ModelFile& f, bool commit) {
    doing_ = std::string(commit ? "commit " : "discard ") + f.path;
    const int32_t result =
        VRN_EXPORT_NAME(Close)(f.number, commit ? VRNWEX_CLOSE_COMMIT : VRNWEX_CLOSE_DISCARD);
    if (f.failed) {
      // A failed cycle is discarded whichever way it is closed; only the
      // commit reports it.
      if (result != (commit ? -1 : 0))
        return Diverged("a failed cycle closed with " + std::to_string(result));
      if (commit) last_error_ = f.failed;
      if (!ExpectMessage(last_error_)) return false;
      f.failed = nullptr;
      commit = false;
    } else if (result != 0) {
      return Diverged("close failed: " + DescribeMessage(vrn::LastFailure()));
    }
    if (active_ == f.number) active_ = -1;
    --open_count_;
    f.open = false;
    last_error_ = vrn::LastFailure();
    if (!commit) {
      // The failed cycle's file is left at its last commit.
      if (f.mode == kCreate) {
        f.exists = false;
        f.committed.clear();
      }
      f.current = f.committed;
      return true;
    }
    if (f.mode != kReadOnly) {
      f.committed = f.current;
      f.exists = true;
      ++commits_;
    }
    testing_support::RecordDigest file_digest;
    const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
        f.path.c_str(), &VisitDelivered, &file_digest, testing_support::LibraryOrder());
    if (!report.ok) return Diverged("consistency walk: " + report.problem);
    testing_support::RecordDigest model_digest;
    for (const auto& [key, data] : f.committed) {
      model_digest.AddRecord(key.data(), key.size(), data.data(), data.size());
    }
    if (file_digest.records != model_digest.records || file_digest.hash != model_digest.hash) {
      return Diverged("committed file holds " + std::to_string(file_digest.records) +
                      " records, model " + std::to_string(model_digest.records));
    }
    return true;
  }

  // The other open databases keep their positions (or lost them to the
  // memory bound as the model says).
  bool CheckAllPlaces() {
    for (ModelFile& f : files_) {
      if (f.open && !ExpectPlace(f)) return false;
    }
    return true;
  }

  bool Step() {
    ModelFile* f = RandomOpenFile();
    const uint32_t r = Uniform(1000);
    bool ok = true;
    if (f == nullptr || (r < 15 && open_count_ < kModelFiles)) {
      std::vector<ModelFile*> closed;
      for (ModelFile& c : files_) {
        if (!c.open) closed.push_back(&c);
      }
      ok = Open(*closed[Uniform(static_cast<uint32_t>(closed.size()))]);
    } else if (r < 30) {
      if (open_count_ > 1) ok = Close(*f, Uniform(10) < 7);
    } else if (r < 40) {
      ok = Close(*f, true) && Open(*f);
    } else if (r < 45) {
      ok = Close(*f, false) && Open(*f);
    } else if (r < 60) {
      ok = ToggleFilter(*f);
    } else if (r < 63) {
      ok = Refusals();
    } else if (r < 200) {
      // Walks of random length and direction.
      const uint32_t steps = 1 + Uniform(20);
      const bool forward = Uniform(2) == 0;
      for (uint32_t i = 0; ok && i < steps; ++i) {
        ok = (Uniform(8) == 0) != forward ? Next(*f) : Prev(*f);
      }
    } else if (r < 400) {
      ok = Get(*f);
    } else {
      // Stores and deletes, balanced so databases grow to a few thousand
      // records and shrink again.
      const uint32_t size = static_cast<uint32_t>(f->current.size());
      const uint32_t delete_share = std::min<uint32_t>(90, 25 + size / 60);
      // The memory bound's flushes of other databases are left out of the
      // injection, so the model need not follow which database they hit.
      const bool inject = open_count_ <= 8 && f->mode != kReadOnly && !f->failed && Chance(4);
      if (inject) {
        // A failure that records no text leaves the message as it was, which
        // could pass for a "Record not found" of the call itself.
        vrn::ClearFailure();
        last_error_ = nullptr;
        ArmOneFailure();
      }
      ok = Uniform(100) < delete_share ? Delete(*f) : Store(*f);
      if (inject) platform::DisarmFaults();
      injecting_ = false;
    }
    return ok && CheckAllPlaces();
  }

  uint64_t seed_;
  std::mt19937_64 rng_;
  ModelFile files_[kModelFiles];
  ModelFile* last_ = nullptr;
  int32_t active_ = -1;
  int32_t open_count_ = 0;
  int32_t most_open_ = 0;
  const char* last_error_ = nullptr;
  bool key_given_ = false;  // the current call passed a key
  bool injecting_ = false;  // a failure is armed for the current call
  int64_t failures_ = 0;
  int64_t cycles_failed_ = 0;
  int64_t operation_ = 0;
  std::string doing_;
  bool trace_ = std::getenv("VRN_MODEL_TRACE") != nullptr;
  int64_t stores_ = 0;
  int64_t deletes_ = 0;
  int64_t layouts_read_ = 0;         // deletes whose place the model predicted from the page
  int64_t deletes_ending_page_ = 0;  // ... of which the record ended its page
  int64_t commits_ = 0;
};

}  // namespace model_run

#endif  // TESTS_SUPPORT_MODEL_RUN_H_
