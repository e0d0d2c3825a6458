// The workload's steps are made once, from a fixed seed, by a generator that
// keeps its own copy of the records so that deletes and replaces name stored
// keys; the runner replays them against the library and a second copy.
#include "tests/support/api_workload.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>

#include "api/exports.h"
#include "api/shared_state.h"
#include "platform/platform.h"
#include "tests/support/record_helpers.h"

namespace testing_support {

namespace {

// The order is fixed by the name table in Describe, which is indexed by the numeric value; a new
// operation needs its name at the same position there.
enum class Op {
  kCreate,
  kOpenUpdate,
  kOpenReadOnly,
  kCommit,
  kDiscard,
  kStore,
  kDelete,
  kGetExact,
  kGetAtLeast,
  kGetAtMost,
  kWalkForward,
  kWalkBackward,
};

// One call for the runner to replay, or one whole walk. Only the walks read count, the number of
// deliveries to check including the first; the defaults let a step name just the fields it uses.
struct Step {
  Op op;
  std::string key = {};
  std::string data = {};
  int32_t count = 0;
};

// Record i's key: short keys in one order, every 23rd with a long tail, so
// that separators of up to 2000 bytes reach the branch pages.
std::string KeyFor(int32_t i) {
  // Zero padding makes byte order equal number order and gives StoredIndex exactly five digits to
  // read back.
  char head[16];
  std::snprintf(head, sizeof head, "r%05d", i);
  std::string key = head;
#if defined(VRN_FLAVOR_WEX)
  constexpr int32_t kTailSpread = 390;  // keys of at most 1000 bytes
#else
  constexpr int32_t kTailSpread = 1400;
#endif
  // Record 23 gets 600 + 851 % 1400 = 1451 letters 'x', or 600 + 851 % 390 = 671 in the collating
  // flavor. The tail depends on i alone, so the number is enough to rebuild the whole key.
  if (i % 23 == 0) {
    key += std::string(static_cast<size_t>(600 + (i * 37) % kTailSpread), 'a' + i % 26);
  }
  return key;
}

// Record i's data in one version, its length drawn from the generator.
std::string WorkloadData(int32_t i, int32_t version, std::mt19937& rng) {
  // The modulus must stay equal to the number of entries. Each call takes one number from the
  // generator, so adding or moving a call changes every later random choice.
  static const int32_t kLengths[] = {0, 1, 17, 60, 200, 480, 900, 1500, 2600, 3062};
  const int32_t length = kLengths[rng() % 10];
  std::string data(static_cast<size_t>(length), static_cast<char>('A' + (i + version) % 26));
  // Bytes 0, 97, 194 and so on carry the version itself, so a value pieced together from two
  // versions of a record shows up in the comparison. A length of 0 writes nothing.
  for (int32_t p = 0; p < length; p += 97)
    data[static_cast<size_t>(p)] = static_cast<char>(version);
  return data;
}

class Generator {
 public:
  // Builds the steps in replay order while stored_ follows what the open database would hold at
  // that point. Usable once per Generator, because the finished list is moved out at the end.
  std::vector<Step> Make() {
    // Cycle 1: a new database, loaded out of order in create mode.
    Add({Op::kCreate});
    std::vector<int32_t> order(300);
    for (int32_t i = 0; i < 300; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng_);
    for (int32_t i : order) Store(i, 1);
    Lookups(20);
    Add({Op::kWalkForward, "", "", 40});
    Add({Op::kCommit});

    // Cycle 2: replaces, deletes of stored and absent keys, new records.
    Add({Op::kOpenUpdate});
    // The number comes from a stored key, so each of these stores is a replace and the runner
    // expects 0, not 1.
    for (int32_t n = 0; n < 60; ++n) Store(StoredIndex(), 2);
    for (int32_t n = 0; n < 70; ++n) Delete(StoredIndex());
    // No record is ever stored under 1000 to 1009, so these deletes must be answered with "Record
    // not found".
    for (int32_t n = 0; n < 10; ++n) Delete(1000 + n);
    for (int32_t i = 300; i < 340; ++i) Store(i, 2);
    Lookups(20);
    Add({Op::kWalkBackward, "", "", 30});
    Add({Op::kCommit});

    // Cycle 3: a run of neighbours deleted (leaves and branch pages freed), then
    // records with long keys.
    Add({Op::kOpenUpdate});
    // Some of these may already have gone in cycle 2; such a delete becomes one of an absent key,
    // which the runner also checks.
    for (int32_t i = 50; i < 170; ++i) Delete(i);
    // The numbers run from 9200 to 9752 in steps of 23, so every one of the 25 keys gets the long
    // tail.
    for (int32_t i = 400; i < 425; ++i) Store(i * 23 % 10000, 3);
    Add({Op::kWalkForward, "", "", 100});
    Add({Op::kCommit});

    // Cycle 4: changes that are discarded.
    Add({Op::kOpenUpdate});
    for (int32_t i = 500; i < 580; ++i) Store(i, 4);
    for (int32_t n = 0; n < 30; ++n) Delete(StoredIndex());
    Add({Op::kDiscard});
    // Add does nothing special for a discard, so the rollback happens here. Without it StoredIndex
    // would go on choosing records that the file no longer holds.
    stored_ = committed_;

    // Cycle 5: a read-only pass.
    Add({Op::kOpenReadOnly});
    // More than the records that can exist here, so the walk runs past the last one and checks the
    // "Record not found" at its end.
    Add({Op::kWalkForward, "", "", 1000});
    Lookups(10);
    Add({Op::kCommit});

    // Cycle 6: almost everything deleted.
    Add({Op::kOpenUpdate});
    while (stored_.size() > 10) Delete(StoredIndex());
    // Ten records are left, so this walk also meets the start of the file and checks the answer
    // there.
    Add({Op::kWalkBackward, "", "", 20});
    Add({Op::kCommit});

    // Cycle 7: records in ascending order.
    Add({Op::kOpenUpdate});
    for (int32_t i = 600; i < 800; ++i) Store(i, 7);
    Lookups(20);
    Add({Op::kCommit});
    return std::move(steps_);
  }

