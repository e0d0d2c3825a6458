// A call that fails in the middle of an update cycle must never cost
// acknowledged or committed data. One update cycle of mixed stores (short
// keys, long keys up to the largest separator, data that fills a page
// exactly), replaces, deletes, lookups and short walks runs over a database of
// a few thousand records; call n of one kind (write, flush, allocation, read)
// fails once, and the host goes on with the rest of the cycle and closes with
// commit, for every n the clean cycle makes.
//
// After the failing call every later store, delete and retrieval either gives
// the model's result (the failure changed nothing) or is refused with the text
// of the failure, and once one is refused all are. Then one of these holds:
//  - the commit fails and every page of the last commit (the current header,
//    the tree and the free list's pages) holds exactly its old bytes;
//  - the commit succeeds, the file holds every change acknowledged before and
//    after the failure, and it passes the consistency walk.
// A flush that fails at the commit may leave either state.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "pagestore/file_slots.h"
#include "platform/platform.h"
#include "tests/support/api_workload.h"
#include "tests/support/failure_cause.h"
#include "tests/support/library_order.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/sweep_sample.h"

namespace {

using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::OpenDatabase;
using testing_support::PageFile;
using testing_support::RecordMap;
using testing_support::Ref;
using testing_support::StoreRecord;

constexpr int32_t kBaseRecords = 2000;
constexpr int32_t kCycleSteps = 500;
#if defined(VRN_FLAVOR_WEX)
constexpr int32_t kLongestKey = 990;  // the collating library takes keys of at most 1000 bytes
#else
constexpr int32_t kLongestKey = 3054;  // the largest separator
#endif

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  return x ^ (x >> 16);
}

// Record i's key: "k" and six digits, then a tail of one letter, short for
// most keys and 400 bytes up to the longest key for one in ten. The digits
// decide the order in both key orders.
std::string KeyFor(int32_t i) {
  char head[16];
  std::snprintf(head, sizeof head, "k%06u", Mix(static_cast<uint32_t>(i)) % 1000000);
  std::string key = head;
  const uint32_t h = Mix(static_cast<uint32_t>(i) + 77);
  const size_t tail = h % 10 == 0 ? 400 + h / 10 % (kLongestKey - 400 - 7 + 1) : h / 10 % 24;
  return key + std::string(tail, static_cast<char>('a' + i % 26));
}

// Data of up to 1500 bytes; one in eight fills a page exactly beside its key.
// Lengths and bytes come from the workload's generator.
std::string CycleData([[maybe_unused]] const std::string& key, int32_t version, std::mt19937& rng) {
  size_t length = rng() % 1501;
#if !defined(VRN_FLAVOR_WEX)
  if (rng() % 8 == 0) length = 3062 - key.size();
#endif
  std::string data(length, static_cast<char>('A' + version % 26));
  for (size_t p = 0; p < length; p += 89) data[p] = static_cast<char>(rng());
  return data;
}

enum class Op { kStore, kDelete, kGet, kWalk };

struct Step {
  Op op;
  std::string key;
  std::string data = {};
};

struct Workload {
  RecordMap base;
  std::vector<Step> cycle;
};

const Workload& TheWorkload() {
  static const Workload workload = [] {
    Workload w;
    std::mt19937 rng(20261221);
    for (int32_t i = 0; i < kBaseRecords; ++i) {
      const std::string key = KeyFor(i);
      w.base[key] = CycleData(key, 1, rng);
    }
    RecordMap stored = w.base;
    auto some_stored = [&] {
      auto it = stored.begin();
      std::advance(it, static_cast<long>(rng() % stored.size()));
      return it->first;
    };
    for (int32_t n = 0; n < kCycleSteps; ++n) {
      const uint32_t pick = rng() % 100;
      if (pick < 30) {  // a new record
        const std::string key = KeyFor(kBaseRecords + n);
        const std::string data = CycleData(key, 2, rng);
        stored[key] = data;
        w.cycle.push_back({Op::kStore, key, data});
      } else if (pick < 45) {  // a replace
        const std::string key = some_stored();
        const std::string data = CycleData(key, 3, rng);
        stored[key] = data;
        w.cycle.push_back({Op::kStore, key, data});
      } else if (pick < 75) {
        const std::string key = some_stored();
        stored.erase(key);
        w.cycle.push_back({Op::kDelete, key});
      } else if (pick < 80) {  // a key that is not there
        w.cycle.push_back({Op::kDelete, KeyFor(100000 + n)});
      } else if (pick < 95) {
        w.cycle.push_back({Op::kGet, rng() % 3 == 0 ? KeyFor(100000 + n) : some_stored()});
      } else {
        w.cycle.push_back({Op::kWalk, some_stored()});
      }
    }
    return w;
  }();
  return workload;
}

