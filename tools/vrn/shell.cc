// vrn shell: one database open for update, driven by commands on stdin.
// The library commits only when a database closes, so "commit" closes with
// commit and opens the file again; "discard" closes without. The end of input
// (or "quit") discards what was not committed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(VRN_TOOL_EDITLINE)
#include <editline/readline.h>
#define VRN_TOOL_LINE_EDITING 1
#elif defined(VRN_TOOL_READLINE)
#include <readline/history.h>
#include <readline/readline.h>
#define VRN_TOOL_LINE_EDITING 1
#endif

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
    "Keys, data and authors take the escapes \\xHH and \\\\; separate words with spaces.\n"
    "Double quotes make one word of what they hold (\"two words\", \"\" is empty; \\\" a quote).\n";

// Splits a command line into words at runs of spaces and tabs. A word may be
// quoted with double quotes, to hold spaces and tabs or to be empty; inside
// them \" stands for a quote. The words keep the text escapes (\xHH, \\,
// ...) for Unescape. False, with the reason, on a quote left open.
bool Words(const std::string& text, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    std::string word;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
      if (text[i] != '"') {
        // An escape is copied whole, so "\\" before a quote is no \".
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
          word += "\\x22";
          i += 2;
          continue;
        }
        if (text[i] == '\\' && i + 1 < text.size()) word += text[i++];
        word += text[i++];
        continue;
      }
      const size_t open = i++;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) {
          if (text[i + 1] == '"') {
            word += "\\x22";
            i += 2;
            continue;
          }
          word += text[i++];
        }
        word += text[i++];
      }
      if (i == text.size()) {
        *error = "a quote at column " + std::to_string(open + 1) + " is not closed";
        return false;
      }
      ++i;  // the closing quote
    }
    words->push_back(word);
  }
  return true;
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

  // The exit status of the last command line that failed since the last
  // call, 0 when none did.
  int TakeFailure() {
    const int status = failed_;
    failed_ = 0;
    return status;
  }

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
      Failed(NotFoundOrFailure(library_));
      return;
    }
    std::string out;
    AppendRecordLine(RecordOf(*view), &out);
    if (!WriteOut(out)) Failed(kExitFailure);
    std::fflush(stdout);
  }
  // Reports `why` (when given) and records the failure.
  void Failed(int status, const std::string& why = "") {
    if (!why.empty()) std::fprintf(stderr, "vrn: %s\n", why.c_str());
    failed_ = status;
  }
  bool Bytes(const std::string& text, std::string* out) {
    std::string error;
    if (Unescape(text, out, &error)) return true;
    Failed(kExitFailure, error);
    return false;
  }
  bool Key(const std::string& text, std::string* out) {
    if (!Bytes(text, out)) return false;
    if (out->size() <= 32767) return true;
    Failed(kExitFailure, "the key is too long");
    return false;
  }
  void Reopen(int32_t close_mode);
  void Filter(const std::vector<std::string>& words);

  const Library& library_;
  std::string path_;
  int32_t db_ = -1;
  int changes_ = 0;
  int failed_ = 0;
};

void Shell::Reopen(int32_t close_mode) {
  const int32_t closed = library_.close(db_, close_mode);
  db_ = -1;
  if (closed != 0) {
    ReportLibraryError(library_, "the commit failed");
    Failed(kExitFailure, "the changes since the last commit are lost");
  } else if (close_mode == VRNWEX_CLOSE_COMMIT) {
    std::printf("committed %d change%s\n", changes_, changes_ == 1 ? "" : "s");
  } else {
    std::printf("discarded %d change%s\n", changes_, changes_ == 1 ? "" : "s");
  }
  std::fflush(stdout);
  changes_ = 0;
  if (!Open()) Failed(kExitFailure);
}

