// Tests of the platform layer: path folding, the open styles and their record,
// sharing through advisory locks (within this process and against another),
// positioned transfers, and the fault plan (failing calls, power loss, torn
// writes). File tests run in a fresh directory under $TMPDIR (or /tmp) that is
// removed afterwards; every test puts the call tables back and disarms faults.
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace platform {
namespace {

// A failing getcwd comes back as an empty string, which the caller has to check before it builds
// any expectation on it.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// ---------------------------------------------------------------------------
// Full path names

TEST(PlatformFullPathTest, FoldsComponentsAsText) {
  const std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  // Bases without their trailing separator: "" stands for the root.
  const std::string here = cwd == "/" ? "" : cwd;
  // Cutting at the last slash keeps the same form as `here`, with no trailing separator: "/home/u"
  // gives "/home", while both "/u" and "/" give "", the root.
  const std::string parent = cwd.substr(0, cwd.find_last_of('/'));
  enum Base { kRoot, kCwd, kParent };
  struct Case {
    const char* name;
    Base base;
    const char* rest;  // expected result below `base`
  };
  // The names need not exist, since folding works on the text alone. Climbing above the root stays
  // at the root, so "/../a/../../b" gives "/b". Only the exact components "." and ".." are
  // special: "..." and "..b" are ordinary names and must survive.
  const Case cases[] = {
      {"/", kRoot, ""},
      {"/a/b", kRoot, "a/b"},
      {"//a///b//", kRoot, "a/b"},
      {"/a/./b/.", kRoot, "a/b"},
      {"/a/b/../c", kRoot, "a/c"},
      {"/a/..", kRoot, ""},
      {"/../..", kRoot, ""},
      {"/../a/../../b", kRoot, "b"},
      {"/no/such/dir/../file", kRoot, "no/such/file"},
      {"/a/.../b", kRoot, "a/.../b"},
      {"/a/..b/.c", kRoot, "a/..b/.c"},
      {"x", kCwd, "x"},
      {"./x/./y/", kCwd, "x/y"},
      {"x/..", kCwd, ""},
      {".", kCwd, ""},
      {"x/../../y", kParent, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.base == kRoot ? "" : c.base == kCwd ? here : parent;
    // A separator goes in when something follows the base or when the base is the root's empty
    // string. With a current directory of "/home/u", "." therefore expects "/home/u" with no
    // trailing slash, "x/../../y" expects "/home/y", and "/a/.." expects "/".
    if (c.rest[0] != '\0' || expected.empty()) expected += "/";
    expected += c.rest;
    char out[PATH_MAX];
    ASSERT_EQ(FullPathName(c.name, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), expected);
  }
}

TEST(PlatformFullPathTest, NeverWritesPastTheOutput) {
  // Both members are char arrays, so there is no padding between them and the struct is 16
  // contiguous bytes. A write that runs past `out` lands in `guard`, where the loop below can see
  // it.
  struct Guarded {
    char out[8];
    char guard[8];
  };
  struct Case {
    const char* name;
    size_t size;
    int32_t result;
    const char* expected;
  };
  // The size counts the terminating NUL: "/abcdef" needs 7 + 1 = 8 bytes and fits, "/abcdefg"
  // needs 9 and fails, and even "/" needs 2. What must fit is the folded result, not the name
  // given.
  const Case cases[] = {
      {"/abcdef", 8, 0, "/abcdef"},  // exactly fits with its NUL
      {"/abcdefg", 8, -1, nullptr},
      {"/a/b/c/d/e", 8, -1, nullptr},
      {"/averylongcomponent/../b", 3, 0, "/b"},  // long only before folding
      {"/", 1, -1, nullptr},
      {"/x", 0, -1, nullptr},
      {"", 8, -1, nullptr},
      {nullptr, 8, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    Guarded buffer;
    std::memset(&buffer, 'G', sizeof buffer);
    EXPECT_EQ(FullPathName(c.name, buffer.out, c.size), c.result);
    // The text is compared only on success. After a failure the bytes below the given size may
    // hold anything, and only those from that size on are checked.
    if (c.expected != nullptr) {
      EXPECT_STREQ(buffer.out, c.expected);
    }
    // The check starts at the size passed in, not at the end of `out`. With size 3, bytes 3 to 15
    // must still be 'G', so using the spare room in the array also counts as an overrun; with size
    // 0 all 16 bytes must be untouched.
    for (size_t i = c.size; i < sizeof buffer; ++i) {
      EXPECT_EQ(reinterpret_cast<const char*>(&buffer)[i], 'G') << "byte " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Text comparison

TEST(PlatformTextTest, ComparesBytesCaseSensitively) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "abc", 0},  {"", "", 0},       {"abc", "abd", -1},
      {"abd", "abc", 1},  {"ab", "abc", -1}, {"abc", "ab", 1},
      {"Abc", "abc", -1}, {"abc", "ABC", 1}, {"\xe9", "e", 1},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int32_t result = CompareText(c.a, c.b);
    // Only the sign of the result is compared, reduced to -1, 0 or 1, so CompareText may return
    // any magnitude.
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

// ---------------------------------------------------------------------------
// Memory

TEST(PlatformMemoryTest, AllocZeroedGivesZeroedBlocks) {
  unsigned char* block = static_cast<unsigned char*>(AllocZeroed(256));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  FreeMemory(block);
  // Null only ever means failure, so an empty request still yields a block.
  void* empty = AllocZeroed(0);
  EXPECT_NE(empty, nullptr);
  // An empty block is released like any other, and the next call requires that freeing null does
  // no harm.
  FreeMemory(empty);
  FreeMemory(nullptr);
}

// ---------------------------------------------------------------------------
// Files: a fresh directory per test, handles closed and tables restored after.

class PlatformFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, so it needs a writable, NUL-terminated copy of
  // the pattern. `dir_` is set only once the directory exists, because a failed assertion leaves
  // the function first. An empty `dir_` therefore means there is nothing to remove.
  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/platform-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr) << std::strerror(errno);
    dir_ = buffer.data();
  }

  // The order matters. Faults are disarmed and the real tables put back first, so that the handles
  // left over are closed by the real functions and not by a test's stubs. Closing comes before the
  // directory is removed, and a failure to remove it is ignored rather than thrown.
  void TearDown() override {
    DisarmFaults();
    CurrentFileOps() = PosixFileOps();
    CurrentMemoryOps() = PosixMemoryOps();
    for (FileHandle handle : handles_) CloseFile(handle);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Opens through the public entry point; a handle it returns is closed at
  // the end of the test unless the test closes it with Close().
  FileHandle Open(const std::string& path, uint32_t style, OpenFileRecord* record = nullptr) {
    OpenFileRecord local;
    const FileHandle handle =
        OpenFileByName(path.c_str(), record != nullptr ? record : &local, style);
    // Parse, delete and exist return a status (0 or 1) and not an open handle. Recording it would
    // make TearDown close descriptor 0 or 1, which the test never opened.
    if (handle >= 0 && (style & (kOpenParse | kOpenDelete | kOpenExist)) == 0) {
      handles_.push_back(handle);
    }
    return handle;
  }

  // The handle leaves the list before it is closed, so TearDown cannot close the same number again
  // after it has been handed out for another file.
  void Close(FileHandle handle) {
    std::erase(handles_, handle);
    EXPECT_EQ(CloseFile(handle), 0);
  }

  // The stream is a temporary that is destroyed at the end of the statement, so the content is
  // flushed and the file closed before this returns. Going through the standard library keeps the
  // set-up independent of the layer under test.
  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }

  // A file that cannot be opened reads as an empty string, so an expected "" does not by itself
  // prove that the file exists.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // The result is cut to the number of bytes moved, so comparing it also checks the count. An
  // error and a read at the end of the file both give "", and tests that must tell them apart call
  // ReadAt directly.
  static std::string ReadHandle(FileHandle handle, int64_t offset, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    const int32_t moved = ReadAt(handle, offset, out.data(), count);
    out.resize(moved < 0 ? 0 : static_cast<size_t>(moved));
    return out;
  }

  std::string dir_;
  // Handles that TearDown still has to close. A test that calls OpenFileByName directly must add
  // its handle here or close it itself.
  std::vector<FileHandle> handles_;
};

// ---------------------------------------------------------------------------
// Open styles

class PlatformOpenTest : public PlatformFileTest {};

TEST_F(PlatformOpenTest, ParseFillsTheRecordAndOpensNothing) {
  const std::string path = Path("missing");
  OpenFileRecord record;
  // The record is filled with a nonzero pattern so that the zero error code and the other fields
  // checked below must have been written by the call.
  std::memset(&record, 0x5a, sizeof record);
  // Success is 0 here because no handle exists. The "sub" directory does not exist either, which
  // is no obstacle to folding, and the read-write bits beside the parse style must not lead to an
  // open.
  EXPECT_EQ(Open(dir_ + "/./sub/../missing", kOpenParse | kOpenReadWrite, &record), 0);
  EXPECT_EQ(record.record_size, sizeof(OpenFileRecord));
  EXPECT_EQ(record.fixed_disk, 1);
  EXPECT_EQ(record.error_code, 0);
  EXPECT_STREQ(record.path_name, path.c_str());
  EXPECT_FALSE(Exists(path));
}

TEST_F(PlatformOpenTest, CreateEmptiesAnExistingFileAndGivesReadWrite) {
  const std::string path = Path("data");
  WriteFile(path, "old contents");
  // The access bits say read-only; a created file is open for both anyway.
  const FileHandle handle = Open(path, kOpenCreate | kOpenRead | kShareDenyWrite);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(WriteAt(handle, 0, "new", 3), 3);
  EXPECT_EQ(ReadHandle(handle, 0, 16), "new");
}

TEST_F(PlatformOpenTest, CreatedFilesAreOrdinaryFiles) {
  // The process's mask can be read only by setting it, so it is set to 0 and put back at once,
  // before the file is created. With a mask of 022 the mode expected below is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  const std::string path = Path("fresh");
  ASSERT_GE(Open(path, kOpenCreate), 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(PlatformOpenTest, AccessBitsDecideReadingAndWriting) {
  struct Case {
    const char* name;
    uint32_t style;
    bool can_read;
    bool can_write;
  };
  const Case cases[] = {
      {"read", kOpenRead, true, false},
      {"read deny-none", kOpenRead | kShareDenyNone, true, false},
      {"write", kOpenWrite, false, true},
      {"read-write", kOpenReadWrite | kShareDenyWrite, true, true},
  };
  const std::string path = Path("data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is rewritten for each case because a case that can write leaves "Xbcd" behind.
    WriteFile(path, "abcd");
    const FileHandle handle = Open(path, c.style);
    ASSERT_GE(handle, 0);
    char buffer[4];
    // A transfer the access bits forbid must fail with -1. A count of 0 would look like the end of
    // the file.
    EXPECT_EQ(ReadAt(handle, 0, buffer, 4), c.can_read ? 4 : -1);
    EXPECT_EQ(WriteAt(handle, 0, "X", 1), c.can_write ? 1 : -1);
    Close(handle);
    EXPECT_EQ(ReadFile(path), c.can_write ? "Xbcd" : "abcd");
  }
}

TEST_F(PlatformOpenTest, PlainOpenFailuresLeaveTheFileSystemAlone) {
  struct Case {
    const char* name;
    std::string path;
    uint32_t style;
    uint16_t error;
  };
  const std::string missing = Path("missing");
  const std::string present = Path("present");
  WriteFile(present, "abcd");
  const Case cases[] = {
      {"missing, read", missing, kOpenRead, ENOENT},
      {"missing, read-write", missing, kOpenReadWrite, ENOENT},
      {"access bits 3", present, 3, EINVAL},
      {"directory", dir_, kOpenRead | kShareDenyNone, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFileRecord record;
    EXPECT_EQ(Open(c.path, c.style, &record), -1);
    EXPECT_EQ(record.error_code, c.error);
  }
  // The read-write open of the missing name must not have created it, and the refused access bits
  // must not have touched the file that was there.
  EXPECT_FALSE(Exists(missing));
  EXPECT_EQ(ReadFile(present), "abcd");
}

TEST_F(PlatformOpenTest, ReopenUsesThePathInTheRecord) {
  const std::string path = Path("kept");
  const std::string other = Path("other");
  WriteFile(path, "kept data");
  OpenFileRecord record;
  // Parsing alone fills the record, so a reopen works on a file that was never opened through that
  // record before.
  ASSERT_EQ(Open(path, kOpenParse, &record), 0);

  // This bypasses the Open helper, which needs a string and so cannot pass a null name. That is
  // why the handle is added to the list by hand.
  FileHandle handle = OpenFileByName(nullptr, &record, kOpenReopen | kOpenRead);
  ASSERT_GE(handle, 0);
  handles_.push_back(handle);
  EXPECT_EQ(ReadHandle(handle, 0, 64), "kept data");
  Close(handle);

  // The name is ignored: create empties the kept file and makes no other.
  handle = OpenFileByName(other.c_str(), &record, kOpenReopen | kOpenCreate);
  ASSERT_GE(handle, 0);
  handles_.push_back(handle);
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_FALSE(Exists(other));
  EXPECT_STREQ(record.path_name, path.c_str());
}

TEST_F(PlatformOpenTest, ExistAndDelete) {
  const std::string path = Path("doomed");
  WriteFile(path, "x");
  struct Step {
    const char* name;
    std::string path;
    uint32_t style;
    FileHandle result;
    bool exists_after;
  };
  // The steps share one file and must run in this order: the delete in the second step is what
  // makes the third and fourth fail. The directory is refused although it exists, so the exist
  // style answers for files, not for any name.
  const Step steps[] = {
      {"exist, present", path, kOpenExist, 1, true},
      {"delete, present", path, kOpenDelete, 1, false},
      {"exist, missing", path, kOpenExist, -1, false},
      {"delete, missing", path, kOpenDelete, -1, false},
      {"exist, directory", dir_, kOpenExist, -1, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    OpenFileRecord record;
    EXPECT_EQ(Open(step.path, step.style, &record), step.result);
    // The error code must be zero exactly when the step succeeds, so a stale code after a success
    // fails the test as much as a missing one after a failure.
    EXPECT_EQ(record.error_code == 0, step.result > 0);
    EXPECT_EQ(Exists(step.path), step.exists_after);
  }
}

TEST_F(PlatformOpenTest, FullPathIsLimitedTo127Characters) {
  // The name is padded to an exact length by subtracting the directory's size, an unsigned
  // calculation that would wrap if the directory were too long. The longest directory let through
  // has 98 characters, which leaves 127 - 98 - 1 = 28 for the file name.
  if (dir_.size() + 2 > 100) GTEST_SKIP() << "temporary directory name too long: " << dir_;
  struct Guarded {
    OpenFileRecord record;
    unsigned char guard[32];
  };
  struct Case {
    size_t length;
    uint32_t style;
    bool ok;
  };
  const Case cases[] = {
      {127, kOpenParse, true},   {127, kOpenCreate, true},  {128, kOpenParse, false},
      {128, kOpenCreate, false}, {200, kOpenCreate, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir_ + "/" + std::string(c.length - dir_.size() - 1, 'p');
    ASSERT_EQ(path.size(), c.length);
    SCOPED_TRACE(std::to_string(c.length) + " characters, style " + std::to_string(c.style));
    Guarded guarded;
    // Filling the record and its guard with one pattern lets the test see both a write past the
    // record and a path left unset: on failure the first path byte must have become NUL.
    std::memset(&guarded, 0xa5, sizeof guarded);
    const FileHandle result = Open(path, c.style, &guarded.record);
    if (c.ok) {
      EXPECT_GE(result, 0);
      EXPECT_EQ(guarded.record.error_code, 0);
      EXPECT_EQ(std::string(guarded.record.path_name), path);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(guarded.record.error_code, ENAMETOOLONG);
      EXPECT_EQ(guarded.record.path_name[0], '\0');  // no stale path to reopen
      EXPECT_FALSE(Exists(path));
    }
    for (unsigned char byte : guarded.guard) ASSERT_EQ(byte, 0xa5);
    // Parse succeeds without a handle or a file, so only a successful create has something to
    // close and remove.
    if (c.ok && c.style == kOpenCreate) {
      Close(result);
      EXPECT_EQ(RemoveFile(path.c_str()), 0);
    }
  }
}

TEST_F(PlatformOpenTest, MissingRecordOrNameFails) {
  // The path is usable and the style would create the file, yet without a record the call must
  // fail before it touches the disk.
  EXPECT_EQ(OpenFileByName(Path("x").c_str(), nullptr, kOpenCreate), -1);
  EXPECT_FALSE(Exists(Path("x")));
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    OpenFileRecord record;
    EXPECT_EQ(OpenFileByName(name, &record, kOpenParse), -1);
    EXPECT_NE(record.error_code, 0);
  }
}

// ---------------------------------------------------------------------------
// Sharing through advisory locks

class PlatformLockTest : public PlatformFileTest {};

// A style marked `allowed` must include read access and must not create, because ExpectSharing
// reads the eight bytes of "precious" through the handle it gets.
struct ShareCase {
  const char* name;
  uint32_t style;
  bool allowed;
};

// Tries every case against a file someone else holds; a refused create must
// leave the contents alone, an allowed reader must see them.
void ExpectSharing(const std::string& path, const std::vector<ShareCase>& cases) {
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFileRecord record;
    // Each handle is opened directly and closed before the next case, so one case's lock cannot
    // decide the outcome of another.
    const FileHandle handle = OpenFileByName(path.c_str(), &record, c.style);
    if (c.allowed) {
      EXPECT_GE(handle, 0);
    } else {
      EXPECT_EQ(handle, -1);
      EXPECT_NE(record.error_code, 0);
    }
    // Advisory locks do not stop a plain stream, so the contents can be checked while the holder
    // still has the file. The check runs for every case, refused or allowed.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    if (handle >= 0) {
      char buffer[8];
      EXPECT_EQ(ReadAt(handle, 0, buffer, 8), 8);
      EXPECT_EQ(CloseFile(handle), 0);
    }
  }
}

// With a writer holding the file, readers that tolerate writers get in, while a second writer or a
// reader that denies writers is refused. The refused create shows that a file may be emptied only
// after its lock is won. Reopening after Close shows that the lock goes with the handle.
TEST_F(PlatformLockTest, UpdateHandleShutsOutOtherWritersButNotOpenReaders) {
  const std::string path = Path("shared");
  WriteFile(path, "precious");
  const FileHandle holder = Open(path, kOpenReadWrite | kShareDenyWrite);
  ASSERT_GE(holder, 0);
  ExpectSharing(path, {
                          {"read-write", kOpenReadWrite, false},
                          {"write deny-none", kOpenWrite | kShareDenyNone, false},
                          {"create", kOpenCreate | kShareDenyWrite, false},
                          {"read deny-write", kOpenRead | kShareDenyWrite, false},
                          {"read exclusive", kOpenRead | kShareExclusive, false},
                          {"read deny-none", kOpenRead | kShareDenyNone, true},
                          {"read compat", kOpenRead | kShareCompat, true},
                          {"read deny-read", kOpenRead | kShareDenyRead, true},
                      });
  Close(holder);
  ExpectSharing(path, {{"read-write after close", kOpenReadWrite, true}});
}

// Readers that deny writers can share the file with each other, as the second deny-write reader
// shows, but any open that would write is refused while one of them holds it.
TEST_F(PlatformLockTest, ReaderDenyingWritersShutsOutUpdates) {
  const std::string path = Path("shared");
  WriteFile(path, "precious");
  const FileHandle holder = Open(path, kOpenRead | kShareDenyWrite);
  ASSERT_GE(holder, 0);
  ExpectSharing(path, {
                          {"read-write", kOpenReadWrite, false},
                          {"create", kOpenCreate, false},
                          {"read deny-write", kOpenRead | kShareDenyWrite, true},
                          {"read deny-none", kOpenRead | kShareDenyNone, true},
                      });
}

// Two pipes set the order between the processes. The child opens the file, reports '1' or '0' and
// then waits; the parent tries its own opens only after that report, so the child's lock is known
// to be in place.
TEST_F(PlatformLockTest, UpdateHandleOfAnotherProcessShutsUsOut) {
  const std::string path = Path("shared");
  WriteFile(path, "precious");
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never returns into the test framework: TearDown does not
  // run there and cannot delete the directory the parent is still using.
  if (child == 0) {
    OpenFileRecord record;
    const char opened = OpenFileByName(path.c_str(), &record, kOpenReadWrite) >= 0 ? '1' : '0';
    char go;
    if (write(to_parent[1], &opened, 1) == 1) (void)!read(to_child[0], &go, 1);
    _exit(0);
  }
  // The parent must drop its copy of the write end. If the child dies before reporting, the read
  // below then sees the end of the pipe and returns 0 instead of waiting forever.
  close(to_parent[1]);
  close(to_child[0]);
  char opened = '?';
  const bool heard = read(to_parent[0], &opened, 1) == 1;
  OpenFileRecord record;
  const FileHandle update = OpenFileByName(path.c_str(), &record, kOpenReadWrite);
  const FileHandle reader = OpenFileByName(path.c_str(), &record, kOpenRead | kShareDenyNone);
  // Let the child go before judging, so a failure cannot leave it waiting.
  EXPECT_EQ(write(to_child[1], "g", 1), 1);
  // The child still holds its own copy of this write end, so closing the parent's would not wake
  // it; the byte sent just before is what ends its wait.
  close(to_child[1]);
  close(to_parent[0]);
  int status = 0;
  // Reaping the child guarantees that its descriptors are closed, which the final read-write open
  // relies on.
  EXPECT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(heard);
  ASSERT_EQ(opened, '1');
  EXPECT_EQ(update, -1);
  EXPECT_GE(reader, 0);
  // These handles did not go through the Open helper, so they are closed here. An update handle
  // that was wrongly granted must go too, or it would spoil the last open.
  if (update >= 0) CloseFile(update);
  if (reader >= 0) CloseFile(reader);
  // The child's lock went with it.
  EXPECT_GE(Open(path, kOpenReadWrite), 0);
}

// ---------------------------------------------------------------------------
// Positioned transfers

class PlatformTransferTest : public PlatformFileTest {};

TEST_F(PlatformTransferTest, ReadAtStopsAtTheEndOfTheFile) {
  const std::string path = Path("data");
  WriteFile(path, "0123456789");
  const FileHandle handle = Open(path, kOpenRead | kShareDenyNone);
  ASSERT_GE(handle, 0);
  struct Case {
    int64_t offset;
    int32_t count;
    int32_t result;
    const char* bytes;
  };
  // Offset 4 with count 10 moves only the 6 bytes left in the ten-byte file. Reading at offset 10,
  // exactly the end, or at 50, well past it, is a success of 0 bytes, while a negative offset is
  // an error.
  const Case cases[] = {
      {0, 10, 10, "0123456789"},
      {4, 10, 6, "456789"},
      {9, 1, 1, "9"},
      {10, 4, 0, ""},
      {50, 4, 0, ""},
      {3, 0, 0, ""},
      {-1, 4, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
    // The buffer is zeroed and larger than the file, so whatever is read ends in a NUL, as the
    // string comparison requires.
    char buffer[16] = {};
    EXPECT_EQ(ReadAt(handle, c.offset, buffer, c.count), c.result);
    EXPECT_STREQ(buffer, c.bytes);
  }
  char buffer[4];
  EXPECT_EQ(ReadAt(kNoFile, 0, buffer, 4), -1);
  EXPECT_EQ(ReadAt(handle, 0, buffer, -1), -1);
}

TEST_F(PlatformTransferTest, WriteAtPlacesBytesAndRejectsBadArguments) {
  const std::string path = Path("data");
  const FileHandle handle = Open(path, kOpenCreate);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(WriteAt(handle, 4, "tail", 4), 4);  // past the end: the gap reads as zeros
  EXPECT_EQ(WriteAt(handle, 0, "he", 2), 2);
  // Bytes 4 to 7 were written first and 0 to 1 second, so bytes 2 and 3 were never written. The
  // explicit length of 8 is needed because the literal contains NULs that would otherwise end the
  // string after "he".
  EXPECT_EQ(ReadFile(path), std::string("he\0\0tail", 8));
  EXPECT_EQ(WriteAt(handle, -1, "x", 1), -1);
  EXPECT_EQ(WriteAt(kNoFile, 0, "x", 1), -1);
  EXPECT_EQ(SyncFile(handle), 0);
  EXPECT_EQ(SyncFile(kNoFile), -1);
  Close(handle);
  EXPECT_EQ(CloseFile(kNoFile), -1);
  EXPECT_EQ(RemoveFile(path.c_str()), 0);
  EXPECT_EQ(RemoveFile(path.c_str()), -1);
}

// Reads of a handle open for reading and writing: whatever path they take,
// they must see every write (its own and another opener's), the file's growth
// and its end, and a handle number handed out again must read its own file.
TEST_F(PlatformTransferTest, UpdateHandleReadsFollowWritesGrowthAndReuse) {
  const std::string path = Path("pages");
  // A page of 3072 bytes does not line up with system pages of 4096: page 1 covers bytes 3072 to
  // 6143 and crosses such a boundary, so transfers are not confined to whole system pages.
  const auto page = [](char fill) { return std::string(3072, fill); };
  FileHandle handle = Open(path, kOpenCreate);
  ASSERT_GE(handle, 0);
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(WriteAt(handle, n * 3072, page(static_cast<char>('a' + n)).data(), 3072), 3072);
  }
  EXPECT_EQ(ReadHandle(handle, 3072, 3072), page('b'));
  ASSERT_EQ(WriteAt(handle, 3072, page('B').data(), 3072), 3072);
  EXPECT_EQ(ReadHandle(handle, 3072, 3072), page('B')) << "its own overwrite";
  // The file ends at 9216 after three pages. Writing page 4 at 12288 skips page 3, so this one
  // step tests both growth after the first read and a gap of zeros.
  ASSERT_EQ(WriteAt(handle, 4 * 3072, page('e').data(), 3072), 3072);
  EXPECT_EQ(ReadHandle(handle, 4 * 3072, 3072), page('e')) << "a page past the first read's end";
  EXPECT_EQ(ReadHandle(handle, 3 * 3072, 3072), std::string(3072, '\0')) << "the gap";
  // The file ends at 15360. A read from 12288 + 100 = 12388 has 2972 bytes left, so it returns 100
  // fewer than asked.
  EXPECT_EQ(ReadHandle(handle, 4 * 3072 + 100, 3072), page('e').substr(100)) << "the end";
  {
    // Opening for both input and output keeps the existing contents, where output alone would
    // empty the file. The inner scope closes the stream, and so flushes the write, before the
    // handle reads it.
    std::fstream other(path, std::ios::binary | std::ios::in | std::ios::out);
    other.seekp(2 * 3072);
    other << page('C');
  }
  EXPECT_EQ(ReadHandle(handle, 2 * 3072, 3072), page('C')) << "another opener's write";

  // A handle closed behind the layer's back, its number handed out again for
  // another file: reads give the other file.
  ASSERT_EQ(close(handle), 0);
  std::erase(handles_, handle);
  const std::string other_path = Path("other");
  WriteFile(other_path, page('z'));
  const FileHandle reused = Open(other_path, kOpenReadWrite);
  // The system hands out the lowest free descriptor, so the number just closed should return.
  // Without that match the reads below would prove nothing about stale state.
  ASSERT_EQ(reused, handle) << "the test needs the number handed out again";
  EXPECT_EQ(ReadHandle(reused, 0, 3072), page('z'));
  // The other file ends at 3072, while the earlier one had page 'B' at this offset. An empty
  // result shows that the read follows the new file's size as well as its bytes.
  EXPECT_EQ(ReadHandle(reused, 3072, 3072), "");

  // Parked and taken back: the kept descriptor reads the same file.
  OpenFileRecord record;
  handle = Open(path, kOpenReadWrite, &record);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadHandle(handle, 0, 3072), page('a'));
  // Parking gives the handle up, so it leaves the list first. The reopen through the same record
  // gives back a handle the Open helper records again.
  std::erase(handles_, handle);
  ASSERT_EQ(ParkHandle(handle, &record), 0);
  handle = Open(path, kOpenReopen | kOpenReadWrite, &record);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadHandle(handle, 3072, 3072), page('B'));
}

// Writes of a handle open for reading and writing, once its reads have mapped
// the file: overwrites, writes into a hole, past the end and after the file
// grew must all land in the file exactly, as another opener reads it, and
// reach it by a sync.
TEST_F(PlatformTransferTest, UpdateHandleWritesLandInTheFileWhateverTheirPlace) {
  const std::string path = Path("pages");
  const auto page = [](char fill) { return std::string(3072, fill); };
  // Pages a, hole, c: the hole has no blocks.
  {
    // Opening for output alone creates the file, and seeking to 6144 after the first page leaves
    // bytes 3072 to 6143 unwritten.
    std::fstream out(path, std::ios::binary | std::ios::out);
    out << page('a');
    out.seekp(2 * 3072);
    out << page('c');
  }
  const FileHandle handle = Open(path, kOpenReadWrite);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ReadHandle(handle, 0, 3072), page('a'));  // the first read maps the file
  // This string is the model of the file. Each step changes it as the write should change the
  // file, and the whole file is then compared, so a stray byte in any other page is caught too.
  std::string expected = page('a') + std::string(3072, '\0') + page('c');
  struct Step {
    int64_t page;
    char fill;
    const char* what;
  };
  const Step steps[] = {
      {0, 'A', "an overwrite of a page with blocks"},
      {1, 'B', "a write into the hole"},
      {2, 'C', "an overwrite after the hole"},
      {1, 'b', "the former hole again"},
      {4, 'E', "past the end, leaving a gap"},
      {3, 'D', "the gap"},
      {4, 'e', "the page that grew the file"},
      {22000, 'z', "far past the end, beyond the first mapping"},
      {22000, 'Z', "that page again"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int64_t offset = step.page * 3072;
    ASSERT_EQ(WriteAt(handle, offset, page(step.fill).data(), 3072), 3072);
    // The model grows with zeros only when the write ends past it. Page 4 starts at 12288, so a
    // model of 9216 bytes grows to 15360 and the skipped page 3 reads as zeros until its own step
    // fills it.
    if (static_cast<int64_t>(expected.size()) < offset + 3072) expected.resize(offset + 3072, '\0');
    expected.replace(offset, 3072, page(step.fill));
    EXPECT_EQ(ReadFile(path), expected) << "as another opener reads it";
    EXPECT_EQ(ReadHandle(handle, offset, 3072), page(step.fill)) << "as the handle reads it";
  }
  // Another opener's write to a page the handle writes through its mapping.
  {
    std::fstream other(path, std::ios::binary | std::ios::in | std::ios::out);
    other.seekp(3072);
    other << page('o');
  }
  // The stream's write must show through the handle, and the handle's next write must in turn
  // replace it, so neither side may keep a private copy of the page.
  EXPECT_EQ(ReadHandle(handle, 3072, 3072), page('o'));
  ASSERT_EQ(WriteAt(handle, 3072, page('p').data(), 3072), 3072);
  expected.replace(3072, 3072, page('p'));
  EXPECT_EQ(SyncFile(handle), 0);
  EXPECT_EQ(ReadFile(path), expected);
  // Page 22000 is the last, so the file ends at 22001 * 3072 and a read starting 10 bytes before
  // that returns just those 10 bytes.
  EXPECT_EQ(ReadHandle(handle, 22001 * 3072 - 10, 3072), page('Z').substr(0, 10)) << "the end";
}

// A write far past the end (as a damaged page number can ask) and a file
// mapped with a large hole: the holes stay holes, so they cost neither disk
// nor, on a memory file system, memory.
TEST_F(PlatformTransferTest, LargeHolesAreNeverGivenBlocks) {
  const auto allocated = [](const std::string& path) {
    // st_blocks counts units of 512 bytes whatever the file system's own block size, so the
    // product is the disk space in use, as opposed to the length st_size would give.
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_blocks) * 512 : -1;
  };
  constexpr int64_t kFar = int64_t{1} << 34;  // 16 GiB
  const std::string page(3072, 'p');
  const std::string written = Path("written");
  WriteFile(written, page);
  FileHandle handle = Open(written, kOpenReadWrite);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ReadHandle(handle, 0, 3072), page);  // maps the file
  // The first write grows the file from one page to just over 16 GiB; the second overwrites a page
  // that now lies inside it. The two may take different paths, and neither may fill the hole.
  ASSERT_EQ(WriteAt(handle, kFar, page.data(), 3072), 3072);
  ASSERT_EQ(WriteAt(handle, kFar, page.data(), 3072), 3072);
  EXPECT_EQ(ReadHandle(handle, kFar, 3072), page);
  // Only two pages of 3072 bytes hold data. The 16 MiB bound leaves ample room for how a file
  // system rounds its allocations, yet is a thousandth of the file's length.
  EXPECT_LT(allocated(written), int64_t{16} << 20);

  const std::string sparse = Path("sparse");
  WriteFile(sparse, page);
  // Here truncate lengthens the file, so the hole is already there when the file is opened. The
  // write below then covers the last page, from kFar - 3072 to kFar, and leaves the size
  // unchanged.
  ASSERT_EQ(truncate(sparse.c_str(), kFar), 0);
  handle = Open(sparse, kOpenReadWrite);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ReadHandle(handle, 0, 3072), page);
  ASSERT_EQ(WriteAt(handle, kFar - 3072, page.data(), 3072), 3072);
  EXPECT_EQ(ReadHandle(handle, kFar - 3072, 3072), page);
  EXPECT_LT(allocated(sparse), int64_t{16} << 20);
}

