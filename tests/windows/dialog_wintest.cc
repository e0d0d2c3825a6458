// The filter dialog and the error box on real windows (run under Wine on a
// virtual display): dialog resource 100 shown by MakeFilter, filled from the
// record filter, centred, its fields limited, and OK, Cancel and Clear acting
// on the filter; the exported dialog procedure driving a dialog the host shows
// itself; and Error's message box. Both libraries carry the same dialog.
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/dialog_driver.h"
#include "tests/windows/win_support.h"

namespace {

using wintest::Command;
using wintest::DialogDriver;
using wintest::ItemText;
using wintest::SetItemText;

// Each test runs against both DLLs through a fixture that loads the library, binds exports by
// ordinal and creates a database. Show arms a driver and calls MakeFilter, which blocks while the
// script checks and changes the controls. The filter stays with the open database, so a later Show
// sees what an earlier one left behind; many tests rely on that order. MakeFilter's result and
// GetFilter then tell whether the filter is on.
constexpr int kAuthor = 122, kBox = 121, kClear = 123;
// Day, month and year fields, in that order; kBefore is laid out the same way.
constexpr int kSince[3] = {101, 103, 105};
constexpr int kBefore[3] = {111, 113, 115};

// The calls of one library that the dialog tests use.
struct DialogApi {
  const char* dll;
  // Selects the open call's signature: WexOpen takes one more argument than VrnOpen.
  bool collated;
};

class FilterDialogTest : public ::testing::TestWithParam<DialogApi> {
 protected:
  // A constructor cannot use ASSERT macros, so the load is checked in SetUp, before any export is
  // looked up.
  FilterDialogTest() : lib_(GetParam().dll) {}
  void SetUp() override {
    ASSERT_NE(lib_.module(), nullptr);
    make_filter_ = lib_.Ordinal(11, &VrnMakeFilter);
    procedure_ = lib_.Ordinal(12, &VrnDatumDlgProc);
    get_filter_ = lib_.Ordinal(14, &VrnGetFilter);
    close_ = lib_.Ordinal(7, &VrnClose);
    error_ = lib_.Ordinal(16, &VrnError);
    path_ = dir_.File("Kartei.db");
    db_ = Open(path_, VRNWEX_OPEN_CREATE);
    ASSERT_GE(db_, 0);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp. db_ is then still negative, which keeps close_ from
    // being called while it may be null.
    if (db_ >= 0) close_(db_, VRNWEX_CLOSE_DELETE);
  }
  int32_t Open(const std::string& path, int32_t mode) {
    if (GetParam().collated) return lib_.Ordinal(8, &WexOpen)(path.c_str(), mode, 0, 0);
    return lib_.Ordinal(8, &VrnOpen)(path.c_str(), mode, 0);
  }
  // Shows the dialog with `script` driving it; the result of MakeFilter.
  int32_t Show(DialogDriver::Script script) {
    // The driver lives just for this call, so if no dialog appears, its hook and script are gone
    // before the next one.
    DialogDriver driver(std::move(script));
    const int32_t result = make_filter_(db_, nullptr);
    EXPECT_TRUE(driver.ran()) << "the dialog was shown";
    return result;
  }

