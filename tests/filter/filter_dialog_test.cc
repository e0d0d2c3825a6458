// The filter dialog end to end: VrnMakeFilter shows dialog resource 100 through
// a scripted front end that types into the fields and presses the buttons, and
// the tests check what the dialog showed, what it stored in the record filter
// and which filter-on flag MakeFilter left. Also: the procedure driven for a
// database that is not open and with windows that are not dialogs of the
// library, the template's layout, and the default front end on a machine
// without a display. Local times are those of Europe/Berlin.
#include "filter/filter_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "filter/dialog_logic.h"
#include "filter/dialog_template.h"
#include "platform/dialog.h"
#include "tests/support/berlin_time.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/scripted_dialogs.h"

namespace {

using testing_support::Check;
using testing_support::Command;
using testing_support::DialogState;
using testing_support::DialogStep;
using testing_support::End;
using testing_support::Send;
using testing_support::SetText;
using testing_support::Snapshot;
using testing_support::Type;

constexpr int32_t k15Mar1995 = 795222000;  // local midnight
constexpr int32_t k3Mar1995 = 794185200;
constexpr int32_t k1Jan2005 = 1104534000;
constexpr int32_t k24Dec1991 = 693529200;

constexpr int32_t kOk = vrn::kSwitchOnButton;
constexpr int32_t kCancel = vrn::kSwitchOffButton;
constexpr int32_t kClear = vrn::kClearButton;
constexpr int32_t kAuthor = vrn::kAuthorField;
constexpr int32_t kBox = vrn::kAcceptWithoutDataBox;
constexpr int32_t kDateIds[6] = {101, 103, 105, 111, 113, 115};

// The record filter's settings as the dialog edits them.
struct Settings {
  std::string author;
  int32_t since = 0;
  int32_t before = 0;
  uint16_t accept = 1;

  bool operator==(const Settings&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Settings& s) {
  return os << "{\"" << s.author << "\", " << s.since << ", " << s.before << ", " << s.accept
            << "}";
}

Settings SettingsOf(int32_t db) {
  const vrn::DatabaseSlot& slot = vrn::g_databases[db];
  return {slot.author, slot.since, slot.before, slot.accept_without_data};
}

void SetSettings(int32_t db, const Settings& s) {
  vrn::DatabaseSlot& slot = vrn::g_databases[db];
  ASSERT_LT(s.author.size(), sizeof slot.author);
  std::memcpy(slot.author, s.author.c_str(), s.author.size() + 1);
  slot.since = s.since;
  slot.before = s.before;
  slot.accept_without_data = s.accept;
}

// The six date fields as shown, since day, month, year, then before.
std::vector<std::string> DateTexts(const DialogState& state) {
  std::vector<std::string> texts;
  for (int32_t id : kDateIds) texts.push_back(state.texts.at(id));
  return texts;
}

const Settings kDefaults{};
const Settings kRestricting{"Meier", k15Mar1995, k1Jan2005, 0};

// The procedure as the dialog service calls it, for tests that show the
// dialog themselves as a host would.
intptr_t Procedure(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                   intptr_t lparam) {
  return VrnDatumDlgProc(static_cast<VrnWindow>(window), message, wparam, lparam);
}

class FilterDialogTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    db_ = OpenDatabase("fresh.db");
    ASSERT_GE(db_, 0);
  }

  int32_t OpenDatabase(const std::string& name) {
    return VrnOpen(dir_.File(name).c_str(), VRNWEX_OPEN_CREATE, 0);
  }

  testing_support::BerlinTime berlin_;
  testing_support::ScriptedDialogs dialogs_;
  int32_t db_ = -1;
};

// --- Editing through the dialog ------------------------------------------------

