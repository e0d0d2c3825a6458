// The filter dialog's logic: texts for Fill, the centring, the date
// conversion of OK and Clear. Works on a database's record filter settings
// (RecordFilterFields) and on plain texts; the calendar conversions are the
// standard library's local-time ones, held to the range a signed 32-bit count
// of seconds since 1970 covers.
#include "filter/dialog_logic.h"

#include <cstdlib>
#include <cstring>

namespace vrn {

namespace {

// Years since 1900 the conversion accepts: 1969 up to 2039, of which only
// results from 0 up to 2^31 - 1 seconds are kept.
constexpr int kFirstYear = 69;
constexpr int kLastYear = 139;

// The seconds since 1970 of a local broken-down time, or -1 when they lie
// outside 0 .. 2^31 - 1 or the year is outside the accepted range.
int32_t ToSeconds(std::tm* local) {
  if (local->tm_year < kFirstYear || local->tm_year > kLastYear) return -1;
  const std::time_t seconds = std::mktime(local);
  if (seconds < 0 || seconds > INT32_MAX) return -1;
  return static_cast<int32_t>(seconds);
}

}  // namespace

void FormatBound(int32_t bound, char (*out)[platform::kTwoDigitsSize]) {
  int32_t day = 0, month = 0, year = 0;
  if (bound > 0) {
    const std::time_t seconds = bound;
    const std::tm* local = std::localtime(&seconds);
    if (local != nullptr) {
      day = local->tm_mday;
      month = local->tm_mon + 1;
      year = local->tm_year % 100;
    }
  }
  platform::FormatTwoDigits(out[0], day);
  platform::FormatTwoDigits(out[1], month);
  platform::FormatTwoDigits(out[2], year);
}

void MakeFillTexts(const RecordFilterFields& filter, FillTexts* out) {
  const size_t length = strnlen(filter.author, sizeof filter.author - 1);
  std::memcpy(out->author, filter.author, length);
  out->author[length] = '\0';
  FormatBound(filter.since, out->since);
  FormatBound(filter.before, out->before);
  // Only the dialog and open write the flag (1 or 0); any other non-zero
  // value accepts records without a date as the record test does.
  out->accept_ticked = filter.accept_without_data != 0;
}

DialogPosition CentredPosition(int32_t screen_width, int32_t screen_height, int32_t width,
                               int32_t height) {
  // Adding 4 before clearing the low three bits rounds to the nearest
  // multiple of 8 (toward minus infinity for a negative sum).
  const int32_t x = ((screen_width - width) / 2 + 4) & ~int32_t{7};
  const int32_t y = (screen_height - height) / 2;
  return {x, y};
}

int32_t ParseDateField(const char* text) {
  char field[kDateFieldReadSize] = {};
  if (text != nullptr) std::memcpy(field, text, strnlen(text, kDateFieldLimit));
  return std::atoi(field);
}

void BeginDateConversion(DateConversion* conversion) {
  // Local midnight of the entered day: minutes and seconds 0 and the
  // daylight-saving state worked out for that day (tm_isdst -1), so the
  // bound does not depend on the time of day of the bound stored before.
  // Hour, day, month and year are set from the fields.
  std::memset(&conversion->local, 0, sizeof conversion->local);
  conversion->local.tm_isdst = -1;
  conversion->bound = 0;
  conversion->next = DatePart::kDay;
}

void TakeDatePart(DateConversion* conversion, const char* text) {
  const int32_t value = ParseDateField(text);
  std::tm& local = conversion->local;
  switch (conversion->next) {
    case DatePart::kDay:
      if (value < 1 || value > 31) break;
      local.tm_mday = value;  // not checked against the month: mktime rolls over
      conversion->next = DatePart::kMonth;
      return;
    case DatePart::kMonth:
      if (value < 1 || value > 12) break;
      local.tm_mon = value - 1;
      conversion->next = DatePart::kYear;
      return;
    case DatePart::kYear: {
      if (value < 1 || value > 99) break;
      // Two-digit years 91 to 99 are 1991 to 1999, 01 to 90 are 2001 to 2090.
      local.tm_year = value > 90 ? value : value + 100;
      const int32_t seconds = ToSeconds(&local);
      // A day the conversion cannot represent gives no bound, like an
      // invalid entry, rather than storing its -1.
      conversion->bound = seconds < 0 ? 0 : seconds;
      conversion->next = DatePart::kDone;
      return;
    }
    case DatePart::kDone:
      return;
  }
  conversion->bound = 0;
  conversion->next = DatePart::kDone;
}

void TakeAuthor(RecordFilterFields* filter, const char* text) {
  if (text == nullptr) text = "";
  const size_t length = strnlen(text, kAuthorReadSize - 1);
  std::memcpy(filter->author, text, length);
  filter->author[length] = '\0';
}

// The condition FilterPassesEverything tests, negated, on a slot's fields.
int32_t OkResult(const RecordFilterFields& filter) {
  const bool restricts = filter.author[0] != '\0' || filter.since != 0 || filter.before != 0 ||
                         filter.accept_without_data == 0;
  return restricts ? 1 : 0;
}

void ClearFilterSettings(RecordFilterFields* filter) {
  filter->author[0] = '\0';
  filter->since = 0;
  filter->before = 0;
  filter->accept_without_data = 1;
}

}  // namespace vrn
