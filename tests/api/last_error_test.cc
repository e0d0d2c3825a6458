// LastError, the last error text without a message box, in both libraries:
// after each failure that records one of the six texts it returns exactly that
// text (the same one Error would show), "No error" when none is recorded, and
// it shows nothing, prints nothing, and leaves the last error message and the
// message buffer as they were. On POSIX systems the dialog front end is
// replaced by one that records every box; on Windows, where Error would show
// a real box, the suite only runs LastError (a box would hold the run up).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "platform/platform.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#if !defined(_WIN32)
#include "tests/support/scripted_dialogs.h"
#endif
#include "tests/support/temp_dir.h"

namespace {

using testing_support::OpenDatabase;
using testing_support::Ref;
using testing_support::StoreRecord;

constexpr int32_t kPage = 3072;

class LastErrorTest : public testing_support::PageStoreTest {
 public:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // An empty database, committed and closed.
  void MakeDatabase(const std::string& path) {
    const int32_t db = OpenDatabase(path, VRNWEX_OPEN_CREATE);
    ASSERT_GE(db, 0);
    ASSERT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0);
  }

  // A freshly created, empty database that stays open.
  int32_t OpenEmpty(const std::string& name) {
    return OpenDatabase(Path(name), VRNWEX_OPEN_CREATE);
  }

  // LastError as a host calls it, with the window front end replaced by one
  // that records every box and dialog, standard error captured and the
  // message buffer filled with a pattern: nothing of these may change.
  std::string CallLastError() {
#if !defined(_WIN32)
    testing_support::ScriptedDialogs boxes;
#endif
    std::memset(vrn::g_shared.message_buffer, 'x', sizeof vrn::g_shared.message_buffer);
    const char* recorded = vrn::LastFailure();
    testing::internal::CaptureStderr();
    const char* text = VRN_EXPORT_NAME(LastError)();
    const char* again = VRN_EXPORT_NAME(LastError)();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
#if !defined(_WIN32)
    EXPECT_TRUE(boxes.message_boxes.empty()) << boxes.message_boxes.front();
    EXPECT_EQ(boxes.runs, 0);
#endif
    EXPECT_EQ(vrn::LastFailure(), recorded);
    EXPECT_EQ(again, text);
    for (size_t i = 0; i < sizeof vrn::g_shared.message_buffer; ++i) {
      if (vrn::g_shared.message_buffer[i] != 'x') {
        ADD_FAILURE() << "message buffer changed at " << i;
        break;
      }
    }
    if (text == nullptr) {
      ADD_FAILURE() << "LastError returned null";
      return "";
    }
    // The text is the recorded one itself, not a copy that a later call
    // could overwrite.
    if (recorded != nullptr) {
      EXPECT_EQ(text, recorded);
    }
    return text;
  }
};

