// Fuzz target: the input is a sequence of exported calls with their arguments
// (encoding in fuzz/api_calls_format.h), bad ones included: database numbers
// out of range or closed, null FieldRef pointers, null byte pointers with a
// length, negative and oversized lengths, odd names and modes. The calls run on
// up to 18 database files in the process's work directory.
//
// After every call: the result is a failure value or a sane one, the last error
// message is null or one of the six texts, refusals of unusable arguments
// record nothing, the active database is -1 or open, and the open count matches
// the open slots. Every successful commit is followed by the consistency walk
// of the file. File 0 is also followed by an ordered-map model (its committed
// records and those of the open update cycle): stores, deletes, every Get mode
// and every delivered record are checked against it while the model can tell
// (a random open mode on file 0 may empty or delete it; the model then rests
// until file 0 is created again).
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "filter/record_filter.h"
#include "fuzz/api_calls_format.h"
#include "fuzz/fuzz_support.h"
#include "index/node_page.h"
#include "pagestore/shadow.h"

namespace {

using fuzz_support::Check;
using fuzz_support::Fail;
using fuzz_support::RecordMap;
using namespace api_calls;

constexpr int kMaxCalls = 3000;
constexpr int kMaxStoreMany = 64;

// VRN_FUZZ_TRACE=1 prints every call and its result to standard error, for
// reading what a kept input does.
const bool g_trace = std::getenv("VRN_FUZZ_TRACE") != nullptr;

std::string Describe(const FieldRef* f) {
  if (f == nullptr) return "null";
  std::string text =
      "{" + std::string(f->bytes ? "bytes" : "nullptr") + ", " + std::to_string(f->length);
  if (f->bytes != nullptr && f->length > 0) {
    text += ", \"";
    const auto* b = static_cast<const uint8_t*>(f->bytes);
    for (int i = 0; i < f->length && i < 12; ++i) {
      text += b[i] >= 32 && b[i] < 127 ? std::string(1, static_cast<char>(b[i])) : "?";
    }
    text += f->length > 12 ? "...\"" : "\"";
  }
  return text + "}";
}

void Trace(const std::string& text) {
  if (g_trace) std::fprintf(stderr, "%s\n", text.c_str());
}

std::string ViewText(const RecordView* view) {
  if (view == nullptr) {
    return std::string("null (") + (vrn::LastFailure() ? vrn::LastFailure() : "no message") + ")";
  }
  return "record key " + Describe(&view->key) + " data " + std::to_string(view->data.length);
}

std::string ResultText(int32_t result) {
  return std::to_string(result) +
         (result == -1 && vrn::LastFailure() ? std::string(" (") + vrn::LastFailure() + ")" : "");
}

// Reads the input front to back; a missing byte reads as 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
  bool empty() const { return left_ == 0; }
  uint8_t Byte() {
    if (left_ == 0) return 0;
    --left_;
    return *p_++;
  }
  uint16_t U16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  int32_t I32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }

 private:
  const uint8_t* p_;
  size_t left_;
};

// A FieldRef argument with the bytes behind it: exactly `length` bytes, so
// that a read past them shows up under the sanitizer.
struct Field {
  Field() = default;
  Field(Field&&) = default;  // the bytes stay where ref points
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  bool null_ref = false;
  std::vector<uint8_t> bytes;
  FieldRef ref{};
  const FieldRef* get() const { return null_ref ? nullptr : &ref; }
  // The arguments the library can use: a length of 0 or more with bytes
  // behind a non-zero one.
  bool usable() const { return !null_ref && (ref.bytes != nullptr || ref.length == 0); }
  std::string text() const {
    if (ref.bytes == nullptr || ref.length <= 0) return std::string();
    return std::string(static_cast<const char*>(ref.bytes), ref.length);
  }
};

void Fill(Field& f, int32_t length, uint8_t fill) {
  f.bytes.assign(static_cast<size_t>(length), fill);
  f.ref = FieldRef{length > 0 ? f.bytes.data() : nullptr, static_cast<int16_t>(length)};
  if (length == 0) {
    // A length of 0 still points somewhere readable.
    static const uint8_t kNothing = 0;
    f.ref.bytes = &kNothing;
  }
}