// ---------------------------------------------------------------------------
// Fault plan against stub tables: a failing call must not reach the table.

class PlatformFaultTest : public PlatformFileTest {
 protected:
  // These members are static so that the stub lambdas, which capture nothing, can reach them.
  // Static values outlive one test's fixture object, hence the reset of the counts in SetUp.
  static int calls_[kFaultKinds];
  static char block_[16];

  void SetUp() override {
    PlatformFileTest::SetUp();
    for (int& calls : calls_) calls = 0;
  }

  // Every stub counts its call and succeeds, so a failure seen through the public functions must
  // come from the fault plan, and the counts show which calls got past it. TearDown puts the real
  // tables back.
  void InstallStubs() {
    FileOps& files = CurrentFileOps();
    files.open_file = [](const char*, OpenFileRecord*, uint32_t) -> FileHandle {
      ++calls_[kFaultOpen];
      // The same handle is returned whatever the style, which is why a parse or a delete that
      // reaches this stub yields 7 as well.
      return 7;
    };
    files.read_at = [](FileHandle, int64_t, void*, int32_t count) {
      ++calls_[kFaultRead];
      return count;
    };
    files.write_at = [](FileHandle, int64_t, const void*, int32_t count) {
      ++calls_[kFaultWrite];
      return count;
    };
    files.sync_file = [](FileHandle) -> int32_t {
      ++calls_[kFaultSync];
      return 0;
    };
    CurrentMemoryOps().alloc_zeroed = [](size_t) -> void* {
      ++calls_[kFaultAlloc];
      return block_;
    };
  }

