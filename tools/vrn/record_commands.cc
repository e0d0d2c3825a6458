// The one-operation commands: create, put, get, del, walk, dump and load.
// A command that changes the file commits when it succeeds and discards
// everything when it fails; one that only reads opens the file read-only.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/vrn/commands.h"
#include "tools/vrn/progress.h"
#include "tools/vrn/text_escape.h"

namespace vrn_tool {

namespace {

// The collating library refuses these without a message.
constexpr size_t kMaxCollatedKey = 1000;
constexpr size_t kMaxData = 3062;
constexpr char kBadLengthText[] = "Invalid key or data field length or mode";
// walk and dump test this after adding a record, so a chunk can exceed it by part of the last
// record.
constexpr size_t kOutputChunk = 1 << 20;

// Any failure of stat counts as absent, including a symbolic link whose target is missing.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Permissions for a file the tool makes beside `path`: those of the file it
// replaces, else what a newly created file gets.
mode_t NewFileMode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  // umask gives the old mask only while setting a new one, so it is put back at once. With a mask
  // of 022 the result is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Ends an update: commit after success, discard after a failure.
int FinishUpdate(const Library& library, int32_t db, bool succeeded) {
  // The handle is closed on every path and must not be used afterwards. A failure prints nothing
  // here, because StoreRecord and StoreDump have reported it by then.
  if (!succeeded) {
    library.close(db, VRNWEX_CLOSE_DISCARD);
    return kExitFailure;
  }
  if (library.close(db, VRNWEX_CLOSE_COMMIT) != 0) {
    ReportLibraryError(library, "the commit failed");
    return kExitFailure;
  }
  return kExitOk;
}

// fread stops in the same way at the end and on an error, and ferror tells the two apart. After
// false, `out` may hold part of the input.
bool ReadAll(FILE* in, std::string* out) {
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) out->append(chunk, got);
  return std::ferror(in) == 0;
}

// The end of a walk is "Record not found"; anything else is a failure.
bool WalkEndedCleanly(const Library& library) {
  // Judges by the library's last message, so it belongs right after the next or prev that returned
  // null.
  const std::string text = LastErrorText(library);
  if (text.empty() || text == "Record not found") return true;
  std::fprintf(stderr, "vrn: %s\n", text.c_str());
  return false;
}

}  // namespace

// Copies by length, so NUL bytes survive, and the caller can move on to another record without
// keeping the view.
DumpRecord RecordOf(const RecordView& view) {
  DumpRecord record;
  if (view.key.length > 0) {
    record.key.assign(static_cast<const char*>(view.key.bytes), view.key.length);
  }
  if (view.data.length > 0) {
    record.data.assign(static_cast<const char*>(view.data.bytes), view.data.length);
  }
  // Without an author pointer the data are taken as they stand, and the record carries no author
  // or date.
  if (view.record_author == nullptr) return record;
  if (view.record_date != 0) {
    record.date = view.record_date;
    record.author = view.record_author;
    return record;
  }
  // Data that merely look like a header with date 0 (four NUL bytes, a text,
  // a NUL): the library delivers them split; put the stored bytes back
  // together, so that storing them without a date restores them exactly.
  std::string stored(4, '\0');
  stored += view.record_author;
  stored.push_back('\0');
  // With the author text "ab" and the data "xyz" this gives four NULs, "ab", a NUL and "xyz": 10
  // bytes.
  record.data = stored + record.data;
  return record;
}

