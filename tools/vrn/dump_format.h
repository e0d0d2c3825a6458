// The dump format: a header line, then one line per record in key order.
//
//   vrn-dump 1 bytes                     (a collated file: vrn-dump 1 collated)
//   KEY <TAB> DATA                        a record
//   KEY <TAB> DATA <TAB> AUTHOR <TAB> DATE   a record with author and date
//
// KEY, DATA and AUTHOR are escaped (text_escape.h); DATE is
// YYYY-MM-DDTHH:MM:SSZ in UTC, and reading also takes seconds since 1970.
// Every line ends with one newline. A date of 0 means "no author and date",
// so a four-field line needs a date other than 0.
#ifndef TOOLS_VRN_DUMP_FORMAT_H_
#define TOOLS_VRN_DUMP_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vrn_tool {

inline constexpr char kDumpHeaderBytes[] = "vrn-dump 1 bytes";
inline constexpr char kDumpHeaderCollated[] = "vrn-dump 1 collated";

struct DumpRecord {
  std::string key;
  std::string data;
  std::string author;  // only with a date
  int32_t date = 0;    // 0: a record without author and date
};

// The record's line, newline included.
void AppendRecordLine(const DumpRecord& record, std::string* out);

// Reads one line (without its newline). False, with the reason, when the line
// is not a record line; a line with author and date needs `collated`.
bool ParseRecordLine(std::string_view line, bool collated, DumpRecord* record, std::string* error);

// Dates: seconds since 1970 UTC as YYYY-MM-DDTHH:MM:SSZ, and back. Parsing
// takes that form, YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS (UTC either way) or a
// plain number of seconds; false when the text is none of these or the time
// does not fit 32 bits.
std::string FormatDate(int32_t date);
bool ParseDate(std::string_view text, int32_t* date);

}  // namespace vrn_tool

#endif  // TOOLS_VRN_DUMP_FORMAT_H_