struct EditCase {
  const char* name;
  Settings before_dialog;
  std::vector<DialogStep> steps;
  int32_t result;  // of MakeFilter, also the filter-on flag
  Settings after_dialog;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class FilterDialogEditTest : public FilterDialogTest,
                             public testing::WithParamInterface<EditCase> {};

TEST_P(FilterDialogEditTest, StoresWhatOkReadsAndSwitchesTheFilter) {
  const EditCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, c.before_dialog));
  vrn::g_databases[db_].filter_on = 7;  // replaced by the dialog's result
  dialogs_.AddRun(c.steps);
  EXPECT_EQ(VrnMakeFilter(db_, nullptr), c.result);
  EXPECT_EQ(VrnGetFilter(db_), c.result);
  EXPECT_EQ(SettingsOf(db_), c.after_dialog);
  EXPECT_EQ(dialogs_.runs, 1);
}

Settings WithSince(int32_t since) { return {"", since, 0, 1}; }
Settings WithBefore(int32_t before) { return {"", 0, before, 1}; }
Settings WithAuthor(std::string author) { return {std::move(author), 0, 0, 1}; }

std::vector<DialogStep> TypeSince(const char* day, const char* month, const char* year) {
  return {Type(101, day), Type(103, month), Type(105, year), Command(kOk)};
}

const EditCase kEditCases[] = {
    {"FreshOkWithoutChanges", kDefaults, {Command(kOk)}, 0, kDefaults},
    {"OnlyBoxCleared", kDefaults, {Check(kBox, false), Command(kOk)}, 1, {"", 0, 0, 0}},
    {"SinceMid1995", kDefaults, TypeSince("15", "03", "95"), 1, WithSince(k15Mar1995)},
    {"SinceYear91", kDefaults, TypeSince("24", "12", "91"), 1, WithSince(k24Dec1991)},
    {"SinceFeb31RollsOver", kDefaults, TypeSince("31", "02", "95"), 1, WithSince(k3Mar1995)},
    {"BeforeYear05",
     kDefaults,
     {Type(111, "01"), Type(113, "01"), Type(115, "05"), Command(kOk)},
     1,
     WithBefore(k1Jan2005)},
    // Each invalid entry clears a bound that was set.
    {"Year00", WithSince(k15Mar1995), TypeSince("15", "03", "00"), 0, kDefaults},
    {"Day32", WithSince(k15Mar1995), TypeSince("32", "03", "95"), 0, kDefaults},
    {"Day0", WithSince(k15Mar1995), TypeSince("0", "03", "95"), 0, kDefaults},
    {"DayLetter", WithSince(k15Mar1995), TypeSince("x", "03", "95"), 0, kDefaults},
    {"DayEmpty", WithSince(k15Mar1995), TypeSince("", "03", "95"), 0, kDefaults},
    {"Month13", WithSince(k15Mar1995), TypeSince("15", "13", "95"), 0, kDefaults},
    // Days the conversion cannot represent give no bound either.
    {"Year39", kDefaults, TypeSince("01", "01", "39"), 0, kDefaults},
    {"Year90", kDefaults, TypeSince("31", "12", "90"), 0, kDefaults},
    {"PastJanuary2038", kDefaults, TypeSince("20", "01", "38"), 0, kDefaults},
    // A field takes two characters; a host may set more, of which two are read.
    {"TypingStopsAtTheLimit", kDefaults, TypeSince("150", "033", "951"), 1, WithSince(k15Mar1995)},
    {"HostSetsThreeCharacters",
     kDefaults,
     {SetText(101, "150"), SetText(103, "03"), SetText(105, "95"), Command(kOk)},
     1,
     WithSince(k15Mar1995)},
    // The author field accepts 20 characters, OK takes 19.
    {"AuthorTyped",
     kDefaults,
     {Type(kAuthor, "M\xFCller"), Command(kOk)},
     1,
     WithAuthor("M\xFCller")},
    {"AuthorTypedPastTheLimit",
     kDefaults,
     {Type(kAuthor, std::string(25, 'a')), Command(kOk)},
     1,
     WithAuthor(std::string(19, 'a'))},
    {"AuthorSetByHostPastTheLimit",
     kDefaults,
     {SetText(kAuthor, std::string(60, 'b')), Command(kOk)},
     1,
     WithAuthor(std::string(19, 'b'))},
    {"AuthorErased", WithAuthor("Meier"), {Type(kAuthor, ""), Command(kOk)}, 0, kDefaults},
    // OK with the fields as Fill showed them keeps the settings; a bound
    // within a day becomes that day's local midnight.
    {"OkKeepsShownSettings", kRestricting, {Command(kOk)}, 1, kRestricting},
    {"OkTakesLocalMidnight",
     WithBefore(k15Mar1995 + 50000),
     {Command(kOk)},
     1,
     WithBefore(k15Mar1995)},
    // Cancel drops what was typed; Clear changes the settings at once.
    {"CancelAfterEdits",
     kRestricting,
     {Type(kAuthor, "Schulz"), Type(101, "01"), Check(kBox, true), Command(kCancel)},
     0,
     kRestricting},
    {"ClearThenCancel", kRestricting, {Command(kClear), Command(kCancel)}, 0, kDefaults},
    {"ClearThenOk", kRestricting, {Command(kClear), Command(kOk)}, 0, kDefaults},
    {"ClearThenEditThenOk",
     kRestricting,
     {Command(kClear), Type(kAuthor, "Schulz"), Command(kOk)},
     1,
     WithAuthor("Schulz")},
    // Other ids leave the dialog open; the id is the low 16 bits of wparam.
    {"OtherIdsIgnored",
     kDefaults,
     {Command(0), Command(124), Command(101), Command(kOk)},
     0,
     kDefaults},
    {"NotificationCodeInHighBits",
     kRestricting,
     {Command(0x00010000u | kClear), Command(0x03000000u | kCancel)},
     0,
     kDefaults},
};
INSTANTIATE_TEST_SUITE_P(Cases, FilterDialogEditTest, testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterDialogTest, FreshDatabaseShowsEmptyFieldsAndATickedBox) {
  dialogs_.AddRun({Command(kOk)});
  ASSERT_EQ(VrnMakeFilter(db_, nullptr), 0);
  ASSERT_EQ(dialogs_.states.size(), 1u);
  const DialogState& shown = dialogs_.states[0];
  EXPECT_EQ(shown.texts.at(kAuthor), "");
  EXPECT_EQ(DateTexts(shown), std::vector<std::string>(6, "00"));
  EXPECT_EQ(shown.checks.at(kBox), platform::kButtonChecked);
  EXPECT_EQ(shown.limits.at(kAuthor), 20);
  for (int32_t id : kDateIds) EXPECT_EQ(shown.limits.at(id), 2) << id;
  EXPECT_EQ(shown.texts.at(kOk), "Einschalten");
  EXPECT_EQ(shown.texts.at(kCancel), "Ausschalten");
  EXPECT_EQ(shown.texts.at(kClear), "L\xF6schen");
  EXPECT_EQ(vrn::DialogDatabase(), db_);
}