// Escapes twice: first into the dump's text form, then for JSON. A byte that Escaped writes as
// \x01 comes out as \\x01, so a JSON parser yields the dump's text, which still has to be
// unescaped to get the byte.
void AppendJsonString(std::string_view bytes, std::string* out) {
  out->push_back('"');
  for (const char c : Escaped(bytes)) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

namespace {

// One record as a JSON object: key and data, and author and date when it
// has them.
void AppendJsonRecord(const DumpRecord& record, std::string* out) {
  *out += "{\"key\":";
  AppendJsonString(record.key, out);
  *out += ",\"data\":";
  AppendJsonString(record.data, out);
  // Date 0 stands for a record without author and date, as RecordOf leaves it, so both members are
  // omitted together.
  if (record.date != 0) {
    *out += ",\"author\":";
    AppendJsonString(record.author, out);
    *out += ",\"date\":\"" + FormatDate(record.date) + "\"";
  }
  out->push_back('}');
}

}  // namespace

// For use right after a failed get or remove. A missing message counts as not found, since some
// refusals record nothing; any text other than "Record not found" gives the general failure
// status.
int NotFoundOrFailure(const Library& library) {
  const std::string text = LastErrorText(library);
  std::fprintf(stderr, "vrn: %s\n", text.empty() ? "Record not found" : text.c_str());
  return text.empty() || text == "Record not found" ? kExitNotFound : kExitFailure;
}

namespace {
// Keeps the message to one, as WriteOut and EndOutput can both meet the same failure.
bool output_failed = false;

void ReportOutputError() {
  if (!output_failed) {
    std::fprintf(stderr, "vrn: cannot write the output: %s\n", std::strerror(errno));
  }
  output_failed = true;
}
}  // namespace

// Writes into stdio's buffer, so true does not yet mean that the bytes have gone out; EndOutput
// settles that.
bool WriteOut(const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    ReportOutputError();
    return false;
  }
  return true;
}

// Comes last in the commands that print. The flush brings out late errors such as a full disk, and
// ferror remembers earlier ones. A status that already tells of a failure is kept, so "not found"
// is not turned into a general failure.
int EndOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    // ferror can be set by an earlier write while this flush succeeds and leaves errno at 0; the
    // message still needs a reason.
    if (errno == 0) errno = EIO;
    ReportOutputError();
    if (status == kExitOk) return kExitFailure;
  }
  return status;
}

// `value` is written only on success, so a caller's default survives a refusal.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // "12x" fails because `end` stops at the "x", and a number too large for long long fails through
  // errno.
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool ArgumentBytes(const std::string& text, std::string* bytes, std::string* error) {
  return Unescape(text, bytes, error);
}

int32_t StoreRecord(const Library& library, int32_t db, const DumpRecord& record) {
  if (library.collated && (record.key.size() > kMaxCollatedKey || record.data.size() > kMaxData)) {
    std::fprintf(stderr, "vrn: %s\n", kBadLengthText);
    return -1;
  }
  // Keeps the casts below in range: 32767 is the largest int16_t, and a length of 32768 would not
  // fit.
  if (record.key.size() > 32767 || record.data.size() > 32767) {
    std::fprintf(stderr, "vrn: %s\n", kBadLengthText);
    return -1;
  }
  const FieldRef key{record.key.data(), static_cast<int16_t>(record.key.size())};
  const FieldRef data{record.data.data(), static_cast<int16_t>(record.data.size())};
  // The author is passed as a C string and would end at its first NUL byte; RunPut refuses an
  // author that holds one.
  const int32_t result = library.store(db, &key, &data, record.author.c_str(), record.date);
  if (result < 0) ReportLibraryError(library, "the store was refused");
  return result;
}

