// Tests of the headless dialog service: dialogs made from a template, the
// control operations a procedure uses, handle checks that refuse windows the
// service did not make, the front end's part (screen size, base units, change
// notices, message boxes) and the failures of DialogBoxParamA. A scripted
// front end sends the test procedure commands, on which the test runs its
// checks while the dialog is live.
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/dialog_template.h"
#include "tests/support/scripted_dialogs.h"

namespace platform {
namespace {

using testing_support::Command;
using testing_support::ScriptedDialogs;

// FailsWithoutTemplateProcedureOrModalRun asks for resource 8 and needs it to stay unregistered.
constexpr int32_t kProbeResource = 7;
// Id 99 must stay free, because the tests use it as the control that does not exist.
constexpr int32_t kLabel = 20, kField = 10, kBox = 11, kButton = 1;

// The tests below assert these values. The field's five-character text drives the truncation
// cases, and its place 4, 6, 20 x 12 drives the rectangle checks, so changing a row means
// reworking those numbers.
const ControlTemplate kProbeControls[] = {
    {ControlKind::kStaticText, -1, "Label", 2, 2, 30, 8, 0},
    {ControlKind::kStaticText, kLabel, "Zweites", 2, 10, 30, 8, 0},
    {ControlKind::kEdit, kField, "start", 4, 6, 20, 12, kWsBorder | kWsTabStop},
    {ControlKind::kAutoCheckBox, kBox, "Box", 4, 20, 30, 10, kWsTabStop},
    {ControlKind::kDefaultPushButton, kButton, "OK", 10, 30, 20, 10, kWsTabStop},
};
// The closing 5 is the number of rows in kProbeControls and must be changed together with that
// array.
const DialogTemplate kProbe = {kProbeResource, 1031, 10, 20, 40, 50, kWsPopup | kWsCaption, "Probe",
                               kProbeControls, 5};

// The procedure hands WM_COMMAND to the current test's handler.
std::function<void(WindowHandle dialog, int32_t command)> g_on_command;
std::vector<uint32_t> g_messages;  // every message the procedure received
WindowHandle g_init_window = nullptr;

// The results tell the tests who answered: 1 for set-up and commands, 77 for any other message. A
// 77 coming back from SendMessageA therefore proves that the message reached this procedure. The
// procedure is re-entered when a handler sends a message or opens another dialog.
intptr_t ProbeProcedure(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  g_messages.push_back(message);
  if (message == kWmInitDialog) {
    g_init_window = window;
    // An lparam of 42 asks the procedure to end the dialog during set-up, with 42 as its result.
    // The comma expression still returns 1, as the other branch does.
    return lparam == 42 ? (EndDialog(window, 42), 1) : 1;
  }
  // Calling an empty std::function would throw, and some tests send commands without a handler or
  // clear it, so it is tested first.
  if (message == kWmCommand && g_on_command) g_on_command(window, static_cast<int32_t>(wparam));
  return message == kWmCommand ? 1 : 77;
}

// The template registration and the globals above outlive a single test, so SetUp gives them a
// known state and TearDown puts the filter dialog's template back alone.
class DialogServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    // The 2 is the length of kTemplates, as the 1 in TearDown is that of kLibraryTemplates.
    RegisterDialogTemplates(kTemplates, 2);
    g_messages.clear();
    g_on_command = nullptr;
    g_init_window = nullptr;
  }
  void TearDown() override {
    RegisterDialogTemplates(kLibraryTemplates, 1);
    // Some handlers capture locals of the test body by reference. Those locals are gone by now, so
    // the handler must not stay callable.
    g_on_command = nullptr;
  }

  // Shows the probe with a run that sends the commands, then ends it with 5.
  intptr_t Show(std::vector<int32_t> commands, intptr_t param = 0) {
    std::vector<testing_support::DialogStep> steps;
    for (int32_t command : commands) steps.push_back(Command(command));
    // The closing step is what gives the dialog a result. A run that returns without it makes
    // DialogBoxParamA fail with -1, as the empty run in the failure test shows.
    steps.push_back(testing_support::End(5));
    dialogs_.AddRun(steps);
    // The call returns only after the scripted run is over, so handlers may use locals of the
    // calling test, and checks after Show see their effects.
    return DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, ProbeProcedure, param);
  }

  static constexpr const DialogTemplate* kTemplates[] = {&kProbe, &vrn::kFilterDialogTemplate};
  static constexpr const DialogTemplate* kLibraryTemplates[] = {&vrn::kFilterDialogTemplate};
  ScriptedDialogs dialogs_;
};