 private:
  void Add(Step step) {
    if (step.op == Op::kCommit) committed_ = stored_;
    steps_.push_back(std::move(step));
  }
  // The copy is updated before the step is moved into the list, since the move empties its
  // strings.
  void Store(int32_t i, int32_t version) {
    Step step{Op::kStore, KeyFor(i), WorkloadData(i, version, rng_)};
    stored_[step.key] = step.data;
    Add(std::move(step));
  }
  void Delete(int32_t i) {
    stored_.erase(KeyFor(i));
    Add({Op::kDelete, KeyFor(i)});
  }
  // Picks a random stored record and reads its number from the five digits after the 'r', leaving
  // out any tail. stored_ must not be empty, or the modulus would be zero.
  int32_t StoredIndex() {
    auto it = stored_.begin();
    std::advance(it, static_cast<long>(rng_() % stored_.size()));
    return std::stoi(it->first.substr(1, 5));
  }
  void Lookups(int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
      const int32_t i = static_cast<int32_t>(rng_() % 900);
      std::string key = KeyFor(i);
      // This falls on the at-least lookups only: "r00041+" sorts after "r00041" and before
      // "r00042", so they have to move on to the next record and never match exactly.
      if (n % 3 == 1) key += "+";  // between two keys
      static const Op kOps[] = {Op::kGetExact, Op::kGetAtLeast, Op::kGetAtMost};
      Add({kOps[n % 3], key});
    }
  }

  std::mt19937 rng_{20261220};
  std::vector<Step> steps_;
  RecordMap stored_;
  RecordMap committed_;
};

// Built on the first call and shared by all later runs in the process, so write counts from one
// run can be matched to the steps of another.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = Generator().Make();
  return steps;
}

std::string Describe(const Step& step) {
  static const char* const kNames[] = {"create",  "open update", "open read-only", "commit",
                                       "discard", "store",       "delete",         "get exact",
                                       "get >=",  "get <=",      "walk forward",   "walk backward"};
  std::string text = kNames[static_cast<int>(step.op)];
  if (!step.key.empty()) {
    text += ' ';
    text.append(step.key, 0, 6);
  }
  return text;
}

// kFailed is a call that reported failure where the model expected a result, or left the wrong
// message; kDiverged is a call that succeeded with something the model denies.
enum class Outcome { kAgrees, kFailed, kDiverged };

using Expected = std::optional<std::pair<std::string, std::string>>;

Expected ExpectedRecord(RecordMap::const_iterator it, const RecordMap& records) {
  if (it == records.end()) return std::nullopt;
  return *it;
}

