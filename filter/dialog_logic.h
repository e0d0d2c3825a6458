// The filter dialog's logic, without any window system: the field texts Fill
// shows for a record filter, the centring arithmetic, and the actions OK and
// Clear on the record filter. The adapter (filter_dialog.cc) moves texts
// between the dialog's controls and these functions; Cancel changes nothing
// and so has no logic of its own.
//
// The date conversion runs field by field: the conversion says which field it
// needs next, and once a field is out of range it needs none, so the fields
// after it are never read.
#ifndef FILTER_DIALOG_LOGIC_H_
#define FILTER_DIALOG_LOGIC_H_

#include <cstdint>
#include <ctime>

#include "api/shared_state.h"
#include "filter/dialog_template.h"
#include "platform/dialog.h"

namespace vrn {

inline constexpr int32_t kAuthorLimit = 20;     // characters the author field accepts
inline constexpr int32_t kAuthorReadSize = 20;  // OK's read bound, NUL included
inline constexpr int32_t kDateFieldLimit = 2;   // characters each date field accepts
inline constexpr int32_t kDateFieldReadSize = kDateFieldLimit + 1;

// Day, month and year fields of each bound.
inline constexpr int32_t kSinceFields[3] = {kSinceDayField, kSinceMonthField, kSinceYearField};
inline constexpr int32_t kBeforeFields[3] = {kBeforeDayField, kBeforeMonthField, kBeforeYearField};

// What Fill shows for a record filter.
struct FillTexts {
  char author[kAuthorSize];
  char since[3][platform::kTwoDigitsSize];   // day, month, year modulo 100
  char before[3][platform::kTwoDigitsSize];  // the same for the upper bound
  bool accept_ticked;
};
// Requires: `filter` holds an author NUL-terminated within its size
// (a longer one is cut).
void MakeFillTexts(const RecordFilterFields& filter, FillTexts* out);

// The three texts for one bound: "00" each for no bound (0), else the local
// day, month and two-digit year with "%02d". A bound that has no local time
// (a negative value) is shown as no bound.
void FormatBound(int32_t bound, char (*out)[platform::kTwoDigitsSize]);

// The dialog's top-left corner centred on a screen of W x H pixels: x rounded
// to the nearest multiple of 8 pixels, y exact; signed division truncating
// toward zero, so a dialog larger than the screen gets negative values.
struct DialogPosition {
  int32_t x, y;
};
DialogPosition CentredPosition(int32_t screen_width, int32_t screen_height, int32_t width,
                               int32_t height);

// The conversion of one bound from its day, month and year fields.
enum class DatePart : int32_t { kDay = 0, kMonth = 1, kYear = 2, kDone = 3 };
struct DateConversion {
  std::tm local;  // the broken-down local time being built
  int32_t bound;  // 0 until the year has been taken and converted
  DatePart next;  // the field needed next; kDone when finished or stopped
};
void BeginDateConversion(DateConversion* conversion);
// Takes the text of the field `conversion->next` names; only its first two
// characters count, parsed like atoi. A value out of range stops the
// conversion with bound 0; the year completes it.
// Requires: conversion->next != kDone.
void TakeDatePart(DateConversion* conversion, const char* text);
// atoi of at most the first two characters of `text`.
int32_t ParseDateField(const char* text);

// OK: the author text read back from the field (at most 19 characters are
// taken, as its read bound allows) ...
void TakeAuthor(RecordFilterFields* filter, const char* text);
// ... and the result once author, bounds and flag are set: 1 when the filter
// restricts anything, 0 when it would pass every record.
int32_t OkResult(const RecordFilterFields& filter);

// Clear: no author, no bounds, records without a date accepted. The
// filter-on flag is left as it is.
void ClearFilterSettings(RecordFilterFields* filter);

}  // namespace vrn

#endif  // FILTER_DIALOG_LOGIC_H_
