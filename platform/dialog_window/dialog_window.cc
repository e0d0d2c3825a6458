// The window front end of the dialog service: shows a DialogWindow as a real
// modal window on an X display through FLTK, and message boxes as small modal
// boxes. It is a shared object of its own, loaded by the service on first use
// through VrnWexDialogFrontEnd, so that the libraries themselves need no
// window-system library.
//
// Invariants:
//   - The DialogWindow is the only state the procedure sees. Before every
//     command the widgets' texts and check states are copied into it; after
//     every command, and whenever the service reports a change, the widgets
//     are refreshed from it (texts, checks, caption, position and size).
//   - Control widgets are made in template order, so keyboard navigation
//     follows the template order of the controls that take the focus.
//   - Nothing here ends the host: the display is opened by this code first,
//     so a missing display makes run_modal and message_box return -1.
//   - The widgets hold UTF-8; the DialogWindow holds Windows-1252. Fields
//     accept only characters the code page has, up to the control's limit.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/dialog.h"
#include "platform/dialog_window/windows1252.h"

namespace platform {
namespace {

// The system font of the dialogs: its average letter width and its height
// give the base units.
constexpr Fl_Font kFont = FL_HELVETICA;
constexpr Fl_Fontsize kFontSize = 13;
// Base units used when no display can be opened to measure the font.
constexpr int32_t kUnmeasuredBaseX = 8;
constexpr int32_t kUnmeasuredBaseY = 16;
// An edit field's limit when none was set.
constexpr int32_t kDefaultEditLimit = 30000;

bool OpenDisplay() {
  if (fl_display != nullptr) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  // FLTK ends the process when it cannot open a display itself; opening it
  // here first turns that into an error return.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_open_display(display);
  return true;
}

// A button's label for FLTK, which would read '@' as the start of a symbol.
std::string LabelText(const char* windows1252_text) {
  const std::string utf8 = windows1252::ToUtf8(windows1252_text);
  std::string out;
  for (char c : utf8) {
    out.push_back(c);
    if (c == '@') out.push_back('@');
  }
  return out;
}

// A static text: left-aligned from its top-left corner, wrapped at words and
// clipped to its area, without the inset FLTK gives labels, and with '@' and
// '&' taken as they are.
class StaticText : public Fl_Widget {
 public:
  StaticText(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
    box(FL_FLAT_BOX);
    color(FL_BACKGROUND_COLOR);
  }

  void draw() override {
    draw_box();
    if (label() == nullptr) return;
    fl_push_clip(x(), y(), w(), h());
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_draw(label(), x(), y(), w(), h(), FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP,
            nullptr, 0);
    fl_pop_clip();
  }
};

// An edit field: draws its line of text at the top of its area, as the
// labels beside it are, lets Enter and Escape reach the dialog and takes only
// text the code page can hold.
class EditField : public Fl_Input {
 public:
  EditField(int x, int y, int w, int h) : Fl_Input(x, y, w, h) {}

  void draw() override {
    const Fl_Boxtype frame = box();
    if (damage() & FL_DAMAGE_ALL) draw_box(frame, color());
    fl_font(textfont(), textsize());
    const int inside = h() - Fl::box_dh(frame);
    drawtext(x() + Fl::box_dx(frame), y() + Fl::box_dy(frame), w() - Fl::box_dw(frame),
             std::min(inside, fl_height() + 2));
  }

  int handle(int event) override {
    if (event == FL_KEYBOARD) {
      const int key = Fl::event_key();
      if (key == FL_Enter || key == FL_KP_Enter || key == FL_Escape) return 0;
    }
    if ((event == FL_KEYBOARD || event == FL_PASTE) && Fl::event_length() > 0) {
      const std::string kept =
          windows1252::KeepRepresentable(Fl::event_text(), static_cast<size_t>(Fl::event_length()));
      if (kept.size() != static_cast<size_t>(Fl::event_length())) {
        // Typed or pasted text with characters the field cannot hold: insert
        // the rest (the limit still applies) and drop the event.
        if (readonly()) return 1;
        if (!kept.empty()) replace(position(), mark(), kept.c_str(), static_cast<int>(kept.size()));
        return 1;
      }
    }
    return Fl_Input::handle(event);
  }
};

// A push button; the default one is drawn with a dark frame.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h, bool is_default)
      : Fl_Button(x, y, w, h), is_default_(is_default) {}

  void draw() override {
    if (!is_default_) {
      Fl_Button::draw();
      return;
    }
    // The raised box, then a dark line over its outer edge.
    Fl_Button::draw();
    fl_color(FL_BLACK);
    fl_rect(x(), y(), w(), h());
  }

 private:
  bool is_default_;
};

// The shown dialog: the window, one widget per control (null for none) and
// the DialogWindow it shows.
class DialogView : public Fl_Double_Window {
 public:
  DialogView(DialogWindow* dialog, int32_t base_x, int32_t base_y)
      : Fl_Double_Window(dialog->rect.left, dialog->rect.top, Width(dialog), Height(dialog)),
        dialog_(dialog) {
    for (int32_t i = 0; i < dialog->control_count; ++i) {
      widgets_[i] = MakeWidget(dialog->controls[i].from, base_x, base_y);
    }
    end();
    resizable(nullptr);
    set_modal();
    callback(CloseBox, this);
    Refresh();
  }