TEST_F(DialogServiceTest, ReturnsWhatEndDialogWasGiven) {
  EXPECT_EQ(Show({}), 5);
  EXPECT_EQ(dialogs_.runs, 1);
  // Ending the dialog sends the procedure no message, so only the one from set-up is recorded.
  EXPECT_EQ(g_messages, std::vector<uint32_t>{kWmInitDialog});
}

// The first four calls are refused before the procedure or the front end is reached. The last
// three get through set-up and fail at the run, which is why the two counters at the end differ.
TEST_F(DialogServiceTest, FailsWithoutTemplateProcedureOrModalRun) {
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), 8, nullptr, ProbeProcedure, 0), -1);
  // The address of a local serves as a module handle that differs from CurrentModule().
  int other_module = 0;
  EXPECT_EQ(DialogBoxParamA(&other_module, kProbeResource, nullptr, ProbeProcedure, 0), -1);
  EXPECT_EQ(DialogBoxParamA(nullptr, kProbeResource, nullptr, ProbeProcedure, 0), -1);
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, nullptr, 0), -1);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(dialogs_.runs, 0);

  dialogs_.AddFailingRun();  // no display
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, ProbeProcedure, 0), -1);
  dialogs_.AddRun({});  // the run returns without the dialog having ended
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, ProbeProcedure, 0), -1);
  CurrentDialogFrontEnd().run_modal = nullptr;
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, ProbeProcedure, 0), -1);
  // The call with run_modal removed never reaches the scripted front end, so it adds a set-up
  // message but no run: three messages, two runs.
  EXPECT_EQ(dialogs_.runs, 2);
  EXPECT_EQ(g_messages.size(), 3u);  // each was set up before its run failed
}

// The 42 travels as the dialog parameter to the procedure's lparam, which ends the dialog in
// set-up. The run that Show queued, ending with 5, is never played, so the result is 42.
TEST_F(DialogServiceTest, DialogEndedWhileSetUpIsNotShown) {
  EXPECT_EQ(Show({}, 42), 42);
  EXPECT_EQ(dialogs_.runs, 0);
}

TEST_F(DialogServiceTest, MakesControlsFromTheTemplate) {
  // Both axes scale by 1.5, but through different divisors, 4 across and 8 down. Using the wrong
  // divisor on one axis would change the rectangles: 10 units across would no longer give 15
  // pixels.
  dialogs_.base_x = 6;
  dialogs_.base_y = 12;
  g_on_command = [](WindowHandle dialog, int32_t) {
    DialogWindow* window = DialogOf(dialog);
    // A dialog's handle is the address of its record. A failed ASSERT inside the handler only
    // leaves the handler; the scripted run goes on to its end.
    ASSERT_EQ(window, dialog);
    EXPECT_STREQ(window->caption, "Probe");
    EXPECT_EQ(window->control_count, 5);
    // 10, 20, 40 x 50 dialog units at 6 / 4 and 12 / 8 pixels per unit.
    Rect rect;
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ(rect.left, 15);
    EXPECT_EQ(rect.top, 30);
    EXPECT_EQ(rect.right, 75);
    EXPECT_EQ(rect.bottom, 105);
    WindowHandle field = GetDlgItem(dialog, kField);
    ASSERT_NE(field, nullptr);
    // Given a control's handle, DialogOf finds the dialog the control belongs to.
    EXPECT_EQ(DialogOf(field), window);
    EXPECT_STREQ(static_cast<DialogControl*>(field)->text, "start");
    EXPECT_EQ(static_cast<DialogControl*>(field)->limit, 0);
    ASSERT_TRUE(GetWindowRect(field, &rect));  // 4, 6, 20 x 12 units inside the dialog
    // Control rectangles are in screen pixels: the dialog's origin plus the scaled offset, 4 * 1.5
    // = 6 across and 6 * 1.5 = 9 down. The size scales likewise, 20 x 12 units becoming 30 x 18
    // pixels.
    EXPECT_EQ(rect.left, 15 + 6);
    EXPECT_EQ(rect.top, 30 + 9);
    EXPECT_EQ(rect.right, 15 + 6 + 30);
    EXPECT_EQ(rect.bottom, 30 + 9 + 18);
    EXPECT_EQ(GetDlgItem(dialog, 99), nullptr);
    EXPECT_EQ(GetDlgItem(field, kField), nullptr);  // a control is no dialog
    EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), kButtonUnchecked);
  };
  // Command 0 belongs to no control of the probe; it only makes the handler run.
  EXPECT_EQ(Show({0}), 5);
}