  // One call of `kind` through the public entry point; true when it succeeded.
  static bool Call(FaultKind kind) {
    char buffer[4] = {};
    OpenFileRecord record;
    // The path and handle 7 mean something only to the stubs, so InstallStubs must have run. A
    // transfer counts as successful only if all 4 bytes are reported moved.
    switch (kind) {
      case kFaultOpen:
        return OpenFileByName("/stub", &record, kOpenRead) >= 0;
      case kFaultRead:
        return ReadAt(7, 0, buffer, 4) == 4;
      case kFaultWrite:
        return WriteAt(7, 0, buffer, 4) == 4;
      case kFaultSync:
        return SyncFile(7) == 0;
      case kFaultAlloc:
        return AllocZeroed(4) != nullptr;
      default:
        return false;
    }
  }
};

int PlatformFaultTest::calls_[kFaultKinds];
char PlatformFaultTest::block_[16];

TEST_F(PlatformFaultTest, ChosenCallOfEachKindFails) {
  InstallStubs();
  const char* names[kFaultKinds] = {"open", "read", "write", "sync", "alloc"};
  struct Case {
    bool persistent;
    std::vector<bool> outcomes;  // of calls 1, 2, ...
  };
  // Both plans fail call 2. The plain one lets calls 3 and 4 through again; the persistent one
  // fails every call from the second on.
  const Case cases[] = {
      {false, {true, false, true, true}},
      {true, {true, false, false, false}},
  };
  for (int k = 0; k < kFaultKinds; ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(names[k]) + (c.persistent ? ", persistent" : ", once"));
      FaultPlan plan;
      plan.fail_at[kind] = 2;
      plan.persistent[kind] = c.persistent;
      // Arming restarts the fault counters, so every case begins at call 1. The stub counts belong
      // to the test and are reset separately.
      ArmFaults(plan);
      calls_[kind] = 0;
      int reached = 0;
      for (size_t i = 0; i < c.outcomes.size(); ++i) {
        EXPECT_EQ(Call(kind), c.outcomes[i]) << "call " << i + 1;
        reached += c.outcomes[i] ? 1 : 0;
      }
      // A failing call must stop before the table, so the stub sees 3 calls in the plain case and
      // 1 in the persistent one, while FaultCount includes the failures and gives 4 in both.
      EXPECT_EQ(calls_[kind], reached);
      EXPECT_EQ(FaultCount(kind), static_cast<int64_t>(c.outcomes.size()));
      // The plan for one kind leaves the others alone.
      for (int other = 0; other < kFaultKinds; ++other) {
        if (other != k) {
          EXPECT_TRUE(Call(static_cast<FaultKind>(other))) << names[other];
        }
      }
    }
  }
}