namespace {

// The directory that holds `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is the root itself: "/a.db" gives "/", while "dir/a.db" gives "dir".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the operating system would refuse to open `path` as the library does in
// `mode` (the same access, the same lock); empty when it finds no reason, and
// the file is then not what the library reads.
std::string OpenProblem(const std::string& path, int32_t mode) {
  const bool writes = mode != VRNWEX_OPEN_READ;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // Copied at once, because building the message may change errno.
    const int error = errno;
    // Only a create may find the file missing; the reason is then looked for in the directory that
    // should hold it.
    if (error != ENOENT || mode != VRNWEX_OPEN_CREATE) {
      return error == ENOENT ? path + " does not exist" : path + ": " + std::strerror(error);
    }
    const std::string directory = DirectoryOf(path);
    struct stat dir {};
    if (stat(directory.c_str(), &dir) != 0) {
      return "the directory " + directory + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(dir.st_mode)) return directory + " is no directory";
    // Making a new entry takes both write and search permission on the directory.
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
      return "the directory " + directory + ": " + std::strerror(errno);
    }
    return "";
  }
  if (S_ISDIR(st.st_mode)) return path + " is a directory";
  const int fd = open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    return path + ": " + std::strerror(errno) + (writes ? " (for update)" : "");
  }
  // Another opener's lock conflicts with the one the library takes: a handle
  // that writes holds an exclusive lock, one that reads a shared one.
  std::string problem;
  // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting for the
  // other process.
  if (flock(fd, (writes ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    // A shared lock is refused only by an exclusive one. So when a writer's exclusive request
    // fails but a shared one succeeds, the others are readers; when the shared one fails too,
    // another process is updating the file.
    if (errno != EWOULDBLOCK) {
      problem = path + ": " + std::strerror(errno);
    } else if (writes && flock(fd, LOCK_SH | LOCK_NB) == 0) {
      problem = path + " is open for reading by another process, which keeps writers out";
    } else {
      problem = path + " is open for update by another process";
    }
  }
  // Closing also releases the lock taken for this test.
  close(fd);
  return problem;
}

}  // namespace

// A handle is 0 or more; a negative result means that the message has been printed and the caller
// has only to return.
int32_t OpenOrReport(const Library& library, const std::string& path, int32_t mode) {
  const int32_t db = OpenDatabase(library, path.c_str(), mode);
  if (db >= 0) return db;
  // The library says "Not a Vrn file" for a missing file, a missing
  // directory, a file it may not write and one open elsewhere alike: add the
  // operating system's reason.
  std::string text = LastErrorText(library);
  if (text.empty()) text = "the file cannot be opened";
  const std::string problem = OpenProblem(path, mode);
  if (!problem.empty()) text += " (" + problem + ")";
  std::fprintf(stderr, "vrn: %s\n", text.c_str());
  return db;
}

int RunCreate(const CommandLine& line, const Library& library) {
  const std::string& path = line.args[0];
  if (!line.force && FileExists(path)) {
    std::fprintf(stderr, "vrn: %s exists (--force replaces it)\n", path.c_str());
    return kExitFailure;
  }
  const int32_t db = OpenOrReport(library, path, VRNWEX_OPEN_CREATE);
  if (db < 0) return kExitFailure;
  // Commits without storing a record, which leaves the empty database.
  return FinishUpdate(library, db, true);
}

int RunPut(const CommandLine& line, const Library& library) {
  DumpRecord record;
  std::string error;
  if (!ArgumentBytes(line.args[1], &record.key, &error)) return UsageError("put", error);
  if (line.args.size() > 2) {
    // Data from stdin are stored byte for byte, without unescaping. To store a single dash as
    // data, write it as "\x2d".
    if (line.args[2] == "-") {
      if (!ReadAll(stdin, &record.data)) {
        std::fprintf(stderr, "vrn: cannot read the data from stdin\n");
        return kExitFailure;
      }
    } else if (!ArgumentBytes(line.args[2], &record.data, &error)) {
      return UsageError("put", error);
    }
  }
  // From here on a given date implies a given author, so the author can be read below without a
  // test of its own.
  if (line.author.has_value() != line.date.has_value()) {
    return UsageError("put", "--author and --date go together");
  }
  if (line.date) {
    if (!ParseDate(*line.date, &record.date)) return UsageError("put", "bad date " + *line.date);
    if (!ArgumentBytes(*line.author, &record.author, &error)) return UsageError("put", error);
    if (record.author.find('\0') != std::string::npos) {
      return UsageError("put", "an author cannot hold a NUL byte");
    }
  }
  // Opened only after the arguments have been parsed, so a usage error leaves the database
  // untouched.
  const int32_t db = OpenOrReport(library, line.args[0], VRNWEX_OPEN_UPDATE);
  if (db < 0) return kExitFailure;
  // Checked before the store; a refusal closes the database with nothing changed.
  if (!KeysAroundFit(library, db, line.args[0], record.key))
    return FinishUpdate(library, db, false);
  return FinishUpdate(library, db, StoreRecord(library, db, record) >= 0);
}

