// The tool's commands. Each takes the parsed command line and the loaded
// library and returns the exit status: 0 success, 1 failure (reported on
// stderr as "vrn: ..."), 2 usage error, 3 no such record (get, del), 4 damage
// found by check.
#ifndef TOOLS_VRN_COMMANDS_H_
#define TOOLS_VRN_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/key_order.h"
#include "tools/vrn/dump_format.h"
#include "tools/vrn/library.h"

namespace vrn_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotFound = 3;
inline constexpr int kExitDamaged = 4;

struct CommandLine {
  std::string command;
  std::vector<std::string> args;  // after the command: FILE first
  bool collate = false;
  bool force = false;
  bool back = false;
  bool raw = false;
  bool bail = false;   // shell: stop at the first command that fails
  bool merge = false;  // load: store into an existing database
  bool json = false;   // stat, walk: JSON output
  bool help = false;
  std::optional<std::string> mode, from, limit, author, date;
};

// Prints "usage: ..." for the command (or the tool) on stderr, returns 2.
int UsageError(const std::string& command, const std::string& why);
// The full help text, or one command's.
void PrintHelp(const std::string& command, FILE* out);

int RunCreate(const CommandLine& line, const Library& library);
int RunPut(const CommandLine& line, const Library& library);
int RunGet(const CommandLine& line, const Library& library);
int RunDelete(const CommandLine& line, const Library& library);
int RunWalk(const CommandLine& line, const Library& library);
int RunDump(const CommandLine& line, const Library& library);
int RunLoad(const CommandLine& line, const Library& library);
int RunCheck(const CommandLine& line, const Library& library);
int RunStat(const CommandLine& line, const Library& library);
int RunShell(const CommandLine& line, const Library& library);

// Helpers shared by the commands.
// The record a retrieval delivered, as a dump record.
DumpRecord RecordOf(const RecordView& view);
// Reports a retrieval or delete that found nothing, in the library's words;
// kExitNotFound when the library recorded "Record not found" (or nothing),
// kExitFailure for any other reason.
int NotFoundOrFailure(const Library& library);
// Appends `bytes` as a JSON string of their escaped text (text_escape.h): the
// text holds only the bytes 0x20 to 0x7E, so a JSON reader gets the dump's
// form of the bytes back, and Unescape the bytes.
void AppendJsonString(std::string_view bytes, std::string* out);
// Writes `text` to stdout whole; false on a write error (reported).
bool WriteOut(const std::string& text);
// Flushes stdout at the end of a command: a write error that WriteOut did not
// already report is reported, and turns success into kExitFailure.
int EndOutput(int status);
// Reads a number in [low, high]; false when the text is not one.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value);
// Unescapes a command-line text; false with the reason.
bool ArgumentBytes(const std::string& text, std::string* bytes, std::string* error);
// Opens the database, or reports why not (the library's text and the
// operating system's reason: a missing file or directory, a permission, a
// lock held by another process) and returns -1.
int32_t OpenOrReport(const Library& library, const std::string& path, int32_t mode);
// The key order of the library loaded (collated: WEX32's collation, else
// VRN32's byte order).
vrn::KeyOrder KeyOrderOf(bool collated);
// Before a change at `key`: whether the keys the library finds around it (two
// before, two after) ascend, `key` among them, in the loaded library's order.
// When not, reports it (naming the order they fit, if the other) and returns
// false: the file was made with the other library and a change would go to
// the wrong place.
bool KeysAroundFit(const Library& library, int32_t db, const std::string& path,
                   const std::string& key);
// Stores one record; the result of the library's store (1, 0 or -1). Lengths
// the collating library refuses without a message are refused here with the
// library's text for bad lengths.
int32_t StoreRecord(const Library& library, int32_t db, const DumpRecord& record);

}  // namespace vrn_tool

#endif  // TOOLS_VRN_COMMANDS_H_