// A delivery against the model's record (or its "Record not found").
Outcome Check(const RecordView* view, const Expected& expected) {
  // Null agrees only if the model has no record either and the message says so. Null in place of
  // an expected record counts as a failed call, not as a divergence.
  if (view == nullptr) {
    return !expected && vrn::LastFailure() == vrn::kRecordNotFound ? Outcome::kAgrees
                                                                   : Outcome::kFailed;
  }
  if (!expected) return Outcome::kDiverged;
  return KeyOfView(view) == expected->first && DataOfView(view) == expected->second
             ? Outcome::kAgrees
             : Outcome::kDiverged;
}

// The first and the last record: the collating library has no null-key form,
// so it looks past a key below and above every key of the workload.
RecordView* GetFirst(int32_t db) {
#if defined(VRN_FLAVOR_WEX)
  static const FieldRef kBelowAll{"", 0};
  return VRN_EXPORT_NAME(Get)(db, &kBelowAll, 2);
#else
  return VRN_EXPORT_NAME(Get)(db, nullptr, 2);
#endif
}

RecordView* GetLast(int32_t db) {
#if defined(VRN_FLAVOR_WEX)
  static const FieldRef kAboveAll{"zzzz", 4};
  // Every workload key begins with 'r', so the nearest key at or below "zzzz" is the last one.
  return VRN_EXPORT_NAME(Get)(db, &kAboveAll, -1);
#else
  return VRN_EXPORT_NAME(Get)(db, nullptr, -1);
#endif
}

}  // namespace

// Keeps two models: committed is what the file should hold after the last successful commit,
// current is what the open session should see. An open or a discard resets current to committed,
// and a successful commit copies it back.
WorkloadRun RunApiWorkload(const std::string& path) {
  WorkloadRun run;
  RecordMap committed;
  RecordMap current;
  int32_t db = -1;
  bool read_only = false;

  for (const Step& step : Steps()) {
    // Each call starts without a message, so that a failure leaving none is
    // told apart from an expected "Record not found".
    vrn::ClearFailure();
    Outcome outcome = Outcome::kAgrees;
    switch (step.op) {
      case Op::kCreate:
      case Op::kOpenUpdate:
      case Op::kOpenReadOnly: {
        const int32_t mode = step.op == Op::kCreate       ? VRNWEX_OPEN_CREATE
                             : step.op == Op::kOpenUpdate ? VRNWEX_OPEN_UPDATE
                                                          : VRNWEX_OPEN_READ;
        db = OpenDatabase(path, mode);
        read_only = mode == VRNWEX_OPEN_READ;
        current = committed;
        if (db < 0) outcome = Outcome::kFailed;
        break;
      }
      case Op::kCommit: {
        const int64_t before = platform::FaultCount(platform::kFaultWrite);
        // Taken before the close, so that after a fault inside it a test can compare the file with
        // both the old and the intended records.
        run.commit_in_progress = current;
        const int32_t result = VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT);
        db = -1;
        if (result != 0) {
          // The read-only pass also ends in a commit step, but it has nothing to make durable, so
          // it is neither flagged here nor listed in commits.
          run.failed_in_commit = !read_only;
          outcome = Outcome::kFailed;
        } else if (!read_only) {
          committed = current;
          run.commits.push_back({current, before, platform::FaultCount(platform::kFaultWrite)});
        }
        break;
      }
      case Op::kDiscard:
        if (VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD) != 0) outcome = Outcome::kFailed;
        db = -1;
        current = committed;
        break;
      case Op::kStore: {
        // A store returns 1 for a new key and 0 for a replace. The model is asked before it is
        // changed below.
        const int32_t expected = current.count(step.key) != 0 ? 0 : 1;
        const int32_t result = StoreRecord(db, step.key, step.data);
        if (result != expected) outcome = result == -1 ? Outcome::kFailed : Outcome::kDiverged;
        current[step.key] = step.data;
        break;
      }
      case Op::kDelete: {
        const FieldRef key = Ref(step.key);
        const bool stored = current.erase(step.key) != 0;
        const int32_t result = VRN_EXPORT_NAME(Delete)(db, &key);
        if (stored && result != 0) outcome = result == -1 ? Outcome::kFailed : Outcome::kDiverged;
        // For an absent key the only agreeing answer is -1 with "Record not found": 0 is a
        // divergence, and -1 with another message is a failure.
        if (!stored && result != -1) outcome = Outcome::kDiverged;
        if (!stored && result == -1 && vrn::LastFailure() != vrn::kRecordNotFound) {
          outcome = Outcome::kFailed;
        }
        break;
      }
      case Op::kGetExact:
      case Op::kGetAtLeast:
      case Op::kGetAtMost: {
        const FieldRef key = Ref(step.key);
        Expected expected;
        int32_t mode = 0;
        if (step.op == Op::kGetExact) {
          expected = ExpectedRecord(current.find(step.key), current);
        } else if (step.op == Op::kGetAtLeast) {
          mode = 1;
          expected = ExpectedRecord(current.lower_bound(step.key), current);
        } else {
          mode = -1;
          // The record before the first greater key is the nearest at or below. With r00010 and
          // r00020 stored, r00015 gives r00010 and r00020 gives itself; if nothing lies below, no
          // record is expected.
          auto it = current.upper_bound(step.key);
          expected = it == current.begin() ? Expected() : Expected(*std::prev(it));
        }
        outcome = Check(VRN_EXPORT_NAME(Get)(db, &key, mode), expected);
        break;
      }
      case Op::kWalkForward: {
        auto it = current.begin();
        outcome = Check(GetFirst(db), ExpectedRecord(it, current));
        // The end is tested before advancing, so the step onto end() is still checked once, as
        // "Record not found", and then the walk stops.
        for (int32_t n = 1; n < step.count && outcome == Outcome::kAgrees && it != current.end();
             ++n) {
          ++it;
          // A walk makes many calls within one step, so each needs its own clearing.
          vrn::ClearFailure();
          outcome = Check(VRN_EXPORT_NAME(Next)(db, nullptr), ExpectedRecord(it, current));
        }
        break;
      }
      case Op::kWalkBackward: {
        auto it = current.end();
        Expected expected;
        if (it != current.begin()) expected = *--it;
        outcome = Check(GetLast(db), expected);
        for (int32_t n = 1; n < step.count && outcome == Outcome::kAgrees && expected; ++n) {
          // At the first record the iterator stays put and the expectation becomes empty; that
          // answer is checked once and ends the loop.
          expected = it == current.begin() ? Expected() : Expected(*--it);
          vrn::ClearFailure();
          outcome = Check(VRN_EXPORT_NAME(Prev)(db, nullptr), expected);
        }
        break;
      }
    }
    if (outcome == Outcome::kDiverged) {
      run.divergence = Describe(step);
      return run;
    }
    if (outcome == Outcome::kFailed) {
      run.call_failed = true;
      run.failed_step = Describe(step);
      run.message_after = vrn::LastFailure();
      return run;
    }
  }
  run.completed = true;
  return run;
}