  testing_support::TempDir dir_;
  wintest::Library lib_;
  decltype(&VrnMakeFilter) make_filter_ = nullptr;
  decltype(&VrnDatumDlgProc) procedure_ = nullptr;
  decltype(&VrnGetFilter) get_filter_ = nullptr;
  decltype(&VrnClose) close_ = nullptr;
  decltype(&VrnError) error_ = nullptr;
  std::string path_;
  int32_t db_ = -1;
};

TEST_P(FilterDialogTest, AFreshFilterShowsNothingSetAndOkLeavesItOff) {
  const int32_t result = Show([](HWND dialog) {
    char caption[64] = {};
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Kartei.db") << "the file name without its directory";
    EXPECT_EQ(ItemText(dialog, kAuthor), "");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ItemText(dialog, kSince[i]), "00");
      EXPECT_EQ(ItemText(dialog, kBefore[i]), "00");
      EXPECT_EQ(SendDlgItemMessageA(dialog, kSince[i], EM_GETLIMITTEXT, 0, 0), 2);
    }
    EXPECT_EQ(SendDlgItemMessageA(dialog, kAuthor, EM_GETLIMITTEXT, 0, 0), 20);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), BST_CHECKED);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kAuthor)) << "the focus starts on the author";
    // Centred, the left edge on a multiple of 8 pixels.
    RECT r;
    GetWindowRect(dialog, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // Adding 4 and clearing the low three bits rounds to the nearest multiple of 8. With a screen
    // 1024 wide and a dialog 300 wide, 362 becomes 366 and then 360.
    EXPECT_EQ(r.left, ((GetSystemMetrics(SM_CXSCREEN) - w) / 2 + 4) & ~7);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    Command(dialog, IDOK);
  });
  // OK returns 0 here because an empty author, zero dates and a checked box restrict nothing.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(get_filter_(db_), 0);
}

TEST_P(FilterDialogTest, EnteredDatesAreKeptAndShownAgainCancelKeepsThem) {
  EXPECT_EQ(Show([](HWND dialog) {
              SetItemText(dialog, kSince[0], "15");
              SetItemText(dialog, kSince[1], "03");
              SetItemText(dialog, kSince[2], "95");
              SetItemText(dialog, kBefore[0], "31");  // 31.02.05 rolls over to 03.03.05
              SetItemText(dialog, kBefore[1], "02");
              SetItemText(dialog, kBefore[2], "05");
              Command(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(get_filter_(db_), 1);
  // The second round proves that the "01" entered before the first Cancel was not stored. It also
  // starts with the filter already switched off, showing that Cancel turns the filter off but
  // keeps its dates.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Show([](HWND dialog) {
                EXPECT_EQ(ItemText(dialog, kSince[0]), "15");
                EXPECT_EQ(ItemText(dialog, kSince[1]), "03");
                EXPECT_EQ(ItemText(dialog, kSince[2]), "95");
                // February 2005 has 28 days, so day 31 lands 31 - 28 = 3 days into March.
                EXPECT_EQ(ItemText(dialog, kBefore[0]), "03");
                EXPECT_EQ(ItemText(dialog, kBefore[1]), "03");
                EXPECT_EQ(ItemText(dialog, kBefore[2]), "05");
                SetItemText(dialog, kSince[0], "01");  // dropped by Cancel
                Command(dialog, IDCANCEL);
              }),
              0);
    EXPECT_EQ(get_filter_(db_), 0);
  }
}

TEST_P(FilterDialogTest, TypingStopsAtTheLimitAndOkTakesNineteenCharacters) {
  EXPECT_EQ(Show([](HWND dialog) {
              // Sends characters one by one because an edit control's limit applies to typing, not
              // to text set by a program. Of 25 characters the field accepts 20, and OK stores 19
              // of them, as the next dialog shows.
              wintest::Type(dialog, kAuthor, std::string(25, 'i'));
              EXPECT_EQ(ItemText(dialog, kAuthor), std::string(20, 'i'));
              Command(dialog, IDOK);
            }),
            1);
  Show([](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, kAuthor), std::string(19, 'i'));
    Command(dialog, IDCANCEL);
  });
}

