// vrn: one operation on a database file per call, through the libraries'
// exported functions (see README.md beside this file). This file reads the
// command line and dispatches; the commands live in *_commands.cc and shell.cc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vrn/commands.h"
#include "tools/vrn/library.h"
#include "vrnwex_version.h"

namespace vrn_tool {

namespace {

// Turns the command line into a single call of a command function. Parse sorts argv into a
// CommandLine, main answers the version, help and unknown-command cases, and Validate checks the
// rest against the command's row in kCommands; only then is the library loaded and the row's
// function run. Parse and Validate share one convention: -1 means go on, a status of 0 or more
// ends the program. Lookup, option checks, usage lines and help all read the same table, so a
// command's syntax and limits are changed in its row.
struct CommandInfo {
  const char* name;
  // The result becomes the exit status of the process, since main returns it unchanged.
  int (*run)(const CommandLine&, const Library&);
  const char* usage;       // after "vrn [--collate] "
  // Spelt exactly as in Validate and separated by single spaces, because TakesOption searches for
  // the name with a space on either side.
  const char* options;     // the options it takes, space-separated
  // The command word itself is not counted: "put FILE KEY DATA" has three arguments, the maximum
  // for put.
  int min_args, max_args;  // FILE included
  const char* help;
};

// PrintHelp lists the commands in the order of these rows.
constexpr CommandInfo kCommands[] = {
    {"create", RunCreate, "create FILE [--force]", "--force", 1, 1,
     "Creates an empty database. --force replaces an existing file."},
    {"put", RunPut, "put FILE KEY [DATA|-] [--author A --date D]", "--author --date", 2, 3,
     "Stores a record (replacing one with the same key) and commits. DATA \"-\" reads the data\n"
     "from stdin; no DATA stores empty data. --author and --date (with --collate) store an author\n"
     "and a date: seconds since 1970 or YYYY-MM-DD[THH:MM:SS][Z], UTC."},
    {"get", RunGet, "get FILE KEY [--mode N] [--raw]", "--mode --raw", 2, 2,
     "Prints the record found by KEY. Modes: 0 equal key (default), 1 equal or next greater,\n"
     "2 next greater, -1 equal or next smaller, -2 next smaller. --raw writes the data bytes "
     "only."},
    {"del", RunDelete, "del FILE KEY", "", 2, 2, "Deletes the record with KEY and commits."},
    {"walk", RunWalk, "walk FILE [--from KEY] [--back] [--limit N] [--json]",
     "--from --back --limit --json", 1, 1,
     "Prints records in key order from the first (with --back: from the last, backwards).\n"
     "--from starts at KEY or the next record after (before, with --back). --json prints a JSON\n"
     "array of {\"key\", \"data\"[, \"author\", \"date\"]} objects, the texts escaped as in a "
     "dump."},
    {"dump", RunDump, "dump FILE", "", 1, 1,
     "Writes every record in key order in the dump format (see README.md)."},
    {"load", RunLoad, "load FILE [DUMP|-] [--force|--merge]", "--force --merge", 1, 2,
     "Creates a database from a dump (default: stdin), packed, and commits once at the end.\n"
     "--force replaces an existing file (only once the load has succeeded). --merge stores the\n"
     "records into an existing database instead, replacing those with the same keys; a failure\n"
     "leaves the file as it was."},
    {"check", RunCheck, "check FILE", "", 1, 1,
     "Runs the consistency walk: tree, key order, free list, every page accounted for.\n"
     "Exits 4 on damage and names the page."},
    {"stat", RunStat, "stat FILE [--json]", "--json", 1, 1,
     "Prints generation, pages, free pages, height, pages per level, records, fill and bytes.\n"
     "--json prints them as one JSON object."},
    {"shell", RunShell, "shell FILE [--bail]", "--bail", 1, 1,
     "An interactive prompt over the open database; \"help\" lists its commands. Only \"commit\"\n"
     "makes changes durable; the end of input discards what was not committed. --bail stops at\n"
     "the first command that fails (discarding what was not committed) with its exit status."},
};

// Matches whole names only. The pointer goes into the static table and needs no release; null,
// also for an empty name, makes UsageError and PrintHelp fall back to their general text.
const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& info : kCommands) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// --version, like --help, may stand anywhere; it prints the package version.
bool version_asked = false;

// Padding both sides with spaces lets only whole names match: in " --mode --raw " the search for "
// --raw " succeeds and one for " --ra " fails. A command without options has a list of two spaces,
// in which no name is found.
bool TakesOption(const CommandInfo& info, const char* option) {
  const std::string list = std::string(" ") + info.options + " ";
  return list.find(std::string(" ") + option + " ") != std::string::npos;
}

// Parses argv into `line`; returns -1 when parsing went through, else the
// exit status of a usage error already reported.
int Parse(int argc, char** argv, CommandLine* line) {
  // Once set, each later word is a command or argument, which lets a key such as "-x" through.
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is an argument, since put and load read it as stdin. The length test also lets an
    // empty word through, so an empty key can be given.
    if (options_done || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      if (line->command.empty()) {
        line->command = arg;
      } else {
        line->args.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    // Only options with two dashes can carry a value after "=". The split is at the first one, so
    // "--from=a=b" gives the name "--from" and the value "a=b".
    if (const size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // The tests below set at most one of these two, pointing at the place where the option is
    // stored; if both stay null, the option is unknown.
    std::optional<std::string>* valued = nullptr;
    bool* flag = nullptr;
    if (name == "--collate") flag = &line->collate;
    if (name == "--force") flag = &line->force;
    if (name == "--back") flag = &line->back;
    if (name == "--raw") flag = &line->raw;
    if (name == "--bail") flag = &line->bail;
    if (name == "--merge") flag = &line->merge;
    if (name == "--json") flag = &line->json;
    if (name == "--help" || name == "-h") flag = &line->help;
    if (name == "--version") flag = &version_asked;
    if (name == "--mode") valued = &line->mode;
    if (name == "--from") valued = &line->from;
    if (name == "--limit") valued = &line->limit;
    if (name == "--author") valued = &line->author;
    if (name == "--date") valued = &line->date;
    // A flag with a value, such as "--force=1", fits neither this branch nor the next and is
    // reported as unknown.
    if (flag != nullptr && !inline_value) {
      *flag = true;
    } else if (valued != nullptr) {
      // Presence counts, not content: "--from=" gives an empty value. Without "=", the next word
      // is taken whatever it looks like, so "--mode -1" works although "-1" starts with a dash.
      if (inline_value) {
        *valued = *inline_value;
      } else if (i + 1 < argc) {
        *valued = argv[++i];
      } else {
        return UsageError(line->command, name + " needs a value");
      }
    } else {
      return UsageError(line->command, "unknown option " + arg);
    }
  }
  return -1;
}

// Checks the options and argument count against the command.
int Validate(const CommandInfo& info, const CommandLine& line) {
  // --collate is not in this list because it goes with every command.
  const struct {
    const char* name;
    bool given;
  } used[] = {{"--force", line.force},
              {"--back", line.back},
              {"--raw", line.raw},
              {"--bail", line.bail},
              {"--merge", line.merge},
              {"--json", line.json},
              {"--mode", line.mode.has_value()},
              {"--from", line.from.has_value()},
              {"--limit", line.limit.has_value()},
              {"--author", line.author.has_value()},
              {"--date", line.date.has_value()}};
  for (const auto& option : used) {
    if (option.given && !TakesOption(info, option.name)) {
      return UsageError(info.name, std::string(option.name) + " does not go with " + info.name);
    }
  }
  const int count = static_cast<int>(line.args.size());
  if (count < info.min_args) {
    return UsageError(info.name, count == 0 ? "no FILE given" : "too few arguments");
  }
  if (count > info.max_args) return UsageError(info.name, "too many arguments");
  // Only put lists these two options, so another command has been turned away by the loop above.
  if ((line.author || line.date) && !line.collate) {
    return UsageError(info.name, "--author and --date need --collate");
  }
  return -1;
}

}  // namespace

// Returns the status so that callers can report and return in one statement. Parse passes an empty
// command when the bad option stands before the command word, which gives the general usage line.
int UsageError(const std::string& command, const std::string& why) {
  const CommandInfo* info = FindCommand(command);
  if (info != nullptr) {
    std::fprintf(stderr, "usage: vrn [--collate] %s\n", info->usage);
  } else {
    std::fprintf(stderr, "usage: vrn [--collate] COMMAND FILE [ARGS] (vrn --help lists them)\n");
  }
  std::fprintf(stderr, "vrn: %s\n", why.c_str());
  return kExitUsage;
}

// An unknown name is no error here: "vrn help nosuch" prints the general text.
void PrintHelp(const std::string& command, FILE* out) {
  const CommandInfo* info = FindCommand(command);
  if (info != nullptr) {
    std::fprintf(out, "usage: vrn [--collate] %s\n\n%s\n", info->usage, info->help);
    return;
  }
  std::fprintf(out,
               "usage: vrn [--collate] COMMAND FILE [ARGS]\n\n"
               "Works on one database file through libVRN32 (keys in byte order) or, with\n"
               "--collate, libWEX32 (dictionary collation; records with author and date).\n\n"
               "commands:\n");
  for (const CommandInfo& c : kCommands) std::fprintf(out, "  %s\n", c.usage);
  std::fprintf(out,
               "\nKEY, DATA and authors are text with escapes: \\xHH for any byte, \\\\ for a\n"
               "backslash (also \\t \\n \\r \\0). Options may stand anywhere; -- ends them.\n"
               "Exit status: 0 success, 1 failure, 2 usage error, 3 no such record (get, del),\n"
               "4 damage found by check. vrn COMMAND --help for more; vrn --version prints the\n"
               "version.\n");
}

}  // namespace vrn_tool

int main(int argc, char** argv) {
  using namespace vrn_tool;
  CommandLine line;
  // Parse errors come first, so an unknown option wins over --help and --version.
  if (const int status = Parse(argc, argv, &line); status >= 0) return status;
  if (version_asked) {
    std::printf("vrn %s\n", VRNWEX_VERSION_STRING);
    return kExitOk;
  }
  if (line.command.empty()) {
    if (line.help) {
      PrintHelp("", stdout);
      return kExitOk;
    }
    return UsageError("", "no command given");
  }
  const CommandInfo* info = FindCommand(line.command);
  if (info == nullptr) {
    // "help" has no row in the table, so it is recognised only after the lookup has failed.
    if (line.command == "help") {
      PrintHelp(line.args.empty() ? "" : line.args[0], stdout);
      return kExitOk;
    }
    return UsageError("", "unknown command \"" + line.command + "\"");
  }
  // Answered ahead of Validate, so that "vrn put --help" is not refused for its missing FILE.
  if (line.help) {
    PrintHelp(line.command, stdout);
    return kExitOk;
  }
  if (const int status = Validate(*info, line); status >= 0) return status;

  // The library shows its messages in a message box when it finds a display;
  // a command-line tool wants them on stderr. The shell's filter dialog sets
  // the display back for its own time.
  if (const char* display = std::getenv("DISPLAY"); display != nullptr) {
    // Saved before unsetenv removes the variable that `display` points into.
    setenv("VRN_TOOL_DISPLAY", display, 1);
    unsetenv("DISPLAY");
  }
  Library library;
  std::string error;
  // Loaded this late, so that help, the version and the usage errors above work without the
  // library.
  if (!LoadLibrary(line.collate, &library, &error)) {
    std::fprintf(stderr, "vrn: %s\n", error.c_str());
    return kExitFailure;
  }
  return info->run(line, library);
}
