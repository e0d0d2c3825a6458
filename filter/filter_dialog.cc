// The filter dialog's adapter between the dialog service and the logic of
// filter/dialog_logic.h: it moves texts between the controls and the logic
// and ends the dialog. The procedure always works on the dialog database
// number, also when a host drives it with a dialog of its own; operations on
// a window that is not one of this library's dialogs then do nothing.
#include "filter/filter_dialog.h"

#include "api/exports.h"
#include "api/shared_state.h"
#include "filter/dialog_logic.h"
#include "filter/dialog_template.h"
#include "platform/dialog.h"

namespace vrn {

namespace {

int32_t g_dialog_database = 0;

using platform::WindowHandle;

void SetControlText(WindowHandle window, int32_t id, const char* text) {
  platform::SetWindowTextA(platform::GetDlgItem(window, id), text);
}

void LimitControl(WindowHandle window, int32_t id, int32_t limit) {
  platform::SendMessageA(platform::GetDlgItem(window, id), platform::kEmLimitText,
                         static_cast<uintptr_t>(limit), 0);
}

void Fill(WindowHandle window) {
  platform::Rect rect;
  if (platform::GetWindowRect(window, &rect)) {
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    const DialogPosition at =
        CentredPosition(platform::GetSystemMetrics(platform::kSmCxScreen),
                        platform::GetSystemMetrics(platform::kSmCyScreen), width, height);
    platform::MoveWindow(window, at.x, at.y, width, height, false);
  }

  // No name for a database number that is not open: an empty caption.
  const char* name = VRN_EXPORT_NAME(Fname)(g_dialog_database, 1);
  platform::SetWindowTextA(window, name != nullptr ? name : "");

  FillTexts texts;
  MakeFillTexts(FilterFieldsOf(g_dialog_database), &texts);
  LimitControl(window, kAuthorField, kAuthorLimit);
  SetControlText(window, kAuthorField, texts.author);
  for (int part = 0; part < 3; ++part) {
    LimitControl(window, kSinceFields[part], kDateFieldLimit);
    SetControlText(window, kSinceFields[part], texts.since[part]);
  }
  for (int part = 0; part < 3; ++part) {
    LimitControl(window, kBeforeFields[part], kDateFieldLimit);
    SetControlText(window, kBeforeFields[part], texts.before[part]);
  }
  platform::CheckDlgButton(
      window, kAcceptWithoutDataBox,
      texts.accept_ticked ? platform::kButtonChecked : platform::kButtonUnchecked);
}

// Reads the fields of one bound for as long as the conversion needs them.
int32_t ReadBound(WindowHandle window, const int32_t (&fields)[3]) {
  DateConversion conversion;
  BeginDateConversion(&conversion);
  while (conversion.next != DatePart::kDone) {
    char text[kDateFieldReadSize];
    platform::GetDlgItemTextA(window, fields[static_cast<int>(conversion.next)], text,
                              kDateFieldReadSize);
    TakeDatePart(&conversion, text);
  }
  return conversion.bound;
}

int32_t Ok(WindowHandle window) {
  RecordFilterFields& filter = FilterFieldsOf(g_dialog_database);
  char author[kAuthorReadSize];
  platform::GetDlgItemTextA(window, kAuthorField, author, kAuthorReadSize);
  TakeAuthor(&filter, author);
  filter.since = ReadBound(window, kSinceFields);
  filter.before = ReadBound(window, kBeforeFields);
  filter.accept_without_data =
      platform::IsDlgButtonChecked(window, kAcceptWithoutDataBox) == platform::kButtonChecked ? 1
                                                                                              : 0;
  return OkResult(filter);
}

void Clear(WindowHandle window) {
  ClearFilterSettings(&FilterFieldsOf(g_dialog_database));
  platform::SendMessageA(window, platform::kWmInitDialog, 0, 0);
}

// The procedure as the dialog service calls it.
intptr_t Procedure(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return VRN_EXPORT_NAME(DatumDlgProc)(static_cast<VrnWindow>(window), message, wparam, lparam);
}

}  // namespace

int32_t DialogDatabase() { return g_dialog_database; }

}  // namespace vrn

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(MakeFilter)(int32_t db, VrnWindow parent) {
  if (!vrn::IsOpenDatabase(db)) return -1;
  vrn::g_dialog_database = db;
  const intptr_t result = platform::DialogBoxParamA(
      vrn::LibraryModule(), vrn::kFilterDialogResource, parent, vrn::Procedure, 0);
  // The low 16 bits, so a dialog that could not be shown (-1) leaves the
  // filter on with the settings as they were.
  vrn::RecordFilterFields& filter = vrn::FilterFieldsOf(db);
  filter.filter_on = static_cast<int16_t>(result);
  return filter.filter_on;
}

VRN_EXPORT intptr_t VRNWEX_CALL VRN_EXPORT_NAME(DatumDlgProc)(VrnWindow window, uint32_t message,
                                                              uintptr_t wparam,
                                                              intptr_t /*lparam*/) {
  switch (message & 0xFFFFu) {
    case platform::kWmInitDialog:
      vrn::Fill(window);
      return 1;  // the focus goes to the first control, the author field
    case platform::kWmCommand:
      switch (static_cast<int32_t>(wparam & 0xFFFFu)) {
        case vrn::kSwitchOnButton:
          platform::EndDialog(window, vrn::Ok(window));
          return 1;
        case vrn::kSwitchOffButton:
          platform::EndDialog(window, 0);  // what was typed is dropped
          return 1;
        case vrn::kClearButton:
          vrn::Clear(window);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}
