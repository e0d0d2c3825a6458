// The frame's process-wide state: what a freshly loaded library holds, how
// load notifications initialise it (only the first attach does), and the six
// failure texts hosts see through the Error operation.
#include "api/shared_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

// Stands for a root node: a slot is busy while its root node is not null.
vrn::PathNode* BusyNode() {
  static char node;
  return reinterpret_cast<vrn::PathNode*>(&node);
}

class SharedStateTest : public testing::Test {
 protected:
  void SetUp() override { vrn::ResetSharedStateForTesting(); }
  void TearDown() override { vrn::ResetSharedStateForTesting(); }
};

TEST_F(SharedStateTest, ResetLeavesTheStateOfAFreshlyLoadedLibrary) {
  // Dirty everything first so the reset has something to undo.
  for (vrn::DatabaseSlot& slot : vrn::g_databases) {
    slot.root_node = BusyNode();
    slot.open_mode = 0x22;
    slot.current_position = BusyNode();
    slot.author[0] = 'M';
    slot.since = 1;
    slot.before = 2;
    slot.accept_without_data = 1;
    slot.filter_on = 1;
  }
  vrn::g_record_view.record_date = 7;
  vrn::g_record_view.match_state = 1;
  vrn::g_shared.open_count = 5;
  vrn::g_shared.active_database = 3;
  vrn::RecordFailure(vrn::kRecordNotFound);
  vrn::g_shared.message_buffer[0] = 'x';
  const platform::ModuleHandle module = vrn::g_shared.module;

  vrn::ResetSharedStateForTesting();

  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
    SCOPED_TRACE(testing::Message() << "db " << db);
    const vrn::DatabaseSlot& slot = vrn::g_databases[db];
    EXPECT_EQ(slot.root_node, nullptr);
    EXPECT_FALSE(vrn::IsOpenDatabase(db));
    EXPECT_EQ(slot.current_position, nullptr);
    EXPECT_EQ(slot.author[0], '\0');
    EXPECT_EQ(slot.filter_on, 0);
  }
  EXPECT_EQ(vrn::g_shared.active_database, -1);
  EXPECT_EQ(vrn::LastFailure(), nullptr);
  EXPECT_EQ(vrn::g_shared.open_count, 0);
  EXPECT_EQ(vrn::g_shared.message_buffer[0], '\0');
  EXPECT_EQ(vrn::g_record_view.record_date, 0);
  EXPECT_EQ(vrn::g_record_view.match_state, 0);
  EXPECT_EQ(vrn::g_shared.module, module);  // the library is still loaded
}

TEST_F(SharedStateTest, LoadingKeptTheModuleHandle) {
  EXPECT_NE(vrn::g_shared.module, nullptr);
  EXPECT_EQ(vrn::g_shared.module, platform::CurrentModule());
}

TEST_F(SharedStateTest, OnlyTheFirstAttachInitialises) {
  static char other_marker;
  const platform::ModuleHandle loaded = vrn::g_shared.module;
  const platform::ModuleHandle other = &other_marker;
  vrn::g_databases[0].root_node = BusyNode();
  vrn::g_databases[2].root_node = BusyNode();
  vrn::g_databases[15].root_node = BusyNode();

  // Loading this program attached once; a second attach only counts.
  vrn::OnProcessAttach(other);
  EXPECT_TRUE(vrn::IsOpenDatabase(2));
  EXPECT_EQ(vrn::g_shared.module, loaded);

  // Detaching closes nothing, and more detaches than attaches keep the count
  // at zero, so the next attach is a first one again.
  vrn::OnProcessDetach();
  vrn::OnProcessDetach();
  vrn::OnProcessDetach();
  EXPECT_TRUE(vrn::IsOpenDatabase(2));
  EXPECT_EQ(vrn::g_shared.module, loaded);

  vrn::OnProcessAttach(other);
  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
    EXPECT_EQ(vrn::g_databases[db].root_node, nullptr) << "db " << db;
  }
  EXPECT_EQ(vrn::g_shared.module, other);

  // And the attach after that counts again.
  vrn::g_databases[2].root_node = BusyNode();
  vrn::OnProcessAttach(loaded);
  EXPECT_TRUE(vrn::IsOpenDatabase(2));
  EXPECT_EQ(vrn::g_shared.module, other);

  // Back to one attach with the loaded module, as loading left it.
  vrn::OnProcessDetach();
  vrn::g_shared.module = loaded;
}

TEST_F(SharedStateTest, IsOpenDatabaseOnlyForBusySlotsInRange) {
  for (vrn::DatabaseSlot& slot : vrn::g_databases) slot.root_node = BusyNode();
  vrn::g_databases[7].root_node = nullptr;
  for (int32_t db = 0; db < vrn::kDatabaseCount; ++db) {
    EXPECT_EQ(vrn::IsOpenDatabase(db), db != 7) << "db " << db;
  }
  for (int32_t db : {-1, 16, INT32_MAX, INT32_MIN}) {
    EXPECT_FALSE(vrn::IsOpenDatabase(db)) << "db " << db;
  }
}

TEST_F(SharedStateTest, FailureTextsAreExactlyTheSix) {
  struct TextCase {
    const char* text;
    const char* expected;
  };
  const TextCase cases[] = {
      {vrn::kOpenFileError, "Open file error"},
      {vrn::kMemoryAllocationError, "Memory allocation error"},
      {vrn::kNotAVrnFile, "Not a Vrn file"},
      {vrn::kVrnFileCorrupted, "Vrn file corrupted"},
      {vrn::kInvalidLengthOrMode, "Invalid key or data field length or mode"},
      {vrn::kRecordNotFound, "Record not found"},
  };
  for (const TextCase& c : cases) {
    EXPECT_STREQ(c.text, c.expected);
    // The last failure is the text itself, not a copy.
    vrn::RecordFailure(c.text);
    EXPECT_EQ(vrn::LastFailure(), c.text);
  }
  vrn::ClearFailure();
  EXPECT_EQ(vrn::LastFailure(), nullptr);
}

}  // namespace
