// Writing and reading the lines of a dump (see dump_format.h).
#include "tools/vrn/dump_format.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include "tools/vrn/text_escape.h"

namespace vrn_tool {

namespace {

// Turns records into dump lines and lines back into records. Escaped text holds no tab or newline,
// so a line can be split at its tabs first and each field unescaped afterwards. Dates go through
// FormatDate and ParseDate, both in UTC, so the result does not depend on the machine's time zone.
// The split fields are views into the line, which must outlive them.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      // The rest counts as a field even when empty: "k<TAB>" gives "k" and "", a record with empty
      // data.
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool ParseDigits(std::string_view text, int64_t* value) {
  // Twelve digits at most keep the sum below 10^12, so the 64-bit arithmetic cannot overflow.
  if (text.empty() || text.size() > 12) return false;
  int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

void AppendRecordLine(const DumpRecord& record, std::string* out) {
  AppendEscaped(record.key, out);
  out->push_back('\t');
  AppendEscaped(record.data, out);
  if (record.date != 0) {
    out->push_back('\t');
    AppendEscaped(record.author, out);
    out->push_back('\t');
    out->append(FormatDate(record.date));
  }
  out->push_back('\n');
}

// The record is filled as the fields are read, so after a false return it may hold a new key
// beside old data; use it only on success.
bool ParseRecordLine(std::string_view line, bool collated, DumpRecord* record, std::string* error) {
  const std::vector<std::string_view> fields = SplitTabs(line);
  if (fields.size() != 2 && fields.size() != 4) {
    *error = "expected KEY<TAB>DATA or KEY<TAB>DATA<TAB>AUTHOR<TAB>DATE, found " +
             std::to_string(fields.size()) + " fields";
    return false;
  }
  if (!Unescape(fields[0], &record->key, error) || !Unescape(fields[1], &record->data, error)) {
    return false;
  }
  // A caller may reuse the record, so a two-field line must not keep the author and date of the
  // line before.
  record->author.clear();
  record->date = 0;
  if (fields.size() == 4) {
    if (!collated) {
      *error = "author and date need a collated database (--collate)";
      return false;
    }
    if (!Unescape(fields[2], &record->author, error)) return false;
    // Checked after unescaping, on the bytes the author really holds.
    if (record->author.find('\0') != std::string::npos) {
      *error = "an author cannot hold a NUL byte";
      return false;
    }
    // Zero is refused because AppendRecordLine would then drop the author: "1970-01-01" parses to
    // 0 and is a bad date here.
    if (!ParseDate(fields[3], &record->date) || record->date == 0) {
      *error = "bad date \"" + std::string(fields[3]) + "\"";
      return false;
    }
  }
  return true;
}

// A 32-bit date falls between 1901 and 2038, so the year has four digits; negative values are
// times before 1970.
std::string FormatDate(int32_t date) {
  const time_t t = date;
  struct tm parts {};
  gmtime_r(&t, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool ParseDate(std::string_view text, int32_t* date) {
  int64_t seconds = 0;
  const bool negative = !text.empty() && text[0] == '-';
  // The plain number is tried first, so "20240131" is a count of seconds, while "2024-01-31" fails
  // at its first hyphen and goes on to the calendar form.
  if (ParseDigits(negative ? text.substr(1) : text, &seconds)) {
    if (negative) seconds = -seconds;
  } else {
    // YYYY-MM-DD, optionally THH:MM:SS, optionally Z.
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    int64_t year, month, day, hour = 0, minute = 0, second = 0;
    // This length test must come before the fixed positions below are indexed.
    if (text.size() != 10 && text.size() != 19) return false;
    if (text[4] != '-' || text[7] != '-') return false;
    if (!ParseDigits(text.substr(0, 4), &year) || !ParseDigits(text.substr(5, 2), &month) ||
        !ParseDigits(text.substr(8, 2), &day)) {
      return false;
    }
    if (text.size() == 19) {
      if (text[10] != 'T' || text[13] != ':' || text[16] != ':') return false;
      if (!ParseDigits(text.substr(11, 2), &hour) || !ParseDigits(text.substr(14, 2), &minute) ||
          !ParseDigits(text.substr(17, 2), &second)) {
        return false;
      }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
      return false;
    }
    struct tm parts {};
    parts.tm_year = static_cast<int>(year - 1900);
    parts.tm_mon = static_cast<int>(month - 1);
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = static_cast<int>(hour);
    parts.tm_min = static_cast<int>(minute);
    parts.tm_sec = static_cast<int>(second);
    // Unlike mktime, timegm reads the fields as UTC; it also rewrites them in normalised form,
    // which the next check relies on.
    seconds = timegm(&parts);
    // timegm normalises 31 February into March: refuse what did not round-trip.
    if (parts.tm_mday != day || parts.tm_mon != month - 1) return false;
  }
  // Applies to both forms: 2147483648 is refused, and so is a date in 2039.
  if (seconds < std::numeric_limits<int32_t>::min() ||
      seconds > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *date = static_cast<int32_t>(seconds);
  return true;
}

}  // namespace vrn_tool