TEST_F(DialogServiceTest, ReadsTextsWithinTheGivenSize) {
  // The size counts the closing NUL while the result does not: with size 5, "start" is cut to
  // "star" and 4 is returned.
  g_on_command = [](WindowHandle dialog, int32_t) {
    const struct {
      int32_t id;
      int32_t size;
      const char* text;
      uint32_t copied;
    } kCases[] = {
        {kField, 100, "start", 5}, {kField, 6, "start", 5}, {kField, 5, "star", 4},
        {kField, 3, "st", 2},      {kField, 1, "", 0},      {kLabel, 4, "Zwe", 3},
        {99, 10, "", 0},  // no such control: an empty text
    };
    for (const auto& c : kCases) {
      char out[128];
      // The filler makes stray writes visible. The NUL sits at out[copied], so the byte after it
      // must still be 'x'.
      std::memset(out, 'x', sizeof out);
      EXPECT_EQ(GetDlgItemTextA(dialog, c.id, out, c.size), c.copied) << c.id << " " << c.size;
      EXPECT_STREQ(out, c.text) << c.id << " " << c.size;
      EXPECT_EQ(out[c.copied + 1], 'x') << "nothing written past the NUL";
    }
    // With size 0 there is no room even for a NUL, so the buffer must keep its old text.
    char out[4] = "abc";
    EXPECT_EQ(GetDlgItemTextA(dialog, kField, out, 0), 0u);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(GetDlgItemTextA(dialog, kField, nullptr, 10), 0u);
  };
  Show({0});
}

TEST_F(DialogServiceTest, SetsTextsUpToTheBufferSize) {
  g_on_command = [](WindowHandle dialog, int32_t) {
    WindowHandle field = GetDlgItem(dialog, kField);
    // The text must be longer than a control can store, and the output buffer below larger than
    // that, so that the cut measured is the control's own and not the reader's.
    const std::string long_text(400, 'q');
    ASSERT_TRUE(SetWindowTextA(field, long_text.c_str()));
    char out[512];
    EXPECT_EQ(GetDlgItemTextA(dialog, kField, out, sizeof out), uint32_t{kMaxControlText - 1});
    // A null text clears the control.
    ASSERT_TRUE(SetWindowTextA(field, nullptr));
    EXPECT_STREQ(static_cast<DialogControl*>(field)->text, "");
    ASSERT_TRUE(SetWindowTextA(dialog, "Neu"));
    EXPECT_STREQ(DialogOf(dialog)->caption, "Neu");
    ASSERT_TRUE(SetWindowTextA(GetDlgItem(dialog, kLabel), "Etikett"));
    EXPECT_EQ(GetDlgItemTextA(dialog, kLabel, out, sizeof out), 7u);
  };
  Show({0});
}

TEST_F(DialogServiceTest, LimitTextSetsTheLimitOfEditFieldsOnly) {
  g_on_command = [](WindowHandle dialog, int32_t) {
    auto* field = static_cast<DialogControl*>(GetDlgItem(dialog, kField));
    const struct {
      uintptr_t wparam;
      int32_t limit;
    } kCases[] = {{2, 2}, {20, 20}, {0, 0}, {uintptr_t{0xFFFFFFFFu}, 0x7FFFFFFE}};
    for (const auto& c : kCases) {
      EXPECT_EQ(SendMessageA(field, kEmLimitText, c.wparam, 0), 0);
      EXPECT_EQ(field->limit, c.limit) << c.wparam;
    }
    SendMessageA(field, kEmLimitText, 2, 0);
    EXPECT_STREQ(field->text, "start");  // a longer text stays
    auto* box = static_cast<DialogControl*>(GetDlgItem(dialog, kBox));
    SendMessageA(box, kEmLimitText, 2, 0);
    EXPECT_EQ(box->limit, 0);
  };
  Show({0});
}