TEST_F(PlatformFaultTest, CountersFollowArmingAndSkipParsing) {
  InstallStubs();
  FaultPlan plan;
  // Failing from call 1 persistently makes every counted open fail, so any open that succeeds must
  // have bypassed the plan.
  plan.fail_at[kFaultOpen] = 1;
  plan.persistent[kFaultOpen] = true;
  ArmFaults(plan);
  OpenFileRecord record;
  // Parse and delete open nothing: not counted, never failed by the plan.
  EXPECT_EQ(OpenFileByName("/stub", &record, kOpenParse), 7);
  EXPECT_EQ(OpenFileByName("/stub", &record, kOpenDelete), 7);
  EXPECT_EQ(FaultCount(kFaultOpen), 0);
  // Exist counts as an open, as do create, read and reopen. These four calls bring the counter to
  // 4, and none of them returns the stub's 7.
  for (uint32_t style : {kOpenExist, kOpenCreate, kOpenRead, kOpenReopen | kOpenReadWrite}) {
    EXPECT_EQ(OpenFileByName("/stub", &record, style), -1) << style;
  }
  EXPECT_EQ(FaultCount(kFaultOpen), 4);

  DisarmFaults();
  EXPECT_TRUE(Call(kFaultOpen));
  EXPECT_TRUE(Call(kFaultRead));
  // Disarming keeps the counters, so one more open makes 4 + 1 = 5. ResetFaultCounts clears them,
  // and so does arming, even with an empty plan, as the last lines show.
  EXPECT_EQ(FaultCount(kFaultOpen), 5);  // still counting
  EXPECT_EQ(FaultCount(kFaultRead), 1);
  ResetFaultCounts();
  EXPECT_EQ(FaultCount(kFaultOpen), 0);
  EXPECT_EQ(FaultCount(kFaultRead), 0);
  EXPECT_TRUE(Call(kFaultRead));
  ArmFaults(FaultPlan{});
  EXPECT_EQ(FaultCount(kFaultRead), 0);
}