// What OK stored is shown again the next time: two runs each.
TEST_F(FilterDialogTest, StoredBoundsAreShownAgain) {
  const struct {
    const char* typed[3];
    std::vector<std::string> shown;  // the six date fields next time
  } kCases[] = {
      {{"15", "03", "95"}, {"15", "03", "95", "00", "00", "00"}},
      {{"1", "1", "5"}, {"01", "01", "05", "00", "00", "00"}},
      {{"31", "02", "95"}, {"03", "03", "95", "00", "00", "00"}},
      {{"24", "12", "91"}, {"24", "12", "91", "00", "00", "00"}},
      {{"19", "01", "38"}, {"19", "01", "38", "00", "00", "00"}},
      {{"20", "01", "38"}, {"00", "00", "00", "00", "00", "00"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.typed[0] << "." << c.typed[1] << "." << c.typed[2]);
    ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kDefaults));
    dialogs_.states.clear();
    dialogs_.AddRun(TypeSince(c.typed[0], c.typed[1], c.typed[2]));
    dialogs_.AddRun({Command(kCancel)});
    VrnMakeFilter(db_, nullptr);
    VrnMakeFilter(db_, nullptr);
    ASSERT_EQ(dialogs_.states.size(), 2u);
    EXPECT_EQ(DateTexts(dialogs_.states[1]), c.shown);
  }
}