TEST_F(DialogServiceTest, MessagesToTheDialogGoToItsProcedure) {
  g_on_command = [](WindowHandle dialog, int32_t command) {
    if (command != 0) return;
    // The two messages sent here are not WM_COMMAND, so the handler is not entered again. The
    // second passes lparam 0, which keeps the procedure from ending the dialog.
    EXPECT_EQ(SendMessageA(dialog, 0x0400, 1, 2), 77);
    EXPECT_EQ(SendMessageA(dialog, kWmInitDialog, 0, 0), 1);
  };
  Show({0});
  // The order shows that SendMessageA calls the procedure directly: the nested messages follow the
  // command that was still being handled.
  EXPECT_EQ(g_messages, (std::vector<uint32_t>{kWmInitDialog, kWmCommand, 0x0400, kWmInitDialog}));
}

TEST_F(DialogServiceTest, ChecksOnlyCheckBoxes) {
  g_on_command = [](WindowHandle dialog, int32_t) {
    EXPECT_TRUE(CheckDlgButton(dialog, kBox, kButtonChecked));
    EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), kButtonChecked);
    EXPECT_TRUE(CheckDlgButton(dialog, kBox, kButtonUnchecked));
    EXPECT_EQ(IsDlgButtonChecked(dialog, kBox), kButtonUnchecked);
    // An edit field cannot be checked: the call is refused and the state still reads as unchecked.
    EXPECT_FALSE(CheckDlgButton(dialog, kField, kButtonChecked));
    EXPECT_EQ(IsDlgButtonChecked(dialog, kField), kButtonUnchecked);
    EXPECT_FALSE(CheckDlgButton(dialog, 99, kButtonChecked));
  };
  Show({0});
}

TEST_F(DialogServiceTest, MovesDialogsAndOffsetsRects) {
  g_on_command = [](WindowHandle dialog, int32_t) {
    // MoveWindow takes pixels, not dialog units, so the right edge is -8 + 100 = 92 and the bottom
    // edge 7 + 60 = 67.
    ASSERT_TRUE(MoveWindow(dialog, -8, 7, 100, 60, false));
    Rect rect;
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ(rect.left, -8);
    EXPECT_EQ(rect.top, 7);
    EXPECT_EQ(rect.right, 92);
    EXPECT_EQ(rect.bottom, 67);
    // Only the dialog itself can be moved; a control's handle is refused.
    EXPECT_FALSE(MoveWindow(GetDlgItem(dialog, kField), 0, 0, 1, 1, true));
    ASSERT_TRUE(OffsetRect(&rect, 10, -20));
    EXPECT_EQ(rect.left, 2);
    EXPECT_EQ(rect.top, -13);
    EXPECT_EQ(rect.right, 102);
    EXPECT_EQ(rect.bottom, 47);
    EXPECT_FALSE(OffsetRect(nullptr, 1, 1));
    EXPECT_FALSE(GetWindowRect(dialog, nullptr));
  };
  Show({0});
}