TEST_P(FilterDialogTest, ClearEmptiesTheFieldsAtOnceAndCancelKeepsThemCleared) {
  EXPECT_EQ(Show([](HWND dialog) {
              SetItemText(dialog, kAuthor, "Anna");
              // An unchecked box is a restriction of its own, so Clear has to check it again as
              // well as empty the author.
              CheckDlgButton(dialog, kBox, BST_UNCHECKED);
              Command(dialog, IDOK);
            }),
            1);
  EXPECT_EQ(Show([](HWND dialog) {
              EXPECT_EQ(ItemText(dialog, kAuthor), "Anna");
              EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), BST_UNCHECKED);
              // Clear changes the stored filter as well as the controls. The Cancel below
              // therefore does not bring "Anna" back, which the third dialog confirms.
              Command(dialog, kClear);
              EXPECT_TRUE(IsWindow(dialog)) << "Clear leaves the dialog open";
              EXPECT_EQ(ItemText(dialog, kAuthor), "");
              EXPECT_EQ(ItemText(dialog, kSince[2]), "00");
              EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), BST_CHECKED);
              Command(dialog, IDCANCEL);
            }),
            0);
  Show([](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, kAuthor), "");
    EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), BST_CHECKED);
    Command(dialog, IDOK);
  });
}

TEST_P(FilterDialogTest, AClosedDatabaseShowsNoDialog) {
  // Should a dialog appear after all, this script cancels it, so the test fails instead of
  // hanging.
  DialogDriver driver([](HWND dialog) { Command(dialog, IDCANCEL); });
  EXPECT_EQ(make_filter_(15, nullptr), -1);
  EXPECT_EQ(make_filter_(-1, nullptr), -1);
  EXPECT_FALSE(driver.ran());
}

// A host may show dialog 100 itself with the exported procedure.
TEST_P(FilterDialogTest, TheExportedProcedureRunsADialogTheHostShows) {
  Show([](HWND dialog) { Command(dialog, IDCANCEL); });  // sets the dialog database
  DialogDriver driver([](HWND dialog) {
    EXPECT_EQ(ItemText(dialog, kSince[0]), "00");
    CheckDlgButton(dialog, kBox, BST_UNCHECKED);
    Command(dialog, IDOK);
  });
  // The init parameter is 0, so the procedure gets no database from this call and depends on the
  // one left by MakeFilter above.
  const INT_PTR result = DialogBoxParamA(lib_.module(), MAKEINTRESOURCEA(100), nullptr,
                                         reinterpret_cast<DLGPROC>(procedure_), 0);
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(result, 1) << "only the box cleared: the filter restricts";
  // The cancelled MakeFilter left the filter off, and ending this dialog with 1 does not change
  // that.
  EXPECT_EQ(get_filter_(db_), 0) << "the host's own dialog does not switch the filter";
  EXPECT_EQ(procedure_(nullptr, WM_COMMAND, 999, 0), 0) << "other commands are not handled";
  EXPECT_EQ(procedure_(nullptr, WM_PAINT, 0, 0), 0);
}

TEST_P(FilterDialogTest, ErrorShowsTheLastFailureInAMessageBox) {
  // The failed open supplies the error to show. Its result is not stored in db_, so TearDown still
  // closes the fixture's own database.
  EXPECT_EQ(Open(dir_.File("missing.db"), VRNWEX_OPEN_UPDATE), -1);
  std::string caption, texts;
  // A message box has the same window class as a dialog, so the driver catches it too. Its texts
  // are copied out here because the window no longer exists once error_ returns.
  DialogDriver driver([&](HWND box) {
    char text[64] = {};
    GetWindowTextA(box, text, sizeof text);
    caption = text;
    // The message is in a child control, not in the box's own window text, which is the caption.
    texts = wintest::ChildTexts(box);
    Command(box, IDOK);
  });
  const char* shown = error_(nullptr, "Kartei");
  EXPECT_TRUE(driver.ran());
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown, "Not a Vrn file");
  EXPECT_EQ(caption, "Kartei");
  EXPECT_NE(texts.find("Not a Vrn file"), std::string::npos) << texts;
}

INSTANTIATE_TEST_SUITE_P(Dlls, FilterDialogTest,
                         ::testing::Values(DialogApi{"VRN32.dll", false},
                                           DialogApi{"WEX32.dll", true}),
                         [](const ::testing::TestParamInfo<DialogApi>& info) {
                           // Test names may not contain a dot, so "VRN32.dll" is cut to "VRN32".
                           return std::string(info.param.dll).substr(0, 5);
                         });

}  // namespace
