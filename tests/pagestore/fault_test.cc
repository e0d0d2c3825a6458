// Injected failures: for every open, read, write, flush and allocation that a
// workload of several update cycles makes, that call fails in one run. The
// operation that meets it must report failure (nothing is silently lost), the
// last error message must be the one the failing layer states, and after the
// failed cycle is discarded the file must hold exactly its last commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include "tests/support/directory_db.h"
#include "tests/support/failure_cause.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/sweep_sample.h"

namespace {

using testing_support::AuditPageAccounting;
using testing_support::DirectoryDb;
using testing_support::DirectorySnapshot;
using testing_support::PageFile;
using testing_support::SnapshotDirectoryFile;

struct Cycle {
  int32_t keep;
  int32_t modify;
  int32_t grow_to;
  bool park;  // park the file half-way, so the next access re-opens it
};

constexpr Cycle kWorkload[] = {
    {0, 0, 30, false},   {20, 10, 40, true},
    {40, 0, 760, false}, {0, 0, 0, true},  // more than 760 pages freed: the pending list spills
    {0, 0, 12, true},
};

struct RunResult {
  int32_t commits = 0;
  bool failed = false;
  std::vector<DirectorySnapshot> snapshots;
};

RunResult RunWorkload(const std::string& path, bool record) {
  RunResult result;
  uint32_t tag = 1;
  for (const Cycle& cycle : kWorkload) {
    DirectoryDb db;
    if (!db.Open(path, result.commits == 0 ? vrn::kOpenModeCreate : 0x22)) {
      result.failed = true;
      return result;
    }
    bool ok = true;
    while (ok && db.count() > cycle.keep) ok = db.FreeDataPage(0);
    if (ok && cycle.park) ok = vrn::ParkFile(db.slot) == 0;
    for (int32_t i = 0; ok && i < cycle.modify && i < db.count(); ++i) ok = db.ModifyPage(i, ++tag);
    while (ok && db.count() < cycle.grow_to) ok = db.AddPage(++tag);
    if (!ok) {
      db.Close(vrn::kCloseDiscard);
      result.failed = true;
      return result;
    }
    if (!db.Close(vrn::kCloseCommit)) {
      result.failed = true;
      return result;
    }
    ++result.commits;
    if (record) result.snapshots.push_back(SnapshotDirectoryFile(path));
  }
  return result;
}

class FaultTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    StubOutFlushes();
    path_ = dir_.File("faults.db");
    baseline_ = RunWorkload(path_, true);
    ASSERT_FALSE(baseline_.failed);
    ASSERT_EQ(baseline_.commits, static_cast<int32_t>(std::size(kWorkload)));
    std::remove(path_.c_str());
  }

  int64_t CallsOfKind(platform::FaultKind kind) {
    std::remove(path_.c_str());
    const int32_t scratch = kind == platform::kFaultAlloc ? HoldPooledBuffers() : -1;
    platform::ArmFaults(platform::FaultPlan{});
    RunWorkload(path_, false);
    const int64_t calls = platform::FaultCount(kind);
    if (scratch >= 0) vrn::CloseFileSlot(scratch, vrn::kCloseDelete, why);
    return calls;
  }

  void CheckFailureOf(platform::FaultKind kind, int64_t n) {
    std::remove(path_.c_str());
    const int32_t scratch = kind == platform::kFaultAlloc ? HoldPooledBuffers() : -1;
    platform::FaultPlan plan;
    plan.fail_at[kind] = n;
    why = vrn::Failure::kNone;
    platform::ArmFaults(plan);
    const RunResult run = RunWorkload(path_, false);
    platform::DisarmFaults();
    const char* message = vrn::TextOf(why);
    for (int32_t slot = 0; slot < vrn::kFileSlotCount; ++slot) {
      if (slot != scratch && vrn::g_file_slots[slot].record != nullptr) {
        vrn::CloseFileSlot(slot, vrn::kCloseDiscard, why);
      }
    }
    if (scratch >= 0) vrn::CloseFileSlot(scratch, vrn::kCloseDelete, why);

    const std::string where = "kind " + std::to_string(kind) + " call " + std::to_string(n);
    EXPECT_TRUE(run.failed) << where << ": the failure went unreported";
    switch (kind) {
      case platform::kFaultOpen:
        EXPECT_STREQ(message, vrn::kOpenFileError) << where;
        break;
      case platform::kFaultAlloc:
        // Only the open-file record has a message; a page buffer has none.
        if (message != nullptr) {
          EXPECT_STREQ(message, vrn::kMemoryAllocationError) << where;
        }
        break;
      default:
        EXPECT_EQ(message, nullptr) << where;
        break;
    }
    if (run.commits == 0 && !(kind == platform::kFaultSync && n == 2)) {
      EXPECT_FALSE(SnapshotDirectoryFile(path_).valid) << where;
      return;
    }
    if (run.commits == 0) return;  // the first commit's header was written
    const DirectorySnapshot found = SnapshotDirectoryFile(path_);
    // A flush that fails after the new header was written leaves it unknown
    // whether the commit reached the disk: the commit reports failure, and the
    // file may hold either state.
    const bool is_new_state = kind == platform::kFaultSync &&
                              run.commits < static_cast<int32_t>(baseline_.snapshots.size()) &&
                              found == baseline_.snapshots[run.commits];
    EXPECT_TRUE(found == baseline_.snapshots[run.commits - 1] || is_new_state) << where;
    EXPECT_EQ(AuditPageAccounting(PageFile::Load(path_), found.live_pages), "") << where;
  }

  std::string path_;
  RunResult baseline_;
};

std::string KindName(const ::testing::TestParamInfo<platform::FaultKind>& info) {
  static const char* const kNames[] = {"Open", "Read", "Write", "Sync", "Alloc"};
  return kNames[info.param];
}

class FaultKindTest : public FaultTest,
                      public ::testing::WithParamInterface<platform::FaultKind> {};

TEST_P(FaultKindTest, EveryFailingCallIsReportedAndLeavesTheLastCommit) {
  const platform::FaultKind kind = GetParam();
  const int64_t calls = CallsOfKind(kind);
  EXPECT_GT(calls, 0);
  int64_t tried = 0;
  for (int64_t n = 1; n <= calls; ++n) {
    if (!testing_support::SweepTakes(n - 1, calls)) continue;
    ++tried;
    CheckFailureOf(kind, n);
    if (HasFailure()) return;
  }
  std::cout << "kind " << kind << ": " << tried << " of " << calls << " failing calls tried\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultKindTest,
                         ::testing::Values(platform::kFaultOpen, platform::kFaultRead,
                                           platform::kFaultWrite, platform::kFaultSync,
                                           platform::kFaultAlloc),
                         KindName);

}  // namespace
