// vrn shell: one database open for update, driven by commands on stdin.
// The library commits only when a database closes, so "commit" closes with
// commit and opens the file again; "discard" closes without. The end of input
// (or "quit") discards what was not committed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/vrn/commands.h"
#include "tools/vrn/text_escape.h"

namespace vrn_tool {

namespace {

constexpr char kShellHelp[] =
    "get KEY [MODE]     fetch (MODE 0 exact, 1 at or after, 2 after, -1 at or before, -2 before)\n"
    "first | last       the first or the last record\n"
    "next | prev        step from the last record delivered\n"
    "put KEY [DATA] [AUTHOR DATE]\n"
    "                   store (AUTHOR and DATE with --collate)\n"
    "del KEY            delete\n"
    "filter [on|off|edit]\n"
    "                   show or switch the record filter; edit opens its dialog (needs a display)\n"
    "commit             make every change so far durable (the filter starts off again)\n"
    "discard            drop every change since the last commit\n"
    "help | quit\n"
    "Keys, data and authors take the escapes \\xHH and \\\\; separate words with spaces.\n";

// Splits at runs of spaces and tabs.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

class Shell {
 public:
  Shell(const Library& library, std::string path) : library_(library), path_(std::move(path)) {}

  bool Open() {
    db_ = OpenOrReport(library_, path_, VRNWEX_OPEN_UPDATE);
    return db_ >= 0;
  }

  // Runs one command line; false on "quit".
  bool Run(const std::string& text);

  // Closes the database, discarding what was not committed.
  void End() {
    if (db_ < 0) return;
    library_.close(db_, VRNWEX_CLOSE_DISCARD);
    db_ = -1;
    if (changes_ > 0) {
      std::fprintf(stderr, "vrn: %d uncommitted change%s discarded\n", changes_,
                   changes_ == 1 ? "" : "s");
    }
  }

 private:
  void Show(const RecordView* view) {
    if (view == nullptr) {
      ReportLibraryError(library_, "Record not found");
      return;
    }
    std::string out;
    AppendRecordLine(RecordOf(*view), &out);
    WriteOut(out);
    std::fflush(stdout);
  }
  bool Bytes(const std::string& text, std::string* out) {
    std::string error;
    if (Unescape(text, out, &error)) return true;
    std::fprintf(stderr, "vrn: %s\n", error.c_str());
    return false;
  }
  bool Key(const std::string& text, std::string* out) {
    if (!Bytes(text, out)) return false;
    if (out->size() <= 32767) return true;
    std::fprintf(stderr, "vrn: the key is too long\n");
    return false;
  }
  void Reopen(int32_t close_mode);
  void Filter(const std::vector<std::string>& words);