bool IsFailureText(const char* text) {
  return text == vrn::kOpenFileError || text == vrn::kMemoryAllocationError;
}

std::string Short(const std::string& key) { return key.substr(0, 7); }

// The current header and every page below the next unused page that is not
// listed as free: the pages of the committed state.
std::set<int32_t> CommittedPages(const PageFile& file) {
  const int32_t header = file.CurrentHeader();
  const testing_support::FreeListContents free_list = testing_support::ReadFreeList(file);
  const std::set<int32_t> free_entries(free_list.entries.begin(), free_list.entries.end());
  std::set<int32_t> pages{header};
  const int32_t next_unused = file.Word(header, 2);
  for (int32_t p = 2; p < next_unused; ++p) {
    if (free_entries.count(p) == 0) pages.insert(p);
  }
  return pages;
}

// The failing calls n = shard + 1, shard + 1 + shards, ... of one kind; the
// shards of a kind run side by side.
struct FaultCase {
  platform::FaultKind kind;
  int32_t shard = 0;
  int32_t shards = 1;
};

std::string KindName(platform::FaultKind kind) {
  static const char* const kNames[] = {"Open", "Read", "Write", "Sync", "Alloc"};
  return kNames[kind];
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  const FaultCase& c = info.param;
  if (c.shards == 1) return KindName(c.kind);
  return KindName(c.kind) + std::to_string(c.shard + 1) + "of" + std::to_string(c.shards);
}