Field ReadKey(Reader& in) {
  Field f;
  const uint8_t kind = in.Byte();
  switch (kind & 7) {
    case 0:
      f.null_ref = true;
      break;
    case 1:
      f.ref = FieldRef{nullptr, static_cast<int16_t>(1 + in.Byte())};
      break;
    case 2:
      Fill(f, 0, 0);
      f.ref.length = (kind & 8) ? INT16_MIN : static_cast<int16_t>(-1 - in.Byte());
      break;
    case 3: {
      const int32_t length = kOversizedKeys[in.Byte() % 8];
      Fill(f, length, in.Byte());
      break;
    }
    case 7: {
      const int32_t length = in.U16() % (vrn::kMaxSeparator + 1);
      Fill(f, length, in.Byte());
      const uint8_t a = in.Byte();
      const uint8_t b = in.Byte();
      if (length >= 1) f.bytes[length - 1] = b;
      if (length >= 2) f.bytes[length - 2] = a;
      break;
    }
    default: {
      const int32_t length = in.Byte() % 5;
      Fill(f, length, 0);
      for (int32_t i = 0; i < length; ++i) f.bytes[i] = static_cast<uint8_t>('a' + in.Byte() % 6);
      if (length == 0 && (kind & 8)) f.ref.bytes = nullptr;
      break;
    }
  }
  return f;
}

Field ReadData(Reader& in) {
  Field f;
  switch (in.Byte() & 7) {
    case 0:
      f.null_ref = true;
      break;
    case 1:
      f.ref = FieldRef{nullptr, static_cast<int16_t>(1 + in.Byte())};
      break;
    case 2:
      Fill(f, 0, 0);
      f.ref.length = static_cast<int16_t>(-1 - in.Byte());
      break;
    case 3:
      Fill(f, kOversizedData[in.Byte() % 4], 'o');
      break;
    case 6: {
      const int32_t length = 4 * in.Byte();
      Fill(f, length, in.Byte());
      break;
    }
    case 7: {
      const int32_t length = 2000 + in.U16() % 1063;
      Fill(f, length, in.Byte());
      break;
    }
    default: {
      const int32_t length = in.Byte() % 16;
      Fill(f, length, in.Byte());
      break;
    }
  }
  return f;
}

// The model of file 0.
struct Model {
  bool valid = true;    // false while the model cannot tell what file 0 holds
  bool exists = false;  // file 0 holds a committed database
  RecordMap committed;  // its records
  int32_t db = -1;      // the database open on file 0, or -1
  RecordMap live;       // the records of that database as it stands
};

class Session {
 public:
  void Run(Reader& in) {
    for (int calls = 0; calls < kMaxCalls && !in.empty(); ++calls) {
      Call(in);
      CheckFrame();
    }
  }

 private:
  std::string FileName(uint8_t b) {
    if (b >= kBadNameFirst) {
      switch (b) {
        case kBadNameEmpty:
          return "";
        case kBadNameTooLong:
          return fuzz_support::WorkFile(std::string(130, 'x'));
        case kBadNameDirectory:
          return fuzz_support::WorkFile(".");
        case kBadNameMissingDir:
          return fuzz_support::WorkFile("missing/db");
        default:
          return fuzz_support::WorkFile("text.txt");
      }
    }
    return fuzz_support::WorkFile("db" + std::to_string(b % kFileCount));
  }

