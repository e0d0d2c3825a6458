// The collating library carries the same filter dialog under its own names:
// WexMakeFilter shows it and stores the result, WexDatumDlgProc handles the
// same messages, and WexMakeFilter refuses the same database numbers.
#include <gtest/gtest.h>

#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "filter/dialog_template.h"
#include "platform/dialog.h"
#include "tests/support/berlin_time.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/scripted_dialogs.h"

namespace {

using testing_support::Check;
using testing_support::Command;
using testing_support::Snapshot;
using testing_support::Type;

class WexFilterDialogTest : public testing_support::PageStoreTest {
 protected:
  // The expected time below is a fixed number, so the typed day must be converted in one known
  // time zone: midnight of 15.03.1995 in UTC is 795225600, and an hour less in Berlin.
  testing_support::BerlinTime berlin_;
  testing_support::ScriptedDialogs dialogs_;
};

TEST_F(WexFilterDialogTest, EditsTheFilterLikeTheByteOrderLibrary) {
  const std::string path = dir_.File("Autoren.wex");
  const int32_t db = WexOpen(path.c_str(), VRNWEX_OPEN_CREATE, 0, 0);
  ASSERT_GE(db, 0);
  // Nothing is typed in this run, and switching on without a condition yields 0.
  dialogs_.AddRun({Command(vrn::kSwitchOnButton)});
  EXPECT_EQ(WexMakeFilter(db, nullptr), 0);
  dialogs_.AddRun({Type(vrn::kAuthorField, "M\xFCller"), Type(vrn::kSinceDayField, "15"),
                   Type(vrn::kSinceMonthField, "03"), Type(vrn::kSinceYearField, "95"),
                   Check(vrn::kAcceptWithoutDataBox, false), Command(vrn::kSwitchOnButton)});
  EXPECT_EQ(WexMakeFilter(db, nullptr), 1);
  EXPECT_EQ(WexGetFilter(db), 1);
  // A reference, so the checks after the third run see the slot as that run left it.
  const vrn::DatabaseSlot& slot = vrn::g_databases[db];
  EXPECT_STREQ(slot.author, "M\xFCller");
  EXPECT_EQ(slot.since, 795222000);  // 15.03.1995 00:00 local time
  EXPECT_EQ(slot.before, 0);
  EXPECT_EQ(slot.accept_without_data, 0);

  // Three runs and one Snapshot give four states: 0 to 2 are the openings of the runs, 3 is the
  // dialog after the clear button.
  dialogs_.AddRun({Command(vrn::kClearButton), Snapshot(), Command(vrn::kSwitchOffButton)});
  EXPECT_EQ(WexMakeFilter(db, nullptr), 0);
  ASSERT_EQ(dialogs_.states.size(), 4u);
  EXPECT_EQ(dialogs_.states[0].caption, "Autoren.wex");
  EXPECT_EQ(dialogs_.states[2].texts.at(vrn::kAuthorField), "M\xFCller");
  EXPECT_EQ(dialogs_.states[2].texts.at(vrn::kSinceDayField), "15");
  EXPECT_EQ(dialogs_.states[3].texts.at(vrn::kAuthorField), "");
  // The cleared fields are stored although the dialog is left through the switch-off button.
  EXPECT_EQ(slot.since, 0);
  EXPECT_EQ(slot.accept_without_data, 1);

  EXPECT_EQ(WexDatumDlgProc(nullptr, 0x0200, 0, 0), 0);
  EXPECT_EQ(WexDatumDlgProc(nullptr, platform::kWmCommand, 124, 0), 0);
  ASSERT_EQ(WexClose(db, VRNWEX_CLOSE_DISCARD), 0);
  // The number just closed is refused like those out of range, and the run count of 3 below shows
  // that no dialog came up for them.
  for (int32_t refused : {db, -1, 16}) EXPECT_EQ(WexMakeFilter(refused, nullptr), -1) << refused;
  EXPECT_EQ(dialogs_.runs, 3);
}

}  // namespace
