// The filter dialog's template as data: 150 x 120 dialog units, 25 controls in
// tab order, the texts as Windows-1252 bytes. The position in the template is
// replaced at run time by centring on the screen, and the empty caption by the
// database's file name.
#include "filter/dialog_template.h"

namespace vrn {

namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::kWsBorder;
using platform::kWsTabStop;

constexpr ControlKind kStatic = ControlKind::kStaticText;
constexpr ControlKind kEdit = ControlKind::kEdit;

// Edit fields without automatic horizontal scrolling: an entry cannot run
// past the visible width. Only the author field has a border.
constexpr uint32_t kDialogStyle = platform::kWsPopup | platform::kWsCaption | platform::kWsSysMenu |
                                  platform::kDsModalFrame | platform::kDsSysModal;
static_assert(kDialogStyle == 0x80C80082u);

const ControlTemplate kControls[kFilterDialogControlCount] = {
    {kStatic, kNoControlId, "Suche beschr\xE4nken auf Eintr\xE4ge von", 7, 6, 142, 8, 0},
    {kStatic, kNoControlId, "Autor:", 7, 24, 22, 10, 0},
    {kEdit, kAuthorField, "", 30, 22, 110, 12, kWsBorder | kWsTabStop},
    {kStatic, kNoControlId, "seit:", 7, 42, 23, 10, 0},
    {kEdit, kSinceDayField, "", 40, 42, 10, 12, kWsTabStop},
    {kStatic, 102, ".", 52, 42, 3, 10, 0},
    {kEdit, kSinceMonthField, "", 58, 42, 10, 12, kWsTabStop},
    {kStatic, 104, ".", 70, 42, 3, 10, 0},
    {kEdit, kSinceYearField, "", 76, 42, 10, 12, kWsTabStop},
    {kStatic, kNoControlId, "vor:", 7, 54, 23, 10, 0},
    {kEdit, kBeforeDayField, "", 40, 54, 10, 12, kWsTabStop},
    {kStatic, 112, ".", 52, 54, 3, 10, 0},
    {kEdit, kBeforeMonthField, "", 58, 54, 10, 12, kWsTabStop},
    {kStatic, 114, ".", 70, 54, 3, 10, 0},
    {kEdit, kBeforeYearField, "", 76, 54, 10, 12, kWsTabStop},
    {kStatic, kNoControlId, "Format:", 7, 66, 27, 10, 0},
    {kStatic, kNoControlId, "TT", 40, 66, 12, 12, 0},
    {kStatic, kNoControlId, ".", 52, 66, 3, 10, 0},
    {kStatic, kNoControlId, "MM", 58, 66, 12, 12, 0},
    {kStatic, kNoControlId, ".", 70, 66, 3, 10, 0},
    {kStatic, kNoControlId, "JJ", 76, 66, 12, 12, 0},
    {ControlKind::kPushButton, kClearButton, "L\xF6schen", 100, 50, 40, 14, kWsTabStop},
    {ControlKind::kAutoCheckBox, kAcceptWithoutDataBox, "Eintr\xE4ge ohne Angaben akzeptieren", 8,
     82, 140, 12, kWsTabStop},
    {ControlKind::kDefaultPushButton, kSwitchOnButton, "Einschalten", 10, 100, 60, 14, kWsTabStop},
    {ControlKind::kPushButton, kSwitchOffButton, "Ausschalten", 80, 100, 60, 14, kWsTabStop},
};

const platform::DialogTemplate* const kTemplates[] = {&kFilterDialogTemplate};

// Registration is a plain store into the service's table, so it does not
// depend on the order in which load-time constructors run.
__attribute__((constructor)) void RegisterFilterDialog() {
  platform::RegisterDialogTemplates(kTemplates, 1);
}

}  // namespace

const platform::DialogTemplate kFilterDialogTemplate = {
    .resource_id = kFilterDialogResource,
    .language = kFilterDialogLanguage,
    .x = 88,
    .y = 50,
    .width = 150,
    .height = 120,
    .style = kDialogStyle,
    .caption = "",
    .controls = kControls,
    .control_count = kFilterDialogControlCount,
};

}  // namespace vrn