int RunGet(const CommandLine& line, const Library& library) {
  std::string key, error;
  if (!ArgumentBytes(line.args[1], &key, &error)) return UsageError("get", error);
  int64_t mode = 0;
  // On success `mode` holds the number; without --mode it stays 0, the equal key.
  if (line.mode && !ParseNumber(*line.mode, -2, 2, &mode)) {
    return UsageError("get", "--mode takes 0, 1, 2, -1 or -2");
  }
  if (key.size() > 32767) return UsageError("get", "the key is too long");
  const int32_t db = OpenOrReport(library, line.args[0], VRNWEX_OPEN_READ);
  if (db < 0) return kExitFailure;
  const FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
  const RecordView* view = library.get(db, &ref, static_cast<int32_t>(mode));
  int status = kExitOk;
  if (view == nullptr) {
    // Asked before the close below, so that the message is the one left by the get.
    status = NotFoundOrFailure(library);
  } else {
    const DumpRecord record = RecordOf(*view);
    std::string out;
    // Raw output is the data alone, with no line end added.
    if (line.raw) {
      out = record.data;
    } else {
      AppendRecordLine(record, &out);
    }
    if (!WriteOut(out)) status = kExitFailure;
  }
  library.close(db, VRNWEX_CLOSE_DISCARD);
  return EndOutput(status);
}

int RunDelete(const CommandLine& line, const Library& library) {
  std::string key, error;
  if (!ArgumentBytes(line.args[1], &key, &error)) return UsageError("del", error);
  if (key.size() > 32767) return UsageError("del", "the key is too long");
  const int32_t db = OpenOrReport(library, line.args[0], VRNWEX_OPEN_UPDATE);
  if (db < 0) return kExitFailure;
  if (!KeysAroundFit(library, db, line.args[0], key)) return FinishUpdate(library, db, false);
  const FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
  if (library.remove(db, &ref) < 0) {
    // The message is read before the close, and the status tells a missing key from a real
    // failure.
    const int status = NotFoundOrFailure(library);
    library.close(db, VRNWEX_CLOSE_DISCARD);
    return status;
  }
  return FinishUpdate(library, db, true);
}

int RunWalk(const CommandLine& line, const Library& library) {
  std::string from, error;
  if (line.from && !ArgumentBytes(*line.from, &from, &error)) return UsageError("walk", error);
  if (from.size() > 32767) return UsageError("walk", "the key is too long");
  // -1 means no limit: `count` is at least 1 when compared, so it never equals it.
  int64_t limit = -1;
  if (line.limit && !ParseNumber(*line.limit, 0, INT64_MAX, &limit)) {
    return UsageError("walk", "--limit takes a number of records, 0 or more");
  }
  const int32_t db = OpenOrReport(library, line.args[0], VRNWEX_OPEN_READ);
  if (db < 0) return kExitFailure;
  const FieldRef key{from.data(), static_cast<int16_t>(from.size())};
  const RecordView* view = nullptr;
  // With a limit of 0 no record is fetched, and the output is empty, or an empty array with
  // --json.
  if (limit != 0) {
    // Tests whether --from was given, not its text, so an empty KEY is still searched for.
    if (line.from) {
      view = library.get(db, &key, line.back ? VRNWEX_GET_EQUAL_OR_PREV : VRNWEX_GET_EQUAL_OR_NEXT);
    } else {
      view = line.back ? LastRecord(library, db) : FirstRecord(library, db);
    }
  }
  std::string out = line.json ? "[" : "";
  int64_t count = 0;
  bool ok = true;
  while (view != nullptr) {
    if (line.json) {
      // The separator goes before each record, so no comma follows the last one.
      out += count == 0 ? "\n" : ",\n";
      AppendJsonRecord(RecordOf(*view), &out);
    } else {
      AppendRecordLine(RecordOf(*view), &out);
    }
    if (out.size() >= kOutputChunk) {
      ok = WriteOut(out);
      out.clear();
      if (!ok) break;
    }
    // Stops before stepping on: with --limit 2 the loop ends after the second record with `view`
    // still set, which skips the check for a clean end.
    if (++count == limit) break;
    view = line.back ? library.prev(db, nullptr) : library.next(db, nullptr);
  }
  // A null view tells of the end or of an error alike, so the library's message decides. With a
  // limit of 0 the library was never asked.
  if (ok && view == nullptr && limit != 0) ok = WalkEndedCleanly(library);
  if (line.json) out += count == 0 ? "]\n" : "\n]\n";
  if (ok) ok = WriteOut(out);
  library.close(db, VRNWEX_CLOSE_DISCARD);
  return EndOutput(ok ? kExitOk : kExitFailure);
}