TEST_F(LastErrorTest, ReturnsTheTextOfEachFailureWithoutShowingIt) {
  struct Case {
    const char* name;
    // Makes the failure; returns the failing call's result as 0 (a failure
    // result: -1 or null) or 1 (an unexpected success).
    std::function<int(LastErrorTest&)> fail;
    const char* text;
  };
  const Case kCases[] = {
      {"a missing file", [](LastErrorTest& t) {
         return OpenDatabase(t.Path("missing.db"), VRNWEX_OPEN_UPDATE) == -1 ? 0 : 1;
       }, "Not a Vrn file"},
      {"a file opened twice for update", [](LastErrorTest& t) {
         t.MakeDatabase(t.Path("twice.db"));
         if (OpenDatabase(t.Path("twice.db"), VRNWEX_OPEN_UPDATE) < 0) return 1;
         return OpenDatabase(t.Path("twice.db"), VRNWEX_OPEN_UPDATE) == -1 ? 0 : 1;
       }, "Open file error"},
      {"a positioning mode out of range", [](LastErrorTest& t) {
         const int32_t db = t.OpenEmpty("mode.db");
         const FieldRef key = Ref("k");
         return db >= 0 && VRN_EXPORT_NAME(Get)(db, &key, 3) == nullptr ? 0 : 1;
       }, "Invalid key or data field length or mode"},
      {"data longer than a page holds", [](LastErrorTest& t) {
         const int32_t db = t.OpenEmpty("long.db");
#if defined(VRN_FLAVOR_WEX)
         // The collating store refuses over-long host data without a message;
         // attributed data that outgrow the page are refused with one.
         const std::string data(3062, 'd');
         const FieldRef key = Ref("k"), value = Ref(data);
         return db >= 0 && VRN_EXPORT_NAME(Store)(db, &key, &value, "a", 1) == -1 ? 0 : 1;
#else
         return db >= 0 && StoreRecord(db, "k", std::string(3063, 'd')) == -1 ? 0 : 1;
#endif
       }, "Invalid key or data field length or mode"},
      {"an exact lookup of a missing key", [](LastErrorTest& t) {
         const int32_t db = t.OpenEmpty("empty.db");
         const FieldRef key = Ref("k");
         return db >= 0 && VRN_EXPORT_NAME(Get)(db, &key, VRNWEX_GET_EXACT) == nullptr ? 0 : 1;
       }, "Record not found"},
      {"a delete of a missing key", [](LastErrorTest& t) {
         const int32_t db = t.OpenEmpty("delete.db");
         const FieldRef key = Ref("k");
         return db >= 0 && VRN_EXPORT_NAME(Delete)(db, &key) == -1 ? 0 : 1;
       }, "Record not found"},
      {"a root page without entries", [](LastErrorTest& t) {
         const std::string path = t.Path("damaged.db");
         t.MakeDatabase(path);
         std::string bytes = testing_support::ReadWholeFile(path);
         if (bytes.size() < 3 * kPage) return 1;
         bytes[2 * kPage] = 0;  // the root's first total length: its run ends at once
         bytes[2 * kPage + 1] = 0;
         testing_support::WriteWholeFile(path, bytes);
         return OpenDatabase(path, VRNWEX_OPEN_UPDATE) == -1 ? 0 : 1;
       }, "Vrn file corrupted"},
      {"a path that cannot be written out", [](LastErrorTest& t) {
         // Beyond 8 open databases a store on another one writes out the
         // active database's path first; every write fails.
         for (int32_t i = 0; i < 9; ++i) {
           if (t.OpenEmpty("db" + std::to_string(i)) != i) return 1;
         }
         if (StoreRecord(8, "a", "1") != 1) return 1;
         platform::FaultPlan plan;
         plan.fail_at[platform::kFaultWrite] = 1;
         plan.persistent[platform::kFaultWrite] = true;
         platform::ArmFaults(plan);
         const int32_t result = StoreRecord(0, "a", "1");
         platform::DisarmFaults();
         return result == -1 ? 0 : 1;
       }, "Memory allocation error"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(CallLastError(), "No error");
    ASSERT_EQ(c.fail(*this), 0) << "the failing call succeeded";
    ASSERT_NE(vrn::LastFailure(), nullptr);
    EXPECT_EQ(CallLastError(), c.text);
#if !defined(_WIN32)
    {
      // Error fills its buffer with the same text.
      testing_support::ScriptedDialogs boxes;
      EXPECT_STREQ(VRN_EXPORT_NAME(Error)(nullptr, "c"), c.text);
      EXPECT_EQ(boxes.message_boxes.size(), 1u);
    }
    EXPECT_EQ(CallLastError(), c.text);
#endif
  }
}

// The text stays until a successful retrieval clears it; other successful
// calls keep it, as they keep the last error message.
TEST_F(LastErrorTest, TextLastsUntilASuccessfulRetrieval) {
  const int32_t db = OpenDatabase(Path("keep.db"), VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  const FieldRef key = Ref("k");
  ASSERT_EQ(VRN_EXPORT_NAME(Get)(db, &key, VRNWEX_GET_EXACT), nullptr);
  EXPECT_EQ(CallLastError(), "Record not found");
  ASSERT_EQ(StoreRecord(db, "k", "v"), 1);
  EXPECT_EQ(CallLastError(), "Record not found");
  ASSERT_NE(VRN_EXPORT_NAME(Get)(db, &key, VRNWEX_GET_EXACT), nullptr);
  EXPECT_EQ(CallLastError(), "No error");
  ASSERT_EQ(VRN_EXPORT_NAME(Next)(db, &key), nullptr);
  EXPECT_EQ(CallLastError(), "Record not found");
}

// Refusals that record nothing leave the earlier text.
TEST_F(LastErrorTest, RefusalsWithoutAMessageKeepTheEarlierText) {
  ASSERT_EQ(OpenDatabase(Path("missing.db"), VRNWEX_OPEN_UPDATE), -1);
  ASSERT_EQ(CallLastError(), "Not a Vrn file");
  const FieldRef key = Ref("k");
  EXPECT_EQ(VRN_EXPORT_NAME(Get)(99, &key, VRNWEX_GET_EXACT), nullptr);
  EXPECT_EQ(VRN_EXPORT_NAME(Delete)(-1, &key), -1);
  EXPECT_EQ(VRN_EXPORT_NAME(Close)(3, VRNWEX_CLOSE_COMMIT), 0);
  EXPECT_EQ(CallLastError(), "Not a Vrn file");
}

}  // namespace