class FailedCycleTest : public testing_support::PageStoreTest,
                        public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    StubOutFlushes();
    path_ = dir_.File("cycle.db");
    BuildBase();
  }

  // The database of the last commit, loaded in create mode.
  void BuildBase() {
    const std::string path = dir_.File("base.db");
    const int32_t db = OpenDatabase(path, VRNWEX_OPEN_CREATE);
    ASSERT_GE(db, 0);
    for (const auto& [key, data] : TheWorkload().base) {
      ASSERT_EQ(StoreRecord(db, key, data), 1) << Short(key);
    }
    ASSERT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0);
    base_ = PageFile::Load(path);
    base_pages_ = CommittedPages(base_);
  }

  void WriteBase() {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(base_.bytes.data(), 1, base_.bytes.size(), f), base_.bytes.size());
    std::fclose(f);
  }

  // What the cycle did: "" when every step and the file agree with the
  // rules above, else the first disagreement.
  struct CycleRun {
    std::string problem;
    bool committed = false;
    bool failed_in_commit = false;
    bool refused = false;  // the cycle was seen to refuse calls
    RecordMap acknowledged;
  };

  CycleRun RunCycle(const platform::FaultPlan& plan, int64_t* calls) {
    CycleRun run;
    WriteBase();
    const int32_t scratch = GetParam().kind == platform::kFaultAlloc ? HoldPooledBuffers() : -1;
    platform::ArmFaults(plan);
    RunSteps(&run);
    *calls = platform::FaultCount(GetParam().kind);
    platform::DisarmFaults();
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
      if (vrn::IsOpenDatabase(db)) VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD);
    }
    if (scratch >= 0) vrn::CloseFileSlot(scratch, vrn::kCloseDelete, why);
    return run;
  }

  void RunSteps(CycleRun* run) {
    RecordMap& model = run->acknowledged;
    model = TheWorkload().base;
    bool failed = false;            // a call has failed
    const char* failure = nullptr;  // the text it left
    vrn::ClearFailure();
    const int32_t db = OpenDatabase(path_, VRNWEX_OPEN_UPDATE);
    if (db < 0) {  // an open that fails leaves the file alone, whatever it says
      const char* text = vrn::LastFailure();
      if (text != nullptr && !IsFailureText(text) && text != vrn::kNotAVrnFile) {
        run->problem = std::string("the open failed with ") + text;
      }
      return;
    }

    // Classifies a step's outcome; false stops the run with a problem.
    auto settle = [&](bool agrees, const std::string& step) {
      const char* text = vrn::LastFailure();
      if (agrees) {
        if (run->refused) run->problem = step + " went ahead on a cycle that refused calls";
        return run->problem.empty();
      }
      if (!failed) {
        // A failure that changed nothing may keep the message it found; one
        // that broke the cycle names an I/O or memory failure.
        if (text != nullptr && !IsFailureText(text)) run->problem = step + " failed with " + text;
        failed = true;
        failure = text;
        return run->problem.empty();
      }
      // A later call that does not agree must be the refusal.
      if (text != failure) {
        run->problem = step + " gave " + (text ? text : "no message") + " after a failure with " +
                       (failure ? failure : "no message");
      }
      run->refused = true;
      return run->problem.empty();
    };

    for (const Step& step : TheWorkload().cycle) {
      vrn::ClearFailure();
      const FieldRef key = Ref(step.key);
      const std::string name = Short(step.key);
      bool ok = true;
      switch (step.op) {
        case Op::kStore: {
          const int32_t expected = model.count(step.key) != 0 ? 0 : 1;
          const int32_t result = StoreRecord(db, step.key, step.data);
          if (result != expected && result != -1) {
            run->problem = "store " + name + " gave " + std::to_string(result);
            return;
          }
          if (result == expected) model[step.key] = step.data;
          ok = settle(result == expected, "store " + name);
          break;
        }
        case Op::kDelete: {
          const bool stored = model.count(step.key) != 0;
          const int32_t result = VRN_EXPORT_NAME(Delete)(db, &key);
          bool agrees;
          if (stored) {
            if (result != 0 && result != -1) {
              run->problem = "delete " + name + " gave " + std::to_string(result);
              return;
            }
            agrees = result == 0;
            if (agrees) model.erase(step.key);
          } else {
            if (result != -1) {
              run->problem = "delete of the missing " + name + " succeeded";
              return;
            }
            agrees = vrn::LastFailure() == vrn::kRecordNotFound;
          }
          ok = settle(agrees, "delete " + name);
          break;
        }
        case Op::kGet: {
          const RecordView* view = VRN_EXPORT_NAME(Get)(db, &key, 0);
          const auto it = model.find(step.key);
          bool agrees;
          if (view == nullptr) {
            agrees = it == model.end() && vrn::LastFailure() == vrn::kRecordNotFound;
          } else {
            if (it == model.end() || KeyOfView(view) != it->first ||
                DataOfView(view) != it->second) {
              run->problem = "get " + name + " delivered a wrong record";
              return;
            }
            agrees = true;
          }
          ok = settle(agrees, "get " + name);
          break;
        }
        case Op::kWalk: {
          // From the record at or after the key, five steps on.
          auto it = model.lower_bound(step.key);
          const RecordView* view = VRN_EXPORT_NAME(Get)(db, &key, 1);
          bool agrees = true;
          for (int32_t n = 0; n < 6 && agrees; ++n) {
            if (n > 0) {
              vrn::ClearFailure();
              view = VRN_EXPORT_NAME(Next)(db, nullptr);
              ++it;
            }
            if (view == nullptr) {
              agrees = it == model.end() && vrn::LastFailure() == vrn::kRecordNotFound;
              break;
            }
            if (it == model.end() || KeyOfView(view) != it->first ||
                DataOfView(view) != it->second) {
              run->problem = "walk from " + name + " delivered a wrong record";
              return;
            }
          }
          ok = settle(agrees, "walk from " + name);
          break;
        }
      }
      if (!ok) return;
    }

    vrn::ClearFailure();
    const int32_t closed = VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT);
    run->committed = closed == 0;
    if (closed == 0 && run->refused) {
      run->problem = "a cycle that refused calls was committed";
    } else if (closed != 0 && !failed) {
      run->failed_in_commit = true;
      if (!IsFailureText(vrn::LastFailure()) && vrn::LastFailure() != nullptr) {
        run->problem = std::string("the commit failed with ") + vrn::LastFailure();
      }
    } else if (closed != 0 && (failure == nullptr || vrn::LastFailure() != failure)) {
      run->problem = std::string("the commit of a failed cycle gave ") +
                     (vrn::LastFailure() ? vrn::LastFailure() : "no message");
    }
  }

  // "" when the file is as the rules allow after the run.
  std::string CheckFile(const CycleRun& run) {
    const testing_support::LibraryRecords read = testing_support::ReadThroughLibrary(path_);
    const bool holds_new =
        read.opened && read.walk_problem.empty() && read.records == run.acknowledged;
    if (run.committed ||
        (run.failed_in_commit && GetParam().kind == platform::kFaultSync && holds_new)) {
      if (!read.opened) return "the committed file does not open";
      if (!read.walk_problem.empty()) return read.walk_problem;
      if (read.records != run.acknowledged) {
        return "the commit holds " + testing_support::Summary(read.records) + ", acknowledged " +
               testing_support::Summary(run.acknowledged);
      }
      const vrn::ConsistencyReport report =
          vrn::WalkDatabaseFile(path_.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
      return report.ok ? "" : "consistency walk: " + report.problem;
    }
    const PageFile after = PageFile::Load(path_);
    if (after.CurrentHeader() != base_.CurrentHeader()) return "another header became current";
    for (int32_t page : base_pages_) {
      if (after.Page(page) != base_.Page(page)) {
        return "page " + std::to_string(page) + " of the last commit changed";
      }
    }
    return "";
  }

  std::string path_;
  PageFile base_;
  std::set<int32_t> base_pages_;
};