LibraryRecords ReadThroughLibrary(const std::string& path) {
  LibraryRecords result;
  vrn::ClearFailure();
  const int32_t db = OpenDatabase(path, VRNWEX_OPEN_READ);
  if (db < 0) {
    result.open_message = vrn::LastFailure();
    return result;
  }
  result.opened = true;
  for (RecordView* view = GetFirst(db); view != nullptr;
       view = VRN_EXPORT_NAME(Next)(db, nullptr)) {
    const std::string key = KeyOfView(view);
    // Equal keys are refused as well as descending ones; a duplicate would otherwise vanish in the
    // map, and a looping walk might never end.
    if (!result.records.empty() && !(result.records.rbegin()->first < key)) {
      result.walk_problem = "keys out of order";
      break;
    }
    result.records[key] = DataOfView(view);
  }
  // Skipped when the order check broke off the walk, since the message then says nothing about how
  // it ended.
  if (result.walk_problem.empty() && vrn::LastFailure() != vrn::kRecordNotFound) {
    result.walk_problem =
        std::string("walk ended with ") + (vrn::LastFailure() ? vrn::LastFailure() : "no message");
  }
  VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD);
  return result;
}

// Six characters cover the 'r' and the number but no tail, as in "300 records from r00000 to
// r00299"; an empty map gives just "0 records".
std::string Summary(const RecordMap& records) {
  std::string text = std::to_string(records.size()) + " records";
  if (!records.empty()) {
    text += " from " + records.begin()->first.substr(0, 6) + " to " +
            records.rbegin()->first.substr(0, 6);
  }
  return text;
}

}  // namespace testing_support
