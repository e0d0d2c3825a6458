// The filter dialog's resource: resource id 100 and the ids of its controls,
// and the dialog template itself (German texts in Windows-1252). The library
// registers the template with the dialog service when it is loaded.
#ifndef FILTER_DIALOG_TEMPLATE_H_
#define FILTER_DIALOG_TEMPLATE_H_

#include <cstdint>

#include "platform/dialog.h"

namespace vrn {

inline constexpr int32_t kFilterDialogResource = 100;
inline constexpr uint16_t kFilterDialogLanguage = 1031;  // German

// Control ids.
inline constexpr int32_t kSinceDayField = 101;
inline constexpr int32_t kSinceMonthField = 103;
inline constexpr int32_t kSinceYearField = 105;
inline constexpr int32_t kBeforeDayField = 111;
inline constexpr int32_t kBeforeMonthField = 113;
inline constexpr int32_t kBeforeYearField = 115;
inline constexpr int32_t kAcceptWithoutDataBox = 121;
inline constexpr int32_t kAuthorField = 122;
inline constexpr int32_t kClearButton = 123;
inline constexpr int32_t kSwitchOnButton = 1;   // the OK command
inline constexpr int32_t kSwitchOffButton = 2;  // the Cancel command
inline constexpr int32_t kNoControlId = -1;     // static texts without id

inline constexpr int32_t kFilterDialogControlCount = 25;
extern const platform::DialogTemplate kFilterDialogTemplate;

}  // namespace vrn

#endif  // FILTER_DIALOG_TEMPLATE_H_