TEST_P(FailedCycleTest, EveryCallFailingOnceCostsNoAcknowledgedOrCommittedRecord) {
  const platform::FaultKind kind = GetParam().kind;
  int64_t calls = 0;
  const CycleRun clean = RunCycle(platform::FaultPlan{}, &calls);
  ASSERT_EQ(clean.problem, "");
  ASSERT_TRUE(clean.committed);
  ASSERT_EQ(CheckFile(clean), "");
  ASSERT_GT(calls, 0);

  int32_t problems = 0;
  int32_t refused = 0;
  int32_t committed = 0;
  int32_t tried = 0;
  // The shard's own cases count from 0, so that a sampled sweep takes as many
  // from every shard.
  const int64_t first = 1 + GetParam().shard;
  const int64_t shard_cases = calls < first ? 0 : (calls - first) / GetParam().shards + 1;
  for (int64_t n = first; n <= calls && problems < 5; n += GetParam().shards) {
    if (!testing_support::SweepTakes((n - first) / GetParam().shards, shard_cases)) continue;
    ++tried;
    platform::FaultPlan plan;
    plan.fail_at[kind] = n;
    int64_t made = 0;
    const CycleRun run = RunCycle(plan, &made);
    std::string problem = run.problem;
    if (problem.empty()) problem = CheckFile(run);
    if (!problem.empty()) {
      ADD_FAILURE() << "call " << n << " of " << calls << ": " << problem;
      ++problems;
    }
    refused += run.refused ? 1 : 0;
    committed += run.committed ? 1 : 0;
  }
  std::printf(
      "%s once, cycle carried on to commit: %d of %lld failing calls tried, %d "
      "committed, %d cycles refused calls\n",
      CaseName({GetParam(), 0}).c_str(), tried, static_cast<long long>(calls), committed, refused);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedCycleTest,
    ::testing::Values(FaultCase{platform::kFaultRead, 0, 4}, FaultCase{platform::kFaultRead, 1, 4},
                      FaultCase{platform::kFaultRead, 2, 4}, FaultCase{platform::kFaultRead, 3, 4},
                      FaultCase{platform::kFaultWrite, 0, 2},
                      FaultCase{platform::kFaultWrite, 1, 2}, FaultCase{platform::kFaultSync},
                      FaultCase{platform::kFaultAlloc}),
    CaseName);

}  // namespace