// Every operation refuses a handle the service did not make, or one whose
// dialog has ended, without reading through it.
TEST_F(DialogServiceTest, RefusesHandlesThatAreNoLiveDialog) {
  // These are taken while the dialog is live and tried again after Show has returned, when the
  // dialog has ended.
  WindowHandle stale_dialog = nullptr;
  WindowHandle stale_field = nullptr;
  WindowHandle inside_a_control = nullptr;
  g_on_command = [&](WindowHandle dialog, int32_t) {
    stale_dialog = dialog;
    stale_field = GetDlgItem(dialog, kField);
    // This address lies within the live dialog's record, so a check of the address range alone
    // would wrongly accept it.
    inside_a_control = static_cast<char*>(stale_field) + 4;  // not a control's start
    EXPECT_EQ(DialogOf(inside_a_control), nullptr);
    EXPECT_FALSE(SetWindowTextA(inside_a_control, "x"));
  };
  Show({0});
  int host_window = 0;
  DialogWindow look_alike{};
  // With the right magic and a control count, the record looks genuine from its contents; it must
  // be refused because the service did not make it.
  look_alike.magic = kDialogMagic;
  look_alike.control_count = 1;
  // The address 0x10 is normally not readable, so an operation that read through the handle before
  // checking it would crash here.
  const WindowHandle kHandles[] = {nullptr,
                                   &host_window,
                                   &look_alike,
                                   &look_alike.controls[0],
                                   reinterpret_cast<WindowHandle>(uintptr_t{0x10}),
                                   stale_dialog,
                                   stale_field};
  for (WindowHandle handle : kHandles) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(handle));
    char out[8] = "abc";
    // The values are marks: a refused GetWindowRect must leave the rectangle as it was.
    Rect rect{1, 2, 3, 4};
    EXPECT_EQ(DialogOf(handle), nullptr);
    EXPECT_FALSE(EndDialog(handle, 1));
    EXPECT_EQ(GetDlgItem(handle, kField), nullptr);
    // The probe procedure would answer this message with 1, so 0 shows that it was not called.
    EXPECT_EQ(SendMessageA(handle, kWmInitDialog, 0, 0), 0);
    EXPECT_EQ(SendMessageA(handle, kEmLimitText, 2, 0), 0);
    EXPECT_FALSE(SetWindowTextA(handle, "x"));
    EXPECT_EQ(GetDlgItemTextA(handle, kField, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(CheckDlgButton(handle, kBox, kButtonChecked));
    EXPECT_EQ(IsDlgButtonChecked(handle, kBox), 0u);
    EXPECT_FALSE(GetWindowRect(handle, &rect));
    EXPECT_EQ(rect.left, 1);
    EXPECT_FALSE(MoveWindow(handle, 0, 0, 1, 1, false));
  }
  // The text and limit calls in the loop were also given the look-alike's addresses; its fields
  // must still be zero.
  EXPECT_EQ(look_alike.caption[0], '\0');
  EXPECT_EQ(look_alike.controls[0].limit, 0);
  EXPECT_EQ(g_messages.size(), 2u);  // the probe's own messages only
}

TEST_F(DialogServiceTest, NestedDialogsKeepTheirOwnHandles) {
  WindowHandle outer = nullptr;
  WindowHandle inner = nullptr;
  // Both dialogs share this one handler, and the command number tells them apart: 3 goes to the
  // outer dialog and 4 to the inner.
  g_on_command = [&](WindowHandle dialog, int32_t command) {
    if (command == 3) {  // the outer dialog opens an inner one
      outer = dialog;
      // The inner run has to be queued before the nested call below, which plays it to its end and
      // returns 9 while the outer run waits.
      dialogs_.AddRun({Command(4), testing_support::End(9)});
      EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, ProbeProcedure, 0), 9);
      EXPECT_EQ(DialogOf(inner), nullptr);  // ended
      EXPECT_EQ(DialogOf(outer), outer);
      EXPECT_TRUE(SetWindowTextA(GetDlgItem(outer, kField), "outer"));
    } else if (command == 4) {
      inner = dialog;
      EXPECT_NE(inner, outer);
      EXPECT_EQ(DialogOf(outer), outer);
      EXPECT_TRUE(SetWindowTextA(GetDlgItem(inner, kField), "inner"));
      char out[16];
      // Both dialogs come from the same template and use the same ids, so reading the outer field
      // after writing the inner one shows that their records are separate.
      GetDlgItemTextA(outer, kField, out, sizeof out);
      EXPECT_STREQ(out, "start");
    }
  };
  EXPECT_EQ(Show({3}), 5);
  EXPECT_EQ(dialogs_.runs, 2);
}