TEST_F(FilterDialogTest, RestrictingSettingsAreShown) {
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));
  dialogs_.AddRun({Command(kCancel)});
  VrnMakeFilter(db_, nullptr);
  const DialogState& shown = dialogs_.states.at(0);
  EXPECT_EQ(shown.texts.at(kAuthor), "Meier");
  EXPECT_EQ(DateTexts(shown), (std::vector<std::string>{"15", "03", "95", "01", "01", "05"}));
  EXPECT_EQ(shown.checks.at(kBox), platform::kButtonUnchecked);
}

TEST_F(FilterDialogTest, ClearRefillsTheOpenDialog) {
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));
  dialogs_.AddRun({Command(kClear), Snapshot(), Command(kCancel)});
  EXPECT_EQ(VrnMakeFilter(db_, nullptr), 0);
  ASSERT_EQ(dialogs_.states.size(), 2u);
  const DialogState& refilled = dialogs_.states[1];
  EXPECT_EQ(refilled.texts.at(kAuthor), "");
  EXPECT_EQ(DateTexts(refilled), std::vector<std::string>(6, "00"));
  EXPECT_EQ(refilled.checks.at(kBox), platform::kButtonChecked);
  EXPECT_EQ(refilled.caption, "fresh.db");
  EXPECT_EQ(dialogs_.send_results, (std::vector<intptr_t>{1, 1}));
  EXPECT_GT(dialogs_.changed_calls, 0);  // the front end hears of the refill
}

// --- Caption and position -----------------------------------------------------------

TEST_F(FilterDialogTest, CaptionShowsTheFileNameWithoutDirectory) {
  ASSERT_EQ(mkdir(dir_.File("Daten").c_str(), 0700), 0);
  const int32_t db = OpenDatabase("Daten/Adressen.vrn");
  ASSERT_GE(db, 0);
  dialogs_.AddRun({Command(kCancel)});
  VrnMakeFilter(db, nullptr);
  EXPECT_EQ(dialogs_.states.at(0).caption, "Adressen.vrn");
}

TEST_F(FilterDialogTest, CentresOnTheScreenTheFrontEndReports) {
  const struct {
    int32_t screen_width, screen_height, base_x, base_y;
    platform::Rect rect;
  } kCases[] = {
      {1280, 1024, 8, 16, {488, 392, 788, 632}},  // 300 x 240 pixels
      {1000, 700, 7, 15, {368, 237, 630, 462}},   // 262 x 225 (150 * 7 / 4 truncated)
      {0, 0, 8, 16, {360, 264, 660, 504}},        // no size known: 1024 x 768
      {200, 100, 8, 16, {-48, -70, 252, 170}},    // larger than the screen
      {1280, 1024, 0, 0, {488, 392, 788, 632}},   // no base units: those of the system font
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.screen_width << "x" << c.screen_height << " units "
                                    << c.base_x << "x" << c.base_y);
    dialogs_.screen_width = c.screen_width;
    dialogs_.screen_height = c.screen_height;
    dialogs_.base_x = c.base_x;
    dialogs_.base_y = c.base_y;
    dialogs_.states.clear();
    dialogs_.AddRun({Command(kCancel)});
    VrnMakeFilter(db_, nullptr);
    const platform::Rect& rect = dialogs_.states.at(0).rect;
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.right, c.rect.right);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
  }
}

// --- MakeFilter's result and refusals -------------------------------------------------

TEST_F(FilterDialogTest, ResultIsStoredByItsLow16Bits) {
  const struct {
    intptr_t ended_with;
    int32_t flag;
  } kCases[] = {{1, 1}, {0x10001, 1}, {0x20000, 0}, {0x18000, -32768}, {0x7FFF, 32767}, {-1, -1}};
  for (const auto& c : kCases) {
    dialogs_.AddRun({End(c.ended_with)});
    EXPECT_EQ(VrnMakeFilter(db_, nullptr), c.flag) << c.ended_with;
    EXPECT_EQ(VrnGetFilter(db_), c.flag) << c.ended_with;
  }
}

TEST_F(FilterDialogTest, DialogThatCannotBeShownLeavesTheFilterOn) {
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));
  dialogs_.AddFailingRun();
  EXPECT_EQ(VrnMakeFilter(db_, nullptr), -1);
  EXPECT_EQ(VrnGetFilter(db_), -1);
  EXPECT_EQ(SettingsOf(db_), kRestricting);
}