int RunDump(const CommandLine& line, const Library& library) {
  const int32_t db = OpenOrReport(library, line.args[0], VRNWEX_OPEN_READ);
  if (db < 0) return kExitFailure;
  // The first line names the kind of database; StoreDump refuses a dump whose header does not
  // match the library in use.
  std::string out = library.collated ? kDumpHeaderCollated : kDumpHeaderBytes;
  out.push_back('\n');
  bool ok = true;
  for (const RecordView* view = FirstRecord(library, db); view != nullptr;
       view = library.next(db, nullptr)) {
    AppendRecordLine(RecordOf(*view), &out);
    if (out.size() >= kOutputChunk) {
      if (!(ok = WriteOut(out))) break;
      out.clear();
    }
  }
  // When the walk broke off, the last chunk is held back, but earlier ones may be out already; the
  // exit status tells whether the dump is whole.
  if (ok) ok = WalkEndedCleanly(library) && WriteOut(out);
  library.close(db, VRNWEX_CLOSE_DISCARD);
  return EndOutput(ok ? kExitOk : kExitFailure);
}

namespace {

// Reads the dump from `in` and stores its records into `db`; false after a
// reported failure. With `merge_path` (a merge into an existing file) the key
// order around each key is checked before its store.
bool StoreDump(const Library& library, int32_t db, FILE* in, Progress* progress,
               const std::string* merge_path) {
  // getline allocates this buffer and enlarges it as needed; it is reused for each line and freed
  // once after the loop.
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t got;
  int64_t number = 0;
  bool ok = true;
  DumpRecord record;
  std::string error;
  const char* header = library.collated ? kDumpHeaderCollated : kDumpHeaderBytes;
  while (ok && (got = getline(&buffer, &capacity, in)) >= 0) {
    ++number;
    // Points into `buffer`, so it holds only until the next getline.
    std::string_view text(buffer, static_cast<size_t>(got));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    // Taken off after the line feed, so that dumps with CR LF line ends load too.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (number == 1) {
      if (text != header) {
        // Recognises the header of the other kind of database, so that the message can name the
        // option to change.
        const bool other = text == (library.collated ? kDumpHeaderBytes : kDumpHeaderCollated);
        std::fprintf(stderr, "vrn: line 1: %s\n",
                     other ? (library.collated ? "a dump of a byte-order database: drop --collate"
                                               : "a dump of a collated database: use --collate")
                           : "not a dump (no \"vrn-dump 1\" header line)");
        ok = false;
      }
      continue;
    }
    if (!ParseRecordLine(text, library.collated, &record, &error)) {
      std::fprintf(stderr, "vrn: line %lld: %s\n", static_cast<long long>(number), error.c_str());
      ok = false;
    } else if (merge_path != nullptr && !KeysAroundFit(library, db, *merge_path, record.key)) {
      std::fprintf(stderr, "vrn: line %lld: the record was not stored\n",
                   static_cast<long long>(number));
      ok = false;
    } else if (StoreRecord(library, db, record) < 0) {
      std::fprintf(stderr, "vrn: line %lld: the record was not stored\n",
                   static_cast<long long>(number));
      ok = false;
    }
    progress->Update(number - 1);
  }
  std::free(buffer);
  if (ok && number == 0) {
    std::fprintf(stderr, "vrn: the dump is empty (no header line)\n");
    ok = false;
  }
  // getline returns -1 at the end and on a read error alike; without this test a dump cut short
  // would be committed.
  if (ok && std::ferror(in)) {
    std::fprintf(stderr, "vrn: cannot read the dump\n");
    ok = false;
  }
  // A negative count ends the bar's line without drawing it again.
  progress->Finish(ok ? number - 1 : -1);
  return ok;
}

}  // namespace