  // Copies the widgets' texts and check states into the DialogWindow.
  void Collect() {
    for (int32_t i = 0; i < dialog_->control_count; ++i) {
      DialogControl& control = dialog_->controls[i];
      if (widgets_[i] == nullptr) continue;
      switch (control.from->kind) {
        case ControlKind::kEdit: {
          const Fl_Input* input = static_cast<const Fl_Input*>(widgets_[i]);
          windows1252::FromUtf8(input->value(), static_cast<size_t>(input->size()), control.text,
                                sizeof control.text);
          break;
        }
        case ControlKind::kAutoCheckBox:
          control.check = static_cast<Fl_Check_Button*>(widgets_[i])->value() ? kButtonChecked
                                                                              : kButtonUnchecked;
          break;
        default:
          break;
      }
    }
  }

  // Shows what the DialogWindow holds now.
  void Refresh() {
    const std::string caption = windows1252::ToUtf8(dialog_->caption);
    if (label() == nullptr || caption != label()) copy_label(caption.c_str());
    const int left = dialog_->rect.left, top = dialog_->rect.top;
    if (left != x() || top != y() || Width(dialog_) != w() || Height(dialog_) != h()) {
      resize(left, top, Width(dialog_), Height(dialog_));
    }
    for (int32_t i = 0; i < dialog_->control_count; ++i) {
      const DialogControl& control = dialog_->controls[i];
      Fl_Widget* widget = widgets_[i];
      if (widget == nullptr) continue;
      switch (control.from->kind) {
        case ControlKind::kEdit: {
          EditField* input = static_cast<EditField*>(widget);
          const std::string text = windows1252::ToUtf8(control.text);
          if (text != input->value()) input->value(text.c_str());
          int32_t limit = control.limit > 0 ? control.limit : kDefaultEditLimit;
          if (limit > kMaxControlText - 1) limit = kMaxControlText - 1;
          input->maximum_size(limit);
          break;
        }
        case ControlKind::kAutoCheckBox:
          static_cast<Fl_Check_Button*>(widget)->value(control.check == kButtonChecked ? 1 : 0);
          [[fallthrough]];
        default: {
          const std::string text = control.from->kind == ControlKind::kStaticText
                                       ? windows1252::ToUtf8(control.text)
                                       : LabelText(control.text);
          if (widget->label() == nullptr || text != widget->label()) {
            widget->copy_label(text.c_str());
          }
          break;
        }
      }
    }
    redraw();
  }

  // Delivers a command to the procedure, as a click on control `id` does.
  void Command(int32_t id) {
    if (dialog_->ended) return;
    Collect();
    dialog_->procedure(dialog_, kWmCommand, static_cast<uintptr_t>(id) & 0xFFFFu, 0);
    Refresh();
  }

  // Puts the focus on the first control that takes it, its text selected.
  void FocusFirst() {
    for (int32_t i = 0; i < dialog_->control_count; ++i) {
      Fl_Widget* widget = widgets_[i];
      if (widget == nullptr || (dialog_->controls[i].from->style & kWsTabStop) == 0) continue;
      widget->take_focus();
      if (dialog_->controls[i].from->kind == ControlKind::kEdit) {
        Fl_Input* input = static_cast<Fl_Input*>(widget);
        input->position(input->size(), 0);
      }
      return;
    }
  }