  const Library& library_;
  std::string path_;
  int32_t db_ = -1;
  int changes_ = 0;
};

void Shell::Reopen(int32_t close_mode) {
  const int32_t closed = library_.close(db_, close_mode);
  db_ = -1;
  if (closed != 0) {
    ReportLibraryError(library_, "the commit failed");
    std::fprintf(stderr, "vrn: the changes since the last commit are lost\n");
  } else if (close_mode == VRNWEX_CLOSE_COMMIT) {
    std::printf("committed %d change%s\n", changes_, changes_ == 1 ? "" : "s");
  } else {
    std::printf("discarded %d change%s\n", changes_, changes_ == 1 ? "" : "s");
  }
  std::fflush(stdout);
  changes_ = 0;
  Open();
}

void Shell::Filter(const std::vector<std::string>& words) {
  if (words.size() == 1) {
    std::printf("filter %s\n", library_.get_filter(db_) != 0 ? "on" : "off");
  } else if (words[1] == "on" || words[1] == "off") {
    // The library keeps a filter that would pass every record off.
    if (library_.set_filter(db_, words[1] == "on" ? 1 : 0) == 0 && words[1] == "on") {
      std::fprintf(stderr, "vrn: the filter stays off: it sets nothing (filter edit sets it)\n");
    }
  } else if (words[1] == "edit") {
    // The dialog needs the display that the tool hid from the library.
    const char* display = std::getenv("VRN_TOOL_DISPLAY");
    if (display == nullptr) {
      std::fprintf(stderr, "vrn: no display for the filter dialog\n");
      return;
    }
    // Once the dialog has opened the display, the library's messages show in
    // message boxes there too.
    setenv("DISPLAY", display, 1);
    const int32_t result = library_.make_filter(db_, nullptr);
    if (result < 0) ReportLibraryError(library_, "the dialog could not be shown");
  } else {
    std::fprintf(stderr, "vrn: filter takes on, off or edit\n");
  }
  std::fflush(stdout);
}

bool Shell::Run(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.empty() || words[0][0] == '#') return true;
  const std::string& verb = words[0];
  const size_t n = words.size();
  if (verb == "quit" || verb == "exit") return false;
  if (db_ < 0 && !Open()) return true;
  std::string key, data;
  if (verb == "help") {
    std::fputs(kShellHelp, stdout);
  } else if (verb == "get" && (n == 2 || n == 3)) {
    int64_t mode = 0;
    if (n == 3 && !ParseNumber(words[2], -2, 2, &mode)) {
      std::fprintf(stderr, "vrn: MODE is 0, 1, 2, -1 or -2\n");
    } else if (Key(words[1], &key)) {
      const FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
      Show(library_.get(db_, &ref, static_cast<int32_t>(mode)));
    }
  } else if (verb == "first" && n == 1) {
    Show(FirstRecord(library_, db_));
  } else if (verb == "last" && n == 1) {
    Show(LastRecord(library_, db_));
  } else if (verb == "next" && n == 1) {
    Show(library_.next(db_, nullptr));
  } else if (verb == "prev" && n == 1) {
    Show(library_.prev(db_, nullptr));
  } else if (verb == "put" && (n == 2 || n == 3 || (n == 5 && library_.collated))) {
    DumpRecord record;
    if (!Bytes(words[1], &record.key) || (n >= 3 && !Bytes(words[2], &record.data))) return true;
    if (n == 5) {
      if (!Bytes(words[3], &record.author)) return true;
      if (!ParseDate(words[4], &record.date)) {
        std::fprintf(stderr, "vrn: bad date %s\n", words[4].c_str());
        return true;
      }
    }
    const int32_t result = StoreRecord(library_, db_, record);
    if (result >= 0) {
      ++changes_;
      std::printf("%s\n", result == 1 ? "inserted" : "replaced");
    }
  } else if (verb == "del" && n == 2) {
    if (Key(words[1], &key)) {
      const FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
      if (library_.remove(db_, &ref) >= 0) {
        ++changes_;
        std::printf("deleted\n");
      } else {
        ReportLibraryError(library_, "Record not found");
      }
    }
  } else if (verb == "filter" && n <= 2) {
    Filter(words);
  } else if (verb == "commit" && n == 1) {
    Reopen(VRNWEX_CLOSE_COMMIT);
  } else if (verb == "discard" && n == 1) {
    Reopen(VRNWEX_CLOSE_DISCARD);
  } else {
    std::fprintf(stderr, "vrn: unknown command or wrong arguments: %s (try help)\n", text.c_str());
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int RunShell(const CommandLine& line, const Library& library) {
  Shell shell(library, line.args[0]);
  if (!shell.Open()) return kExitFailure;
  const bool prompt = isatty(0) != 0;
  char* buffer = nullptr;
  size_t capacity = 0;
  while (true) {
    if (prompt) {
      std::fputs("vrn> ", stdout);
      std::fflush(stdout);
    }
    const ssize_t got = getline(&buffer, &capacity, stdin);
    if (got < 0) break;
    std::string text(buffer, static_cast<size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!shell.Run(text)) break;
  }
  std::free(buffer);
  if (prompt) std::fputc('\n', stdout);
  shell.End();
  return kExitOk;
}

}  // namespace vrn_tool
