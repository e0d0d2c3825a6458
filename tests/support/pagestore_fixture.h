// Fixture for tests that drive the page store or the exported operations: a
// temporary directory, and afterwards no armed faults, no open database, no
// occupied file slot and a fresh frame.
#ifndef TESTS_SUPPORT_PAGESTORE_FIXTURE_H_
#define TESTS_SUPPORT_PAGESTORE_FIXTURE_H_

#include <gtest/gtest.h>

#include "api/exports.h"
#include "api/shared_state.h"
#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/failure_cause.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

class PageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::DisarmFaults();
    vrn::ResetSharedStateForTesting();
  }
  void TearDown() override {
    if (flushes_stubbed_) platform::CurrentFileOps() = saved_ops_;
    platform::DisarmFaults();
    for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
      if (vrn::IsOpenDatabase(db)) VRN_EXPORT_NAME(Close)(db, 0x42);
    }
    for (int32_t slot = 0; slot < vrn::kFileSlotCount; ++slot) {
      if (vrn::g_file_slots[slot].record != nullptr) vrn::CloseFileSlot(slot, 0x42, why);
    }
    vrn::g_pending_guard = false;
    vrn::ResetSharedStateForTesting();
  }

  // Makes every flush to stable storage succeed without reaching the disk, for
  // tests that simulate power loss by dropping writes (flushes are still
  // counted and can still fail by injection). Undone in TearDown.
  void StubOutFlushes() {
    saved_ops_ = platform::CurrentFileOps();
    flushes_stubbed_ = true;
    platform::CurrentFileOps().sync_file = [](platform::FileHandle) -> int32_t { return 0; };
  }

  // Moves every pooled buffer into a scratch slot, so that what runs next has
  // to allocate its page buffers and allocation failures reach it. The slot's
  // number; TearDown closes it.
  int32_t HoldPooledBuffers() {
    const int32_t scratch =
        vrn::OpenFileSlot(dir_.File("scratch").c_str(), vrn::kOpenModeCreate, why);
    while (vrn::PooledBufferCount() > 0) vrn::NewPageBuffer(scratch, 0);
    return scratch;
  }

  TempDir dir_;

 private:
  platform::FileOps saved_ops_{};
  bool flushes_stubbed_ = false;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PAGESTORE_FIXTURE_H_