TEST_F(FilterDialogTest, RefusesDatabaseNumbersThatAreNotOpen) {
  const int32_t closed = 5;
  ASSERT_FALSE(vrn::IsOpenDatabase(closed));
  vrn::g_databases[closed].filter_on = 7;
  dialogs_.AddRun({Command(kCancel)});
  VrnMakeFilter(db_, nullptr);  // the dialog database number is now db_
  for (int32_t db : {-1, 16, 1000, closed}) {
    EXPECT_EQ(VrnMakeFilter(db, nullptr), -1) << db;
  }
  EXPECT_EQ(vrn::g_databases[closed].filter_on, 7);
  EXPECT_EQ(vrn::DialogDatabase(), db_);
  EXPECT_EQ(dialogs_.runs, 1);  // nothing was shown for the refused numbers
}

// --- The procedure on its own ---------------------------------------------------------

TEST_F(FilterDialogTest, ProcedureComparesMessagesByTheirLow16Bits) {
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));
  dialogs_.AddRun({
      Send(0x00010000u | platform::kWmInitDialog, 0),  // Fill again
      Send(0x0200, 0),                                 // not a message of the procedure
      Send(platform::kWmCommand | 0x00020000u, 124),   // no such control
      Send(platform::kWmCommand | 0x00020000u, 0x04000000u | 101),  // a field's notification
      Send(platform::kWmCommand + 0x10000u, kClear),
      Send(platform::kWmCommand | 0xFFFF0000u, kOk),
  });
  EXPECT_EQ(VrnMakeFilter(db_, nullptr), 0);
  EXPECT_EQ(dialogs_.send_results, (std::vector<intptr_t>{1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(SettingsOf(db_), kDefaults);
  // Messages that differ from a known one in the low 16 bits are not it.
  EXPECT_EQ(VrnDatumDlgProc(nullptr, platform::kWmInitDialog - 1, 0, 0), 0);
  EXPECT_EQ(VrnDatumDlgProc(nullptr, platform::kWmCommand + 0x10001u, kOk, 0), 0);
}

// A host may drive the procedure with a dialog of its own; it always works on
// the dialog database number, which may no longer be open.
TEST_F(FilterDialogTest, ProcedureForADatabaseThatIsNotOpen) {
  dialogs_.AddRun({Command(kCancel)});
  VrnMakeFilter(db_, nullptr);
  ASSERT_EQ(VrnClose(db_, VRNWEX_CLOSE_DISCARD), 0);
  ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));

  dialogs_.states.clear();
  dialogs_.AddRun({Type(kAuthor, "Schulz"), Command(kOk)});
  EXPECT_EQ(platform::DialogBoxParamA(vrn::g_shared.module, vrn::kFilterDialogResource, nullptr,
                                      Procedure, 0),
            1);
  const DialogState& shown = dialogs_.states.at(0);
  EXPECT_EQ(shown.caption, "");
  EXPECT_EQ(shown.texts.at(kAuthor), "Meier");  // the stored settings of the closed slot
  EXPECT_EQ(SettingsOf(db_), (Settings{"Schulz", k15Mar1995, k1Jan2005, 0}));
}