int RunLoad(const CommandLine& line, const Library& library) {
  const std::string& path = line.args[0];
  const bool from_stdin = line.args.size() < 2 || line.args[1] == "-";
  if (line.merge && line.force) return UsageError("load", "--merge and --force do not go together");
  // Both existence checks come before the input is opened and before anything is created.
  if (line.merge && !FileExists(path)) {
    std::fprintf(stderr, "vrn: %s does not exist (--merge stores into an existing database)\n",
                 path.c_str());
    return kExitFailure;
  }
  if (!line.merge && !line.force && FileExists(path)) {
    std::fprintf(stderr, "vrn: %s exists (--force replaces it, --merge stores into it)\n",
                 path.c_str());
    return kExitFailure;
  }
  FILE* in = from_stdin ? stdin : std::fopen(line.args[1].c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "vrn: cannot open %s: %s\n", line.args[1].c_str(), std::strerror(errno));
    return kExitFailure;
  }
  // stdin is passed as null even when it is redirected from a file, so the progress line then
  // shows the record count without a bar.
  Progress progress(from_stdin ? nullptr : in);
  if (line.merge) {
    // Into the file itself, committed once at the end: a failure discards
    // every store of the merge.
    int status = kExitFailure;
    const int32_t db = OpenOrReport(library, path, VRNWEX_OPEN_UPDATE);
    // StoreDump runs first, as an argument, and its result chooses between commit and discard.
    if (db >= 0) status = FinishUpdate(library, db, StoreDump(library, db, in, &progress, &path));
    if (!from_stdin) std::fclose(in);
    return status;
  }
  // The load goes into a new file beside the target, renamed over it only
  // once committed: a failed load leaves no file, and an old one untouched.
  std::string temporary = path + ".load-XXXXXX";
  // mkstemp creates the file and replaces the X's in place, so `temporary` holds the real name
  // from here on. Being in the target's directory, the file can be renamed over it without
  // crossing file systems.
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "vrn: cannot create a file beside %s: %s\n", path.c_str(),
                 std::strerror(errno));
    if (!from_stdin) std::fclose(in);
    return kExitFailure;
  }
  fchmod(fd, NewFileMode(path));  // mkstemp makes it private
  // The library opens the file by name, so only the file is needed from here, not the descriptor.
  close(fd);

  int status = kExitFailure;
  const int32_t db = OpenOrReport(library, temporary, VRNWEX_OPEN_CREATE);
  // No merge path: the database is new, so StoreDump skips the check of the neighbouring keys.
  if (db >= 0) status = FinishUpdate(library, db, StoreDump(library, db, in, &progress, nullptr));
  if (!from_stdin) std::fclose(in);
  // Reached with kExitOk only after the commit, so the target is never replaced by a partial load.
  if (status == kExitOk && std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "vrn: cannot rename the new file to %s: %s\n", path.c_str(),
                 std::strerror(errno));
    status = kExitFailure;
  }
  // Covers each failure since mkstemp, the rename included; after a successful rename the
  // temporary name no longer exists.
  if (status != kExitOk) unlink(temporary.c_str());
  return status;
}

}  // namespace vrn_tool