  int handle(int event) override {
    // Keys the focused control did not take: Enter presses the focused push
    // button, else the default button; Escape is Cancel.
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Escape) {
        Command(kIdCancel);
        return 1;
      }
      if (key == FL_Enter || key == FL_KP_Enter) {
        Command(EnterTarget());
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  static int Width(const DialogWindow* dialog) {
    const int w = dialog->rect.right - dialog->rect.left;
    return w > 0 ? w : 1;
  }
  static int Height(const DialogWindow* dialog) {
    const int h = dialog->rect.bottom - dialog->rect.top;
    return h > 0 ? h : 1;
  }

  static void CloseBox(Fl_Widget*, void* view) {
    static_cast<DialogView*>(view)->Command(kIdCancel);
  }
  static void Clicked(Fl_Widget* widget, void* view) {
    DialogView* self = static_cast<DialogView*>(view);
    for (int32_t i = 0; i < self->dialog_->control_count; ++i) {
      if (self->widgets_[i] == widget) {
        self->Command(self->dialog_->controls[i].from->id);
        return;
      }
    }
  }

  int32_t EnterTarget() const {
    int32_t default_id = kIdOk;  // without a default button Enter still means OK
    for (int32_t i = 0; i < dialog_->control_count; ++i) {
      const ControlTemplate& from = *dialog_->controls[i].from;
      const bool push =
          from.kind == ControlKind::kPushButton || from.kind == ControlKind::kDefaultPushButton;
      if (push && widgets_[i] == Fl::focus()) return from.id;
      if (from.kind == ControlKind::kDefaultPushButton) default_id = from.id;
    }
    return default_id;
  }

  Fl_Widget* MakeWidget(const ControlTemplate* from, int32_t base_x, int32_t base_y) {
    const int x = from->x * base_x / 4, y = from->y * base_y / 8;
    const int w = from->width * base_x / 4, h = from->height * base_y / 8;
    Fl_Widget* widget = nullptr;
    switch (from->kind) {
      case ControlKind::kStaticText:
        widget = new StaticText(x, y, w, h);
        break;
      case ControlKind::kEdit: {
        EditField* input = new EditField(x, y, w, h);
        // A field without a border is a plain white area.
        input->box((from->style & kWsBorder) != 0 ? FL_DOWN_BOX : FL_FLAT_BOX);
        input->color(FL_BACKGROUND2_COLOR);
        input->textfont(kFont);
        input->textsize(kFontSize);
        input->when(FL_WHEN_NEVER);
        widget = input;
        break;
      }
      case ControlKind::kPushButton:
      case ControlKind::kDefaultPushButton: {
        PushButton* button =
            new PushButton(x, y, w, h, from->kind == ControlKind::kDefaultPushButton);
        button->callback(Clicked, this);
        widget = button;
        break;
      }
      case ControlKind::kAutoCheckBox: {
        Fl_Check_Button* check = new Fl_Check_Button(x, y, w, h);
        check->down_box(FL_DOWN_BOX);
        check->callback(Clicked, this);
        widget = check;
        break;
      }
    }
    if (widget == nullptr) return nullptr;
    widget->labelfont(kFont);
    widget->labelsize(kFontSize);
    if ((from->style & kWsTabStop) == 0) widget->clear_visible_focus();
    return widget;
  }

  DialogWindow* dialog_;
  Fl_Widget* widgets_[kMaxControls] = {};
};

void MeasureBaseUnits(int32_t* base_x, int32_t* base_y) {
  static int32_t measured_x = 0, measured_y = 0;
  if (measured_x == 0) {
    if (!OpenDisplay()) {
      *base_x = kUnmeasuredBaseX;
      *base_y = kUnmeasuredBaseY;
      return;
    }
    // As the classic system does: the average width of the 52 letters,
    // rounded, and the font's line height.
    fl_font(kFont, kFontSize);
    const double letters = fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    measured_x = static_cast<int32_t>(letters / 52.0 + 0.5);
    measured_y = fl_height();
    if (measured_x <= 0 || measured_y <= 0) {
      measured_x = kUnmeasuredBaseX;
      measured_y = kUnmeasuredBaseY;
    }
  }
  *base_x = measured_x;
  *base_y = measured_y;
}

int32_t RunModal(DialogWindow* dialog) {
  if (dialog == nullptr || dialog->procedure == nullptr) return -1;
  if (!OpenDisplay()) return -1;
  if (dialog->ended) return 0;
  int32_t base_x, base_y;
  MeasureBaseUnits(&base_x, &base_y);

  void* outer_state = dialog->front_end_state;
  DialogView* view = new DialogView(dialog, base_x, base_y);
  dialog->front_end_state = view;
  view->show();
  view->FocusFirst();
  while (!dialog->ended) {
    if (!view->shown()) {
      // Closed behind our back: that is Cancel, as the close box is.
      view->Command(kIdCancel);
      if (dialog->ended) break;
      view->show();
    }
    Fl::wait();
  }
  view->hide();
  dialog->front_end_state = outer_state;
  delete view;
  // Let the window disappear now, not with the host's next event.
  Fl::flush();
  XSync(fl_display, False);
  return 0;
}

void Changed(DialogWindow* dialog) {
  if (dialog == nullptr || dialog->front_end_state == nullptr) return;
  static_cast<DialogView*>(dialog->front_end_state)->Refresh();
}

int32_t ScreenMetric(int32_t index) {
  if (!OpenDisplay()) return 0;
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h, 0);
  if (index == kSmCxScreen) return w;
  if (index == kSmCyScreen) return h;
  return 0;
}

int32_t MessageBox(WindowHandle /*owner*/, const char* text, const char* caption) {
  if (!OpenDisplay()) return -1;
  const std::string utf8_caption = windows1252::ToUtf8(caption);
  const std::string utf8_text = windows1252::ToUtf8(text);
  fl_message_title(utf8_caption.c_str());
  const char* close_label = fl_close;
  fl_close = "OK";
  fl_message("%s", utf8_text.c_str());
  fl_close = close_label;
  Fl::flush();
  XSync(fl_display, False);
  return 0;
}

constexpr DialogFrontEnd kWindowFrontEnd = {RunModal, ScreenMetric, MeasureBaseUnits, Changed,
                                            MessageBox};

}  // namespace
}  // namespace platform

extern "C" __attribute__((visibility("default"))) const platform::DialogFrontEnd*
VrnWexDialogFrontEnd(void) {
  return &platform::kWindowFrontEnd;
}