void Shell::Filter(const std::vector<std::string>& words) {
  if (words.size() == 1) {
    std::printf("filter %s\n", library_.get_filter(db_) != 0 ? "on" : "off");
  } else if (words[1] == "on" || words[1] == "off") {
    // The library keeps a filter that would pass every record off.
    if (library_.set_filter(db_, words[1] == "on" ? 1 : 0) == 0 && words[1] == "on") {
      Failed(kExitFailure, "the filter stays off: it sets nothing (filter edit sets it)");
    }
  } else if (words[1] == "edit") {
    // The dialog needs the display that the tool hid from the library.
    const char* display = std::getenv("VRN_TOOL_DISPLAY");
    if (display == nullptr) {
      Failed(kExitFailure, "no display for the filter dialog");
      return;
    }
    // Once the dialog has opened the display, the library's messages show in
    // message boxes there too.
    setenv("DISPLAY", display, 1);
    const int32_t result = library_.make_filter(db_, nullptr);
    if (result < 0) {
      ReportLibraryError(library_, "the dialog could not be shown");
      Failed(kExitFailure);
    }
  } else {
    Failed(kExitFailure, "filter takes on, off or edit");
  }
  std::fflush(stdout);
}

bool Shell::Run(const std::string& text) {
  if (text.find_first_not_of(" \t") == std::string::npos) return true;
  if (text[text.find_first_not_of(" \t")] == '#') return true;
  std::vector<std::string> words;
  std::string error;
  if (!Words(text, &words, &error)) {
    Failed(kExitFailure, error);
    return true;
  }
  const std::string& verb = words[0];
  const size_t n = words.size();
  if (verb == "quit" || verb == "exit") return false;
  if (db_ < 0 && !Open()) {
    Failed(kExitFailure);
    return true;
  }
  std::string key, data;
  if (verb == "help") {
    std::fputs(kShellHelp, stdout);
  } else if (verb == "get" && (n == 2 || n == 3)) {
    int64_t mode = 0;
    if (n == 3 && !ParseNumber(words[2], -2, 2, &mode)) {
      Failed(kExitFailure, "MODE is 0, 1, 2, -1 or -2");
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
        Failed(kExitFailure, "bad date " + words[4]);
        return true;
      }
    }
    const int32_t result = StoreRecord(library_, db_, record);
    if (result >= 0) {
      ++changes_;
      std::printf("%s\n", result == 1 ? "inserted" : "replaced");
    } else {
      Failed(kExitFailure);
    }
  } else if (verb == "del" && n == 2) {
    if (Key(words[1], &key)) {
      const FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
      if (library_.remove(db_, &ref) >= 0) {
        ++changes_;
        std::printf("deleted\n");
      } else {
        Failed(NotFoundOrFailure(library_));
      }
    }
  } else if (verb == "filter" && n <= 2) {
    Filter(words);
  } else if (verb == "commit" && n == 1) {
    Reopen(VRNWEX_CLOSE_COMMIT);
  } else if (verb == "discard" && n == 1) {
    Reopen(VRNWEX_CLOSE_DISCARD);
  } else {
    Failed(kExitFailure, "unknown command or wrong arguments: " + text + " (try help)");
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

namespace {

// The shell's input, a line at a time: at a terminal with line editing and
// history when the tool was built with a line-editing library, else plain
// reads (always so from a pipe or a file, which the tests use).
class LineReader {
 public:
  explicit LineReader(bool interactive) : interactive_(interactive) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() { std::free(buffer_); }

  // The next line without its line end; false at the end of the input.
  bool Next(std::string* text) {
#if defined(VRN_TOOL_LINE_EDITING)
    if (interactive_) {
      char* got = readline("vrn> ");
      if (got == nullptr) return false;
      if (*got != '\0') add_history(got);
      *text = got;
      std::free(got);
      return true;
    }
#endif
    if (interactive_) {
      std::fputs("vrn> ", stdout);
      std::fflush(stdout);
    }
    const ssize_t got = getline(&buffer_, &capacity_, stdin);
    if (got < 0) return false;
    text->assign(buffer_, static_cast<size_t>(got));
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return true;
  }

 private:
  bool interactive_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

int RunShell(const CommandLine& line, const Library& library) {
  Shell shell(library, line.args[0]);
  if (!shell.Open()) return kExitFailure;
  const bool prompt = isatty(0) != 0;
  int status = kExitOk;
  LineReader input(prompt);
  std::string text;
  while (input.Next(&text)) {
    const bool go_on = shell.Run(text);
    const int failure = shell.TakeFailure();
    if (failure != 0 && line.bail) {
      std::fprintf(stderr, "vrn: --bail: stopped at the failed command: %s\n", text.c_str());
      status = failure;
      break;
    }
    if (!go_on) break;
  }
  if (prompt && status == kExitOk) std::fputc('\n', stdout);
  shell.End();
  return EndOutput(status);
}

}  // namespace vrn_tool
