// The scripted dialog front end: every step goes through the dialog service's
// operations or the dialog's procedure, as a window front end's input would.
#include "tests/support/scripted_dialogs.h"

#include <cstring>
#include <utility>

namespace testing_support {

namespace {
// Stands in for a dialog front end by playing back queued runs of steps against each dialog that
// opens, recording dialog states, procedure results and message boxes for the test to inspect. The
// front-end functions are static and find their object through this pointer, so one must be
// installed whenever they are called. Construction installs an object and destruction puts back
// what was there before, so nested objects must go in reverse order of creation.
ScriptedDialogs* g_installed = nullptr;
// The cap on typed text when the control is missing or has no positive limit of its own.
constexpr int32_t kDefaultLimit = 30000;
}  // namespace

DialogStep Type(int32_t id, std::string text) {
  return {.kind = DialogStep::kType, .id = id, .text = std::move(text)};
}
DialogStep SetText(int32_t id, std::string text) {
  return {.kind = DialogStep::kSetText, .id = id, .text = std::move(text)};
}
DialogStep Check(int32_t id, bool ticked) {
  return {.kind = DialogStep::kCheck,
          .id = id,
          .value = ticked ? platform::kButtonChecked : platform::kButtonUnchecked};
}
DialogStep Command(uintptr_t wparam) { return Send(platform::kWmCommand, wparam); }
DialogStep Send(uint32_t message, uintptr_t wparam) {
  return {.kind = DialogStep::kSend, .message = message, .wparam = wparam};
}
DialogStep End(intptr_t result) { return {.kind = DialogStep::kEnd, .value = result}; }
DialogStep Snapshot() { return {.kind = DialogStep::kSnapshot}; }

DialogState StateOf(const platform::DialogWindow& dialog) {
  DialogState state;
  state.caption = dialog.caption;
  state.rect = dialog.rect;
  for (int32_t i = 0; i < dialog.control_count; ++i) {
    const platform::DialogControl& control = dialog.controls[i];
    const int32_t id = control.from->id;
    // Controls with id -1 cannot be told apart by id, and their texts would overwrite one another
    // under a single key.
    if (id == -1) continue;
    state.texts[id] = control.text;
    if (control.from->kind == platform::ControlKind::kEdit) state.limits[id] = control.limit;
    if (control.from->kind == platform::ControlKind::kAutoCheckBox)
      state.checks[id] = control.check;
  }
  return state;
}

// Both the front end and the installed pointer are saved before they are replaced, since the
// destructor has to restore them as a pair.
ScriptedDialogs::ScriptedDialogs()
    : saved_(platform::CurrentDialogFrontEnd()), previous_(g_installed) {
  g_installed = this;
  platform::CurrentDialogFrontEnd() = {RunModal, ScreenMetric, BaseUnits, Changed, MessageBox};
}

ScriptedDialogs::~ScriptedDialogs() {
  platform::CurrentDialogFrontEnd() = saved_;
  g_installed = previous_;
}

int32_t ScriptedDialogs::RunModal(platform::DialogWindow* dialog) {
  ScriptedDialogs& self = *g_installed;
  ++self.runs;
  // The opening state is recorded before the queue is looked at, so a dialog with no run, or with
  // one that fails, still leaves a state behind.
  self.states.push_back(StateOf(*dialog));
  if (self.runs_.empty()) return 0;
  Run run = std::move(self.runs_.front());
  // The run leaves the queue before its steps are played, so if a step makes the procedure open
  // another dialog, that one takes the next run and not this one again.
  self.runs_.pop_front();
  if (run.fails) return -1;
  for (const DialogStep& step : run.steps) {
    // Checked before each step, because a sent message can end the dialog as well as an end step
    // can; a snapshot queued after that is not taken.
    if (dialog->ended) break;  // nothing reaches a dialog that has ended
    switch (step.kind) {
      case DialogStep::kType: {
        platform::WindowHandle control = platform::GetDlgItem(dialog, step.id);
        const auto* field = static_cast<const platform::DialogControl*>(control);
        const int32_t limit = field != nullptr && field->limit > 0 ? field->limit : kDefaultLimit;
        // Typing is cut at the control's limit, as a user's would be: with limit 5, "abcdefg"
        // arrives as "abcde". The set-text step below skips the cut, so it can put in longer text.
        platform::SetWindowTextA(control, step.text.substr(0, limit).c_str());
        break;
      }
      case DialogStep::kSetText:
        platform::SetWindowTextA(platform::GetDlgItem(dialog, step.id), step.text.c_str());
        break;
      case DialogStep::kCheck:
        platform::CheckDlgButton(dialog, step.id, static_cast<uint32_t>(step.value));
        break;
      case DialogStep::kSend:
        // The procedure is called directly with a last argument of 0, and its results are kept in
        // the order the messages were sent.
        self.send_results.push_back(dialog->procedure(dialog, step.message, step.wparam, 0));
        break;
      case DialogStep::kEnd:
        platform::EndDialog(dialog, step.value);
        break;
      case DialogStep::kSnapshot:
        self.states.push_back(StateOf(*dialog));
        break;
    }
  }
  return 0;
}

int32_t ScriptedDialogs::ScreenMetric(int32_t index) {
  if (index == platform::kSmCxScreen) return g_installed->screen_width;
  if (index == platform::kSmCyScreen) return g_installed->screen_height;
  return 0;
}

void ScriptedDialogs::BaseUnits(int32_t* base_x, int32_t* base_y) {
  *base_x = g_installed->base_x;
  *base_y = g_installed->base_y;
}

void ScriptedDialogs::Changed(platform::DialogWindow* /*dialog*/) { ++g_installed->changed_calls; }

int32_t ScriptedDialogs::MessageBox(platform::WindowHandle /*owner*/, const char* text,
                                    const char* caption) {
  // A null caption gets a marker of its own, which keeps it distinct from an empty one. The text
  // has no such guard and must not be null.
  g_installed->message_boxes.push_back(std::string(caption != nullptr ? caption : "<null>") + "|" +
                                       text);
  return g_installed->message_box_result;
}

}  // namespace testing_support