TEST_F(PlatformFaultTest, FailedOpenTouchesNoFile) {
  const std::string kept = Path("kept");
  const std::string fresh = Path("fresh");
  WriteFile(kept, "keep");
  FaultPlan plan;
  plan.fail_at[kFaultOpen] = 1;
  plan.persistent[kFaultOpen] = true;
  ArmFaults(plan);
  OpenFileRecord record;
  // This runs on the real tables. The fault has to strike before the create does anything, since
  // otherwise the kept file would be emptied or the fresh one made.
  EXPECT_EQ(Open(kept, kOpenCreate, &record), -1);
  EXPECT_NE(record.error_code, 0);
  EXPECT_EQ(Open(fresh, kOpenCreate), -1);
  EXPECT_EQ(ReadFile(kept), "keep");
  EXPECT_FALSE(Exists(fresh));
}

// Power loss on real files: four 4-byte writes one after another, then the
// file shows what reached it. Every write and sync reports success.
TEST_F(PlatformFaultTest, PowerLossKeepsOnlyEarlierWrites) {
  struct Case {
    const char* name;
    int64_t writes_kept;
    int64_t torn_write_at;
    int32_t torn_bytes;
    const char* content;
  };
  // A value of 0 in writes_kept sets no cut, so "none kept" is written as a tear of write 1 after
  // 0 bytes. A tear also loses all later writes: "second torn" keeps 4 + 3 = 7 bytes. When both
  // are set, the earlier one decides: a cut after write 1 leaves nothing for a tear at write 3.
  const Case cases[] = {
      {"two kept", 2, 0, 0, "AAAABBBB"},
      {"none kept", 0, 1, 0, ""},
      {"second torn", 0, 2, 3, "AAAABBB"},
      {"torn longer than the write", 0, 2, 99, "AAAABBBB"},
      {"two kept, third torn", 2, 3, 2, "AAAABBBBCC"},
      {"torn after the cut", 1, 3, 2, "AAAA"},
      {"cut after the tear", 3, 2, 1, "AAAAB"},
  };
  const std::string path = Path("data");
  const char* chunks[] = {"AAAA", "BBBB", "CCCC", "DDDD"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Create empties the file left by the previous case, so the content at the end belongs to this
    // case alone.
    const FileHandle handle = Open(path, kOpenCreate);
    ASSERT_GE(handle, 0);
    FaultPlan plan;
    plan.writes_kept = c.writes_kept;
    plan.torn_write_at = c.torn_write_at;
    plan.torn_bytes = c.torn_bytes;
    // Arming restarts the write counter, so write 1 of the plan is the first write of this round
    // and not of the whole test.
    ArmFaults(plan);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(WriteAt(handle, 4 * i, chunks[i], 4), 4) << "write " << i + 1;
      EXPECT_EQ(SyncFile(handle), 0) << "sync " << i + 1;
    }
    // Writes that were dropped or torn are counted like the others, which keeps the plan's write
    // numbers equal to the caller's own.
    EXPECT_EQ(FaultCount(kFaultWrite), 4);
    DisarmFaults();
    Close(handle);
    EXPECT_EQ(ReadFile(path), c.content);
  }
}

