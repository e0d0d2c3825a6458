// Power loss at every write. A workload of several update cycles (creation,
// copy-on-write, frees, a pending list that spills into the older header, a
// free list several pages deep) runs once without faults to learn at which
// write each commit became durable and what each commit left; then, for every
// write n, it runs again with every write after n lost (or with write n torn
// in half and the rest lost). The file must then hold exactly the state of the
// last commit whose header write was among the first n writes, with every page
// accounted for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "tests/support/directory_db.h"
#include "tests/support/failure_cause.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"

namespace {

using testing_support::AuditPageAccounting;
using testing_support::DirectoryDb;
using testing_support::DirectorySnapshot;
using testing_support::PageFile;
using testing_support::SnapshotDirectoryFile;

struct Cycle {
  int32_t keep;     // free data pages from the front until this many are left
  int32_t modify;   // then rewrite the first `modify` pages
  int32_t grow_to;  // then add pages until this many are listed
};

constexpr Cycle kWorkload[] = {
    {0, 0, 40},       // create
    {35, 20, 45},     // copy-on-write, frees, adds reusing nothing yet
    {45, 0, 760},     // a large cycle of new pages
    {60, 60, 60},     // over 760 pending numbers: the older header holds the bottom
    {60, 10, 110},    // allocation from a free list that spans several pages
    {100, 100, 100},  // everything rewritten
};

// Runs the workload; false when an operation failed (expected after a cut).
// When `commit_writes` is given, records the write count after each commit
// and, in `snapshots`, what the file holds then.
bool RunWorkload(const std::string& path, std::vector<int64_t>* commit_writes,
                 std::vector<DirectorySnapshot>* snapshots) {
  uint32_t tag = 1;
  bool first = true;
  for (const Cycle& cycle : kWorkload) {
    DirectoryDb db;
    if (!db.Open(path, first ? vrn::kOpenModeCreate : 0x22)) return false;
    first = false;
    bool ok = true;
    while (ok && db.count() > cycle.keep) ok = db.FreeDataPage(0);
    for (int32_t i = 0; ok && i < cycle.modify && i < db.count(); ++i) ok = db.ModifyPage(i, ++tag);
    while (ok && db.count() < cycle.grow_to) ok = db.AddPage(++tag);
    if (!ok) {
      db.Close(vrn::kCloseDiscard);
      return false;
    }
    if (!db.Close(vrn::kCloseCommit)) return false;
    if (commit_writes != nullptr) {
      commit_writes->push_back(platform::FaultCount(platform::kFaultWrite));
      snapshots->push_back(SnapshotDirectoryFile(path));
      const std::string audit =
          AuditPageAccounting(PageFile::Load(path), snapshots->back().live_pages);
      EXPECT_EQ(audit, "") << "after commit " << snapshots->size();
    }
  }
  return true;
}

class CrashTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    StubOutFlushes();
    path_ = dir_.File("crash.db");
    platform::ArmFaults(platform::FaultPlan{});
    ASSERT_TRUE(RunWorkload(path_, &commit_writes_, &snapshots_));
    total_writes_ = platform::FaultCount(platform::kFaultWrite);
    for (const DirectorySnapshot& s : snapshots_) ASSERT_TRUE(s.valid);
    ASSERT_FALSE(HasFailure());
    // The workload must reach the paths it is meant to exercise.
    ASSERT_EQ(snapshots_.size(), std::size(kWorkload));
    ASSERT_GT(total_writes_, 900);
    std::remove(path_.c_str());
  }

  // Expected state after a cut at write n: the last commit durable by then.
  int32_t DurableCommits(int64_t n) const {
    int32_t j = 0;
    while (j < static_cast<int32_t>(commit_writes_.size()) && commit_writes_[j] <= n) ++j;
    return j;
  }

  void CheckCutAt(int64_t n, const platform::FaultPlan& plan) {
    std::remove(path_.c_str());
    platform::ArmFaults(plan);
    RunWorkload(path_, nullptr, nullptr);
    platform::DisarmFaults();
    TearDownSlots();

    const int32_t durable = DurableCommits(n);
    const DirectorySnapshot found = SnapshotDirectoryFile(path_);
    vrn::PageBuffer* root = nullptr;
    const int32_t slot = vrn::ShadowOpen(path_.c_str(), 0x22, &root, why);
    if (durable == 0) {
      EXPECT_FALSE(found.valid) << "cut " << n;
      EXPECT_EQ(slot, -1) << "cut " << n;
      if (slot >= 0) vrn::ShadowClose(slot, vrn::kCloseDiscard, root, why);
      return;
    }
    ASSERT_GE(slot, 0) << "cut " << n;
    vrn::ShadowClose(slot, vrn::kCloseDiscard, root, why);
    EXPECT_TRUE(found == snapshots_[durable - 1])
        << "cut " << n << ": not the state of commit " << durable;
    EXPECT_EQ(AuditPageAccounting(PageFile::Load(path_), found.live_pages), "") << "cut " << n;
  }

  // Slots left open by a workload that stopped half-way.
  void TearDownSlots() {
    for (int32_t slot = 0; slot < vrn::kFileSlotCount; ++slot) {
      if (vrn::g_file_slots[slot].record != nullptr) vrn::CloseFileSlot(slot, 0x42, why);
    }
  }

  std::string path_;
  std::vector<int64_t> commit_writes_;
  std::vector<DirectorySnapshot> snapshots_;
  int64_t total_writes_ = 0;
};

TEST_F(CrashTest, EveryLostWriteLeavesTheLastOrTheNewCommit) {
  for (int64_t n = 0; n <= total_writes_; ++n) {
    platform::FaultPlan plan;
    plan.writes_kept = n == 0 ? 0 : n;
    if (n == 0) plan.torn_write_at = 1, plan.torn_bytes = 0;  // nothing reaches the file
    CheckCutAt(n, plan);
    if (HasFailure()) break;
  }
  std::cout << "cut points tried: " << total_writes_ + 1 << "\n";
}

TEST_F(CrashTest, EveryTornWriteLeavesTheLastOrTheNewCommit) {
  for (int64_t n = 1; n <= total_writes_; ++n) {
    platform::FaultPlan plan;
    plan.torn_write_at = n;
    plan.torn_bytes = vrn::kPageSize / 2;
    // A torn page write never completes a commit. The commit's last write is
    // its header's stamp alone, four bytes that a tear keeps whole.
    const bool stamp_write =
        std::find(commit_writes_.begin(), commit_writes_.end(), n) != commit_writes_.end();
    CheckCutAt(stamp_write ? n : n - 1, plan);
    if (HasFailure()) break;
  }
  std::cout << "torn writes tried: " << total_writes_ << "\n";
}

}  // namespace