  int32_t Db(Reader& in) {
    const uint8_t b = in.Byte();
    if (b >= 0xE0) return kSpecialDb[b % 8];
    std::vector<int32_t> open;
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
      if (vrn::IsOpenDatabase(db)) open.push_back(db);
    }
    if (open.empty()) return b % vrn::kDatabaseCount;
    return open[b % open.size()];
  }

  static bool IsOpen(int32_t db) { return vrn::IsOpenDatabase(db); }

  bool ModelDb(int32_t db) const { return model_.valid && db >= 0 && db == model_.db; }

  // Get, Store and Delete on db first write out the active database's path
  // while more than 8 are open; that fails when its handle cannot write, and
  // the call then fails with "Memory allocation error" before it starts.
  bool ForeignFlushMayFail(int32_t db) const {
    const int32_t active = vrn::g_shared.active_database;
    return vrn::g_shared.open_count > 8 && active >= 0 && active != db && !writable_[active];
  }
  static bool FlushFailed() { return vrn::LastFailure() == vrn::kMemoryAllocationError; }

  // The text a failed update cycle of db refuses every record call with, or
  // null while the cycle is sound.
  static const char* FailedCycle(int32_t db) {
    return IsOpen(db) ? vrn::g_databases[db].cycle_failure : nullptr;
  }
  // A call on a failed cycle: refused with the failure's text, nothing done.
  static bool CheckRefusedByFailedCycle(const char* failed, bool refused, const char* call) {
    if (failed == nullptr) return false;
    Check(refused && vrn::LastFailure() == failed,
          (std::string(call) + " went ahead on a failed update cycle").c_str());
    return true;
  }

  // The filter of db rejects every record of this library (no record has a
  // date, so only the accept-without-data flag counts).
  static bool RejectsAll(int32_t db) {
    return vrn::g_databases[db].filter_on != 0 && vrn::g_databases[db].accept_without_data == 0;
  }

  void CheckUnchanged(const char* before, const char* what) {
    if (vrn::LastFailure() != before) Fail(std::string(what) + " recorded a message");
  }

  void CheckFrame() {
    fuzz_support::CheckLastFailure();
    int32_t open = 0;
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) open += IsOpen(db) ? 1 : 0;
    Check(open == vrn::g_shared.open_count, "the open count does not match the open slots");
    const int32_t active = vrn::g_shared.active_database;
    Check(active == -1 || IsOpen(active), "the active database is not open");
  }

  void NoteDelivered(int32_t db, const RecordView* view) {
    fuzz_support::CheckRecordView(view, db);
    if (view == nullptr) return;
    delivered_[db] = std::string(static_cast<const char*>(view->key.bytes), view->key.length);
    if (ModelDb(db)) {
      const auto it = model_.live.find(delivered_[db]);
      Check(it != model_.live.end(), "a record was delivered that the model does not hold");
      Check(fuzz_support::ViewIs(view, it->first, it->second),
            "a record was delivered with other data than the model holds");
    }
  }

  void Call(Reader& in) {
    switch (in.Byte() % kOpCount) {
      case kOpOpen:
        return Open(in);
      case kOpClose:
        return Close(in);
      case kOpStore: {
        const int32_t db = Db(in);
        const Field key = ReadKey(in);
        const Field data = ReadData(in);
        return Store(db, key, data);
      }
      case kOpGet:
        return Get(in);
      case kOpNext:
        return Step(in, true);
      case kOpPrev:
        return Step(in, false);
      case kOpDelete: {
        const int32_t db = Db(in);
        const Field key = ReadKey(in);
        return Delete(db, key);
      }
      case kOpDeleteDelivered: {
        const int32_t db = Db(in);
        Field key;
        const std::string& last = delivered_[db >= 0 && db < 16 ? db : 0];
        Fill(key, static_cast<int32_t>(last.size()), 0);
        if (!last.empty()) std::memcpy(key.bytes.data(), last.data(), last.size());
        return Delete(db, key);
      }
      case kOpStoreMany:
        return StoreMany(in);
      case kOpSetFilter: {
        const int32_t db = Db(in);
        const uint8_t b = in.Byte();
        const int32_t on = b <= 1 ? b : in.I32();
        const bool in_range = db >= 0 && db < vrn::kDatabaseCount;
        const bool passes = in_range && vrn::FilterPassesEverything(db);
        const int32_t result = VrnSetFilter(db, on);
        Trace("SetFilter(" + std::to_string(db) + ", " + std::to_string(on) +
              ") = " + std::to_string(result));
        if (!in_range) return Check(result == -1, "VrnSetFilter accepted a bad number");
        Check(result == (passes ? 0 : on), "VrnSetFilter returned another value than set");
        Check(VrnGetFilter(db) == static_cast<int16_t>(result), "VrnGetFilter disagrees");
        return;
      }
      case kOpGetFilter: {
        const int32_t db = Db(in);
        const int32_t result = VrnGetFilter(db);
        if (db < 0 || db >= vrn::kDatabaseCount) {
          return Check(result == -1, "VrnGetFilter accepted a bad number");
        }
        return Check(result == vrn::g_databases[db].filter_on, "VrnGetFilter disagrees");
      }
      case kOpAcceptFlag: {
        const int32_t slot = in.Byte() % vrn::kDatabaseCount;
        vrn::g_databases[slot].accept_without_data = in.Byte() & 1;
        return;
      }
      case kOpPark: {
        const int32_t db = Db(in);
        const int32_t result = VrnPark(db);
        Trace("Park(" + std::to_string(db) + ") = " + std::to_string(result));
        if (!IsOpen(db)) return Check(result == -1, "VrnPark of a closed database");
        return Check(result == 0 || result == -1, "VrnPark returned neither 0 nor -1");
      }
      case kOpFname:
        return Fname(in);
      case kOpError:
        return fuzz_support::CallErrorQuietly((in.Byte() & 1) ? "fuzz" : nullptr);
      case kOpStubs: {
        const int32_t a = in.Byte(), b = in.Byte(), c = in.Byte(), d = in.Byte();
        Check(VrnExit(a) == 0 && VrnLock(b) == 0 && VrnUnlock(c, d) == 0 && VrnNetMode(a) == 0,
              "a stub returned another value than 0");
        return;
      }
      default:
        return;
    }
  }

  void Open(Reader& in) {
    const uint8_t file = in.Byte();
    const uint8_t m = in.Byte();
    const bool standard_mode = m % 8 != 7;
    const int32_t mode = standard_mode ? kOpenModes[m % 8] : in.I32();
    const std::string name = FileName(file);
    const bool is_file0 = file < kBadNameFirst && file % kFileCount == 0;
    const bool file0_was_open = model_.db >= 0;
    bool was_open[vrn::kDatabaseCount];
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) was_open[db] = IsOpen(db);

    const int32_t db = VrnOpen(file == kBadNameNull ? nullptr : name.c_str(), mode, 0);
    Trace("Open(" + (file == kBadNameNull ? std::string("null") : name) + ", " +
          std::to_string(mode) + ") = " + ResultText(db));
    Check(db >= -1 && db < vrn::kDatabaseCount, "VrnOpen returned an impossible number");
    const bool creates = !standard_mode || mode == vrn::kOpenModeCreate;
    if (file >= kBadNameFirst && (file != kBadNameText || (text_is_text_ && !creates))) {
      Check(db == -1, "VrnOpen opened a file that is no database");
    }
    // Once created over (or opened in a mode the platform may read as
    // creating), the text file may have become a database.
    if (file == kBadNameText && creates) text_is_text_ = false;
    if (db >= 0) Check(IsOpen(db), "VrnOpen returned a database that is not open");
    const bool fresh = db >= 0 && !was_open[db];
    if (fresh) {
      name_of_[db] = name;
      // A mode other than create and read-only is handed to the platform as
      // it is: without read-write access bits the handle cannot write, and
      // changes that reach the file fail.
      writable_[db] = (mode & 0x1000) != 0 || (mode & 3) == 2;
      // Without write access any change or flush may stop half-way; and a
      // file committed after that carries whatever it left.
      if (mode == vrn::kOpenModeCreate) tainted_files_.erase(name);
      tainted_[db] = !writable_[db] || tainted_files_.count(name) > 0;
      delivered_[db].clear();
      Check(vrn::g_shared.active_database == db, "a new database is not the active one");
    }
    if (!is_file0) return;
    if (fresh) model_.db = db;
    // A second open of an open file is refused before the file is touched.
    if (file0_was_open) return;
    if (!standard_mode) {
      // The platform may read other bits of the mode: file 0 may have been
      // emptied, deleted or left alone.
      InvalidateModel();
      return;
    }
    if (mode == vrn::kOpenModeCreate) {
      if (!fresh) return InvalidateModel();  // it may have been emptied before the failure
      model_.valid = true;
      model_.exists = false;
      model_.committed.clear();
      model_.live.clear();
      return;
    }
    if (!fresh || !model_.valid) return;
    Check(model_.exists, "VrnOpen opened file 0 while it holds no database");
    model_.live = model_.committed;
  }

  void InvalidateModel() {
    model_.valid = false;
    model_.exists = false;
    model_.committed.clear();
    model_.live.clear();
  }

  void Close(Reader& in) {
    const int32_t db = Db(in);
    const uint8_t m = in.Byte();
    const int32_t mode = m % 4 != 3 ? kCloseModes[m % 4] : in.I32();
    const bool open = IsOpen(db);
    const int16_t open_mode = open ? vrn::g_databases[db].open_mode : 0;
    const std::string path = open ? VrnFname(db, 0) : "";
    const char* before = vrn::LastFailure();
    const char* failed = FailedCycle(db);

    const int32_t result = VrnClose(db, mode);
    Trace("Close(" + std::to_string(db) + ", " + std::to_string(mode) +
          ") = " + ResultText(result));
    Check(result == 0 || result == -1, "VrnClose returned neither 0 nor -1");
    if (!open) {
      Check(result == 0, "VrnClose of a closed or bad number is not 0");
      CheckUnchanged(before, "VrnClose of a closed database");
      return;
    }
    Check(!IsOpen(db), "VrnClose left the database open");
    // A failed update cycle is discarded, and a commit of it fails.
    if (failed != nullptr && mode == vrn::kCloseCommit && open_mode != vrn::kOpenModeReadOnly) {
      Check(result == -1 && vrn::LastFailure() == failed, "a failed update cycle was committed");
    }
    const bool committed =
        mode == vrn::kCloseCommit && open_mode != vrn::kOpenModeReadOnly && result == 0;
    if (committed) {
      // A change that failed half-way is not undone, and a host that commits
      // after it commits what it left; such files are walked all the same but
      // not judged.
      RecordMap records;
      std::string problem;
      if (!fuzz_support::WalkFile(path, &records, &problem) && !tainted_[db]) {
        Fail("a committed file fails the consistency walk: " + problem);
      }
      if (tainted_[db]) tainted_files_.insert(name_of_[db]);
      if (ModelDb(db)) {
        Check(records == model_.live, "the committed file holds other records than the model");
      }
    }
    if (db == model_.db) {
      if (committed) {
        model_.committed = model_.live;
        model_.exists = true;
      } else if (mode == vrn::kCloseDelete || open_mode == vrn::kOpenModeCreate) {
        model_.exists = false;
        model_.committed.clear();
      }
      model_.db = -1;
      model_.live.clear();
    }
  }

  void Store(int32_t db, const Field& key, const Field& data) {
    const char* before = vrn::LastFailure();
    const int32_t active = vrn::g_shared.active_database;
    const bool refused = !IsOpen(db) || !key.usable() || !data.usable() ||
                         vrn::g_databases[db].open_mode == vrn::kOpenModeReadOnly;
    const bool flush_may_fail = ForeignFlushMayFail(db);
    const char* failed = FailedCycle(db);
    const int32_t result = VrnStore(db, key.get(), data.get(), "author", 12345);
    Trace("Store(" + std::to_string(db) + ", " + Describe(key.get()) + ", " + Describe(data.get()) +
          ") = " + ResultText(result));
    Check(result >= -1 && result <= 1, "VrnStore returned neither -1, 0 nor 1");
    if (refused) {
      Check(result == -1, "VrnStore accepted unusable arguments");
      CheckUnchanged(before, "a refused VrnStore");
      Check(vrn::g_shared.active_database == active, "a refused VrnStore changed the active db");
      return;
    }
    if (CheckRefusedByFailedCycle(failed, result == -1, "VrnStore")) return;
    if (result == -1 && flush_may_fail && FlushFailed()) return;
    const int32_t k = key.ref.length;
    const int32_t d = data.ref.length;
    if (k < 0 || d < 0 || k > vrn::kMaxSeparator || d > vrn::kMaxDataLength) {
      Check(result == -1 && vrn::LastFailure() == vrn::kInvalidLengthOrMode,
            "VrnStore did not refuse a bad length with the length-or-mode text");
      return;
    }
    if (result == -1) tainted_[db] = true;
    if (result == -1 && writable_[db]) {
      Fail(std::string("VrnStore of a valid record failed: ") +
           (vrn::LastFailure() ? vrn::LastFailure() : "no message") + ", key " + std::to_string(k) +
           ", data " + std::to_string(d));
    }
    if (ModelDb(db)) {
      const std::string k_text = key.text();
      Check(result == (model_.live.count(k_text) ? 0 : 1), "VrnStore: insert or replace wrong");
      model_.live[k_text] = data.text();
    }
  }

  void StoreMany(Reader& in) {
    const int32_t db = Db(in);
    const int32_t count = in.Byte() % (kMaxStoreMany + 1);
    const int32_t key_length = 4 + in.Byte() * 4;  // 4 .. 1024
    const int32_t data_length = in.Byte() * 8;     // 0 .. 2040
    const uint8_t first = in.Byte();
    for (int32_t i = 0; i < count; ++i) {
      Field key;
      Field data;
      Fill(key, key_length, 'k');
      key.bytes[0] = first;
      // The counter goes near the front, so comparisons end early.
      key.bytes[1] = static_cast<uint8_t>(i >> 8);
      key.bytes[2] = static_cast<uint8_t>(i);
      Fill(data, data_length, static_cast<uint8_t>(i));
      Store(db, key, data);
      CheckFrame();
    }
  }

  void Delete(int32_t db, const Field& key) {
    const char* before = vrn::LastFailure();
    const int32_t active = vrn::g_shared.active_database;
    const bool refused =
        !IsOpen(db) || !key.usable() || vrn::g_databases[db].open_mode == vrn::kOpenModeReadOnly;
    const bool flush_may_fail = ForeignFlushMayFail(db);
    const char* failed = FailedCycle(db);
    const int32_t result = VrnDelete(db, key.get());
    Trace("Delete(" + std::to_string(db) + ", " + Describe(key.get()) +
          ") = " + ResultText(result));
    Check(result == 0 || result == -1, "VrnDelete returned neither 0 nor -1");
    if (refused) {
      Check(result == -1, "VrnDelete accepted unusable arguments");
      CheckUnchanged(before, "a refused VrnDelete");
      Check(vrn::g_shared.active_database == active, "a refused VrnDelete changed the active db");
      return;
    }
    if (CheckRefusedByFailedCycle(failed, result == -1, "VrnDelete")) return;
    if (result == -1 && flush_may_fail && FlushFailed()) return;
    if (key.ref.length < 0) {
      Check(result == -1 && vrn::LastFailure() == vrn::kInvalidLengthOrMode,
            "VrnDelete did not refuse a negative length with the length-or-mode text");
      return;
    }
    if (result == -1 && vrn::LastFailure() != vrn::kRecordNotFound) tainted_[db] = true;
    if (result == -1 && writable_[db]) {
      Check(vrn::LastFailure() == vrn::kRecordNotFound, "VrnDelete failed on a sound database");
    }
    if (ModelDb(db)) {
      const bool present = model_.live.erase(key.text()) > 0;
      Check(result == (present ? 0 : -1), "VrnDelete: found or not found wrong");
    }
  }

  void Get(Reader& in) {
    const int32_t db = Db(in);
    const Field key = ReadKey(in);
    const uint8_t m = in.Byte();
    const int32_t mode = m % 10 != 9 ? kGetModes[m % 10] : in.I32();
    const char* before = vrn::LastFailure();
    const bool open = IsOpen(db);
    const bool rejects_all = open && RejectsAll(db);
    const bool refused =
        !open || (!key.null_ref && key.ref.bytes == nullptr && key.ref.length != 0);

    const bool flush_may_fail = ForeignFlushMayFail(db);
    const char* failed = FailedCycle(db);
    const RecordView* view = VrnGet(db, key.get(), mode);
    Trace("Get(" + std::to_string(db) + ", " + Describe(key.get()) + ", " + std::to_string(mode) +
          ") = " + ViewText(view));
    if (refused) {
      Check(view == nullptr, "VrnGet accepted unusable arguments");
      CheckUnchanged(before, "a refused VrnGet");
      return;
    }
    if (CheckRefusedByFailedCycle(failed, view == nullptr, "VrnGet")) return;
    NoteDelivered(db, view);
    if (view == nullptr && flush_may_fail && FlushFailed()) return;
    int32_t m2 = mode == 10 || mode == 11 ? 0 : mode;
    if (key.null_ref && (m2 == 0 || m2 == 1)) m2 = 2;
    if (m2 < -2 || m2 > 2) {
      // Positioning comes first; it can fail only where a page cannot be
      // written back (a handle without write access).
      Check(view == nullptr && (vrn::LastFailure() == vrn::kInvalidLengthOrMode || !writable_[db]),
            "VrnGet did not refuse a bad mode with the length-or-mode text");
      return;
    }
    if (!ModelDb(db) || (!key.null_ref && key.ref.length < 0)) return;
    const std::string k = key.null_ref ? std::string() : key.text();
    const RecordMap::value_type* wanted =
        fuzz_support::ExpectedGet(model_.live, key.null_ref ? nullptr : &k, m2);
    if (rejects_all && m2 != 0) wanted = nullptr;
    if (wanted == nullptr) {
      Check(view == nullptr && vrn::LastFailure() == vrn::kRecordNotFound,
            "VrnGet delivered a record where the model has none");
    } else {
      Check(fuzz_support::ViewIs(view, wanted->first, wanted->second),
            "VrnGet did not deliver the record the model expects");
    }
  }

  void Step(Reader& in, bool forward) {
    const int32_t db = Db(in);
    const Field key = ReadKey(in);
    const char* before = vrn::LastFailure();
    const bool open = IsOpen(db);
    const bool refused =
        !open || (vrn::g_shared.open_count > 8 && db != vrn::g_shared.active_database);
    const bool rejects_all = open && RejectsAll(db);
    // Without a valid position a backward step delivers the last record
    // whether or not it passes the filter.
    const vrn::PathNode* position = open ? vrn::g_databases[db].current_position : nullptr;
    const bool unpositioned = position == nullptr || position->page == nullptr;
    const char* failed = FailedCycle(db);
    const RecordView* view = forward ? VrnNext(db, key.get()) : VrnPrev(db, key.get());
    Trace(std::string(forward ? "Next(" : "Prev(") + std::to_string(db) + ") = " + ViewText(view));
    if (refused) {
      Check(view == nullptr, "a walk step ran where it must be refused");
      CheckUnchanged(before, "a refused walk step");
      return;
    }
    if (CheckRefusedByFailedCycle(failed, view == nullptr, "a walk step")) return;
    NoteDelivered(db, view);
    if (rejects_all && view != nullptr && (forward || !unpositioned)) {
      Fail("a walk step delivered a record the filter rejects");
    }
  }

  void Fname(Reader& in) {
    const int32_t db = Db(in);
    const int32_t flag = in.Byte() & 1;
    const char* name = VrnFname(db, flag);
    if (!IsOpen(db)) return Check(name == nullptr, "VrnFname named a closed database");
    Check(name != nullptr && std::strlen(name) < 128, "VrnFname gave no name or a long one");
    const std::string& full = name_of_[db];
    if (flag != 0) {
      Check(full.substr(full.rfind('/') + 1) == name,
            "VrnFname with a flag is not the file's last component");
    } else {
      Check(full == name, "VrnFname is not the file's full path");
    }
  }

  Model model_;
  std::string name_of_[vrn::kDatabaseCount];
  bool writable_[vrn::kDatabaseCount] = {};
  bool tainted_[vrn::kDatabaseCount] = {};  // a change may have stopped half-way
  std::set<std::string> tainted_files_;     // committed by a tainted database
  bool text_is_text_ = true;                // the text file still holds its text
  std::string delivered_[vrn::kDatabaseCount];
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_support::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::BeginInput();
  static const char kText[] = "this is a text file, not a database\n";
  fuzz_support::WriteFileBytes(fuzz_support::WorkFile("text.txt"),
                               reinterpret_cast<const uint8_t*>(kText), sizeof kText - 1);
  Reader in(data, size);
  {
    Session session;
    session.Run(in);
  }
  fuzz_support::ResetLibrary();
  for (int i = 0; i < kFileCount; ++i) {
    unlink(fuzz_support::WorkFile("db" + std::to_string(i)).c_str());
  }
  unlink(fuzz_support::WorkFile("text.txt").c_str());
  return 0;
}