TEST_F(PlatformFaultTest, InjectedWriteFailureWinsOverPowerLoss) {
  InstallStubs();
  FaultPlan plan;
  plan.writes_kept = 1;
  // The failure is numbered over all writes, dropped ones included: write 1 is kept, write 2 is
  // dropped, so write 3 is the one that fails. Only the first reaches the stub.
  plan.fail_at[kFaultWrite] = 3;
  ArmFaults(plan);
  EXPECT_TRUE(Call(kFaultWrite));   // kept
  EXPECT_TRUE(Call(kFaultWrite));   // dropped, reported done
  EXPECT_FALSE(Call(kFaultWrite));  // the chosen failure
  EXPECT_TRUE(Call(kFaultWrite));   // dropped
  EXPECT_EQ(calls_[kFaultWrite], 1);
  EXPECT_TRUE(Call(kFaultSync));  // after the loss: reported, not performed
  EXPECT_EQ(calls_[kFaultSync], 0);
}

// Disarming after a plan that failed every kind and cut the power: each later
// call of every kind reaches its table and is counted, and writes and syncs
// are performed again.
TEST_F(PlatformFaultTest, DisarmedCallsAreCountedAndGoAhead) {
  InstallStubs();
  FaultPlan plan;
  plan.writes_kept = 1;
  for (int k = 0; k < kFaultKinds; ++k) {
    // Writes fail from the third call on, so that all three outcomes occur: write 1 is performed,
    // write 2 is dropped by the cut after one write, and write 3 fails. The other kinds fail from
    // their first call.
    plan.fail_at[k] = k == kFaultWrite ? 3 : 1;
    plan.persistent[k] = true;
  }
  ArmFaults(plan);
  int64_t armed_calls[kFaultKinds];
  for (int k = 0; k < kFaultKinds; ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    const int calls = kind == kFaultWrite ? 3 : 2;  // write 2 is dropped, 3 fails
    // The results are ignored on purpose, because this loop only drives the counters and uses up
    // the plan.
    for (int i = 0; i < calls; ++i) Call(kind);
    armed_calls[k] = FaultCount(kind);
    EXPECT_EQ(armed_calls[k], calls) << k;
  }
  EXPECT_EQ(calls_[kFaultWrite], 1);
  DisarmFaults();
  // The stub counts are cleared to measure only the calls after disarming. The fault counters run
  // on instead: writes go from 3 to 6, the other kinds from 2 to 5.
  for (int& calls : calls_) calls = 0;
  for (int k = 0; k < kFaultKinds; ++k) {
    const FaultKind kind = static_cast<FaultKind>(k);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Call(kind)) << k << ", call " << i + 1;
    EXPECT_EQ(calls_[k], 3) << k;
    EXPECT_EQ(FaultCount(kind), armed_calls[k] + 3) << k;
  }
}

}  // namespace
}  // namespace platform