// Windows that are no dialog of the library: the procedure handles the
// messages, every control operation does nothing, and nothing crashes.
TEST_F(FilterDialogTest, ProcedureWithWindowsThatAreNotItsDialogs) {
  int host_window = 0;
  platform::DialogWindow look_alike{};  // carries the magic but was never created
  look_alike.magic = platform::kDialogMagic;
  const VrnWindow kWindows[] = {nullptr, reinterpret_cast<VrnWindow>(&host_window),
                                reinterpret_cast<VrnWindow>(&look_alike),
                                reinterpret_cast<VrnWindow>(uintptr_t{0x10})};
  dialogs_.AddRun({Command(kCancel)});
  VrnMakeFilter(db_, nullptr);
  for (VrnWindow window : kWindows) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(window));
    ASSERT_NO_FATAL_FAILURE(SetSettings(db_, kRestricting));
    EXPECT_EQ(VrnDatumDlgProc(window, platform::kWmInitDialog, 0, 0), 1);
    EXPECT_EQ(VrnDatumDlgProc(window, platform::kWmCommand, kCancel, 0), 1);
    EXPECT_EQ(SettingsOf(db_), kRestricting);
    // OK reads empty fields and an unticked box.
    EXPECT_EQ(VrnDatumDlgProc(window, platform::kWmCommand, kOk, 0), 1);
    EXPECT_EQ(SettingsOf(db_), (Settings{"", 0, 0, 0}));
    EXPECT_EQ(VrnDatumDlgProc(window, platform::kWmCommand, kClear, 0), 1);
    EXPECT_EQ(SettingsOf(db_), kDefaults);
  }
  EXPECT_EQ(look_alike.caption[0], '\0');
  EXPECT_EQ(VrnGetFilter(db_), 0);  // the procedure never touches the flag
}

// --- The template -------------------------------------------------------------------

TEST(FilterDialogTemplateTest, ControlsLieInsideTheDialogInTabOrder) {
  const platform::DialogTemplate* dialog =
      platform::FindDialogTemplate(platform::CurrentModule(), vrn::kFilterDialogResource);
  ASSERT_EQ(dialog, &vrn::kFilterDialogTemplate);
  EXPECT_EQ(dialog->language, 1031);
  EXPECT_EQ(dialog->style, 0x80C80082u);
  EXPECT_STREQ(dialog->caption, "");
  ASSERT_EQ(dialog->control_count, 25);
  std::vector<int32_t> tab_order;
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < dialog->control_count; ++i) {
    const platform::ControlTemplate& control = dialog->controls[i];
    SCOPED_TRACE(testing::Message() << "control " << i + 1 << " id " << control.id);
    EXPECT_GE(control.x, 0);
    EXPECT_GE(control.y, 0);
    EXPECT_LE(control.x + control.width, dialog->width);
    EXPECT_LE(control.y + control.height, dialog->height);
    if (control.style & platform::kWsTabStop) tab_order.push_back(control.id);
    if (control.id != vrn::kNoControlId) ids.push_back(control.id);
    const bool edit = control.kind == platform::ControlKind::kEdit;
    EXPECT_EQ((control.style & platform::kWsBorder) != 0, control.id == kAuthor);
    EXPECT_EQ(edit && control.text[0] == '\0', edit);
  }
  EXPECT_EQ(tab_order, (std::vector<int32_t>{122, 101, 103, 105, 111, 113, 115, 123, 121, 1, 2}));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "ids are unique";
}

// --- Without a window front end ---------------------------------------------------------

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// With the default front end and no display, the dialog cannot be shown:
// MakeFilter stores -1, and retrieval applies the filter with the settings as
// they were (here: records without a date fail, so no record passes).
TEST_F(FilterDialogTest, DefaultFrontEndWithoutDisplayFails) {
  const FieldRef key{"a", 1};
  const FieldRef data{"1", 1};
  ASSERT_EQ(VrnStore(db_, &key, &data, nullptr, 0), 1);
  dialogs_.AddRun({Check(kBox, false), Command(kOk)});
  ASSERT_EQ(VrnMakeFilter(db_, nullptr), 1);

  ScopedEnv no_x("DISPLAY", nullptr);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
  platform::CurrentDialogFrontEnd() = platform::DefaultDialogFrontEnd();  // put back by dialogs_
  EXPECT_EQ(VrnMakeFilter(db_, nullptr), -1);
  EXPECT_EQ(VrnGetFilter(db_), -1);
  EXPECT_EQ(SettingsOf(db_), (Settings{"", 0, 0, 0}));
  EXPECT_EQ(VrnGet(db_, &key, VRNWEX_GET_EQUAL_OR_NEXT), nullptr);
  ASSERT_EQ(VrnSetFilter(db_, 0), 0);
  EXPECT_NE(VrnGet(db_, &key, VRNWEX_GET_EQUAL_OR_NEXT), nullptr);
}

}  // namespace
