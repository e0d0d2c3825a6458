// Injected failures under the exported operations: for every open, read,
// write, flush and allocation that a workload of stores, replaces, deletes,
// lookups and walks makes, that call fails in one run (once, or from then on).
// The operation that meets the failure must return its failure result with a
// message that names an I/O or memory failure (or none), never a wrong record
// or "Record not found"; after the host closes without commit, the file must
// reopen holding exactly its last commit (or, when the flush after a commit's
// header failed, possibly that commit), and pass the consistency walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "pagestore/file_slots.h"
#include "platform/platform.h"
#include "tests/support/api_workload.h"
#include "tests/support/failure_cause.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/sweep_sample.h"

namespace {

using testing_support::LibraryRecords;
using testing_support::ReadThroughLibrary;
using testing_support::RecordMap;
using testing_support::Summary;
using testing_support::WorkloadRun;

struct FaultCase {
  platform::FaultKind kind;
  bool persistent;
};

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  static const char* const kNames[] = {"Open", "Read", "Write", "Sync", "Alloc"};
  return std::string(kNames[info.param.kind]) + (info.param.persistent ? "FromThenOn" : "Once");
}

bool IsFailureMessage(const char* message) {
  return message == nullptr || message == vrn::kOpenFileError ||
         message == vrn::kMemoryAllocationError || message == vrn::kNotAVrnFile;
}

class CallFaultTest : public testing_support::PageStoreTest,
                      public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    StubOutFlushes();
    path_ = dir_.File("faults.db");
  }

  // Runs the workload with `plan` armed; afterwards every database is closed
  // without commit, as a host would after a failure.
  WorkloadRun RunArmed(const platform::FaultPlan& plan, int64_t* calls) {
    std::remove(path_.c_str());
    const int32_t scratch = GetParam().kind == platform::kFaultAlloc ? HoldPooledBuffers() : -1;
    platform::ArmFaults(plan);
    WorkloadRun run = testing_support::RunApiWorkload(path_);
    *calls = platform::FaultCount(GetParam().kind);
    platform::DisarmFaults();
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
      if (vrn::IsOpenDatabase(db)) VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD);
    }
    for (int32_t slot = 0; slot < vrn::kFileSlotCount; ++slot) {
      if (vrn::g_file_slots[slot].record != nullptr) {
        vrn::CloseFileSlot(slot, slot == scratch ? vrn::kCloseDelete : vrn::kCloseDiscard, why);
      }
    }
    return run;
  }

  // "" when the run and the file it left are as they must be after call n
  // failed.
  std::string Check(const WorkloadRun& run, int64_t n, int64_t calls) {
    if (!run.divergence.empty()) return "wrong result at " + run.divergence;
    if (calls < n) return "the failing call was never made";
    if (run.completed) return "the failure went unreported";
    if (!IsFailureMessage(run.message_after)) {
      return run.failed_step + " reported " + run.message_after;
    }
    const RecordMap* expected = run.commits.empty() ? nullptr : &run.commits.back().records;
    // A flush that fails after the new header was written leaves it open
    // whether the commit reached the disk.
    const bool either = run.failed_in_commit && GetParam().kind == platform::kFaultSync;
    const LibraryRecords read = ReadThroughLibrary(path_);
    if (expected == nullptr && !either) {
      return read.opened ? "a file without a commit opened" : "";
    }
    if (!read.opened) {
      if (expected == nullptr) return "";
      return std::string("reopen failed: ") + (read.open_message ? read.open_message : "");
    }
    if (!read.walk_problem.empty()) return read.walk_problem;
    const bool as_last = expected != nullptr && read.records == *expected;
    const bool as_new = either && read.records == run.commit_in_progress;
    if (!as_last && !as_new) {
      return "after " + run.failed_step + " the file holds " + Summary(read.records) +
             ", last commit " + (expected ? Summary(*expected) : "none");
    }
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path_.c_str(), nullptr, nullptr, testing_support::LibraryOrder());
    if (!report.ok) return "consistency walk: " + report.problem;
    return "";
  }

  std::string path_;
};

TEST_P(CallFaultTest, EveryFailingCallIsReportedAndLeavesTheLastCommit) {
  const platform::FaultKind kind = GetParam().kind;
  int64_t calls = 0;
  const WorkloadRun clean = RunArmed(platform::FaultPlan{}, &calls);
  ASSERT_TRUE(clean.completed) << clean.failed_step << clean.divergence;
  ASSERT_GT(calls, 0);

  int32_t failures = 0;
  int64_t tried = 0;
  for (int64_t n = 1; n <= calls && failures < 5; ++n) {
    if (!testing_support::SweepTakes(n - 1, calls)) continue;
    ++tried;
    platform::FaultPlan plan;
    plan.fail_at[kind] = n;
    plan.persistent[kind] = GetParam().persistent;
    int64_t made = 0;
    const WorkloadRun run = RunArmed(plan, &made);
    const std::string problem = Check(run, n, made);
    if (!problem.empty()) {
      ADD_FAILURE() << "call " << n << " of " << calls << ": " << problem;
      ++failures;
    }
  }
  std::printf("%s: %lld of %lld failing calls checked\n", CaseName({GetParam(), 0}).c_str(),
              static_cast<long long>(tried), static_cast<long long>(calls));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CallFaultTest,
                         ::testing::Values(FaultCase{platform::kFaultOpen, false},
                                           FaultCase{platform::kFaultRead, false},
                                           FaultCase{platform::kFaultRead, true},
                                           FaultCase{platform::kFaultWrite, false},
                                           FaultCase{platform::kFaultWrite, true},
                                           FaultCase{platform::kFaultSync, false},
                                           FaultCase{platform::kFaultAlloc, false},
                                           FaultCase{platform::kFaultAlloc, true}),
                         CaseName);

}  // namespace