TEST_F(DialogServiceTest, FrontEndHearsOfChangesOnlyWhileShowing) {
  int changes_before_run = -1;
  // The lambdas below are used as plain function pointers and cannot capture, so static pointers
  // carry the test's objects to them. They are assigned apart from their initializers, which would
  // run only once if the test were repeated in one process.
  static ScriptedDialogs* scripted = nullptr;
  scripted = &dialogs_;
  static int* before = nullptr;
  before = &changes_before_run;
  // A procedure that changes texts while being set up: not yet shown.
  const DialogProc setting_up = [](WindowHandle window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) -> intptr_t {
    if (message == kWmInitDialog) {
      SetWindowTextA(window, "caption");
      SetWindowTextA(GetDlgItem(window, kField), "text");
      CheckDlgButton(window, kBox, kButtonChecked);
      MoveWindow(window, 0, 0, 10, 10, false);
    }
    return ProbeProcedure(window, message, wparam, lparam);
  };
  // This takes the place of the scripted run, so it has to end the dialog itself. Its four
  // changes, two texts, a check and a move, are the four notices expected below; ending the dialog
  // adds none.
  CurrentDialogFrontEnd().run_modal = [](DialogWindow* dialog) -> int32_t {
    *before = scripted->changed_calls;
    EXPECT_STREQ(dialog->caption, "caption");  // what set-up did is in the record
    SetWindowTextA(GetDlgItem(dialog, kField), "typed");
    CheckDlgButton(dialog, kBox, kButtonUnchecked);
    MoveWindow(dialog, 1, 1, 10, 10, false);
    SetWindowTextA(dialog, "shown");
    EndDialog(dialog, 0);
    return 0;
  };
  EXPECT_EQ(DialogBoxParamA(CurrentModule(), kProbeResource, nullptr, setting_up, 0), 0);
  EXPECT_EQ(changes_before_run, 0);
  EXPECT_EQ(dialogs_.changed_calls, 4);
}

TEST_F(DialogServiceTest, ScreenSizeFromTheFrontEndElseACommonScreen) {
  const struct {
    int32_t width, height;
    int32_t x, y;
  } kCases[] = {{1920, 1080, 1920, 1080}, {0, 0, 1024, 768}, {-5, 600, 1024, 600}};
  for (const auto& c : kCases) {
    dialogs_.screen_width = c.width;
    dialogs_.screen_height = c.height;
    EXPECT_EQ(GetSystemMetrics(kSmCxScreen), c.x);
    EXPECT_EQ(GetSystemMetrics(kSmCyScreen), c.y);
  }
  // Any index other than the two screen sizes tried here gives 0.
  EXPECT_EQ(GetSystemMetrics(2), 0);
  EXPECT_EQ(GetSystemMetrics(-1), 0);
  CurrentDialogFrontEnd().screen_metric = nullptr;
  EXPECT_EQ(GetSystemMetrics(kSmCxScreen), 1024);
  EXPECT_EQ(GetSystemMetrics(kSmCyScreen), 768);
}

TEST_F(DialogServiceTest, FormatsTwoDigits) {
  const struct {
    int32_t value;
    const char* text;
  } kCases[] = {{0, "00"},
                {5, "05"},
                {12, "12"},
                {95, "95"},
                {123, "123"},
                {-1, "-1"},
                {INT32_MIN, "-2147483648"}};
  for (const auto& c : kCases) {
    // The buffer must hold the longest case, INT32_MIN, which takes 11 characters and a NUL.
    char out[kTwoDigitsSize];
    EXPECT_EQ(FormatTwoDigits(out, c.value), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(DialogServiceTest, MessageBoxesGoToTheFrontEndElseToStandardError) {
  const struct {
    int32_t front_end_result;
    bool has_message_box;
    const char* caption;
    const char* text;
    const char* printed;
    size_t shown;
  } kCases[] = {
      {0, true, "Titel", "Text", "", 1},
      {0, true, nullptr, nullptr, "", 1},
      {-1, true, "Titel", "Text", "Titel: Text\n", 1},  // could not show it
      {0, false, "Titel", "Text", "Titel: Text\n", 0},
      {0, false, nullptr, "Text", "Text\n", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.printed);
    // A new front end for each case starts with an empty list of boxes, and a message_box removed
    // in one case does not carry over to the next case's count.
    ScriptedDialogs boxes;
    boxes.message_box_result = c.front_end_result;
    if (!c.has_message_box) CurrentDialogFrontEnd().message_box = nullptr;
    testing::internal::CaptureStderr();
    ShowMessageBox(nullptr, c.text, c.caption);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(boxes.message_boxes.size(), c.shown);
  }
}

}  // namespace
}  // namespace platform
