// A dialog front end for tests: it shows nothing and plays a script per modal
// run instead, typing into fields, ticking boxes and sending messages to the
// dialog's procedure through the dialog service, and it records what the
// dialog held at the start of each run and at each snapshot step. Installing
// it (constructor) replaces the current front end; the destructor puts back
// the one that was there; installations nest.
#ifndef TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
#define TESTS_SUPPORT_SCRIPTED_DIALOGS_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace testing_support {

struct DialogStep {
  enum Kind {
    kType,      // types `text` into control `id`, as far as its limit lets a user
    kSetText,   // sets the text of control `id` whatever its limit (as a host may)
    kCheck,     // sets check box `id` to `value`
    kSend,      // sends `message` with `wparam` to the procedure; result recorded
    kEnd,       // ends the dialog with `value` (the service's EndDialog)
    kSnapshot,  // records the dialog's state
  };
  Kind kind;
  int32_t id = 0;
  std::string text = {};
  intptr_t value = 0;
  uint32_t message = 0;
  uintptr_t wparam = 0;
};

DialogStep Type(int32_t id, std::string text);
DialogStep SetText(int32_t id, std::string text);
DialogStep Check(int32_t id, bool ticked);
DialogStep Command(uintptr_t wparam);  // WM_COMMAND; the low 16 bits are the id
DialogStep Send(uint32_t message, uintptr_t wparam);
DialogStep End(intptr_t result);
DialogStep Snapshot();

// What a dialog held, by control id (static texts without id are left out).
struct DialogState {
  std::string caption;
  platform::Rect rect{};
  std::map<int32_t, std::string> texts;
  std::map<int32_t, int32_t> limits;
  std::map<int32_t, uint32_t> checks;
};

class ScriptedDialogs {
 public:
  ScriptedDialogs();
  ~ScriptedDialogs();
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  // The script of the next modal run not yet scripted. A run without a script
  // delivers nothing and so leaves the dialog open (the service gives -1).
  void AddRun(std::vector<DialogStep> steps) { runs_.push_back({false, std::move(steps)}); }
  // A run that fails as when no display can be opened: it delivers nothing.
  void AddFailingRun() { runs_.push_back({true, {}}); }

  int32_t screen_width = 1280;
  int32_t screen_height = 1024;
  int32_t base_x = 8;
  int32_t base_y = 16;

  // Recorded: one state at the start of every run and one per snapshot step,
  // in order; the procedure's result for every kSend step; the runs started;
  // the calls of `changed`; the message boxes shown ("caption|text").
  std::vector<DialogState> states;
  std::vector<intptr_t> send_results;
  int runs = 0;
  int changed_calls = 0;
  std::vector<std::string> message_boxes;
  int32_t message_box_result = 0;

 private:
  static int32_t RunModal(platform::DialogWindow* dialog);
  static int32_t ScreenMetric(int32_t index);
  static void BaseUnits(int32_t* base_x, int32_t* base_y);
  static void Changed(platform::DialogWindow* dialog);
  static int32_t MessageBox(platform::WindowHandle owner, const char* text, const char* caption);

  struct Run {
    bool fails;
    std::vector<DialogStep> steps;
  };
  platform::DialogFrontEnd saved_;
  ScriptedDialogs* previous_;
  std::deque<Run> runs_;
};

// The state of a dialog as the service holds it.
DialogState StateOf(const platform::DialogWindow& dialog);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
