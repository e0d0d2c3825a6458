// Tests of the mappings kept from closed update handles: the next update
// handle of the same file takes its mapping again (counted by
// CountKeptMappings), a file that was replaced, cut, grown or made anew never
// does, the budget holds however many files are closed, and read-only handles
// (which read with pread) neither take nor keep one. Whatever happened, every
// handle reads the file's bytes as they are and its writes land in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

constexpr int32_t kPage = 3072;

std::string Pages(const char* fills) {
  std::string bytes;
  for (const char* f = fills; *f != '\0'; ++f) bytes.append(kPage, *f);
  return bytes;
}

// Runs `body` in a forked child, as another process changing the file; the
// child's exit status says whether every step of it succeeded.
void InAnotherProcess(const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

std::string FirstPageOf(const std::string& path) {
  std::string page(kPage, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(page.data(), kPage);
  page.resize(static_cast<size_t>(in.gcount()));
  return page;
}

bool WriteInPlace(const std::string& path, int64_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok =
      pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// Whether this process could take the update lock of `path` now.
bool CanLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
}

bool Resize(const std::string& path, int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, size) == 0;
  return close(fd) == 0 && ok;
}

class KeptMappingTest : public ::testing::Test {
 public:
  std::string Path(const std::string& name) const { return dir_.File(name); }

 protected:
  void SetUp() override {
    // Mappings are kept only on the file systems that overwrite in place.
    struct statfs info;
    ASSERT_EQ(statfs(dir_.path().c_str(), &info), 0);
    const uint64_t type = static_cast<uint64_t>(info.f_type);
    if (type != 0xEF53 && type != 0x58465342 && type != 0x01021994) {
      GTEST_SKIP() << "the temporary directory's file system keeps no mappings";
    }
    ForgetKeptMappings();
  }

  void TearDown() override {
    for (FileHandle handle : handles_) CloseFile(handle);
    ForgetKeptMappings();
  }

  FileHandle Open(const std::string& path, uint32_t style, OpenFileRecord* record = nullptr) {
    OpenFileRecord local;
    const FileHandle handle =
        OpenFileByName(path.c_str(), record != nullptr ? record : &local, style);
    if (handle >= 0) handles_.push_back(handle);
    return handle;
  }

  void Close(FileHandle handle) {
    std::erase(handles_, handle);
    EXPECT_EQ(CloseFile(handle), 0);
  }

  static std::string ReadHandle(FileHandle handle, int64_t offset, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    const int32_t moved = ReadAt(handle, offset, out.data(), count);
    out.resize(moved < 0 ? 0 : static_cast<size_t>(moved));
    return out;
  }

  // Opens `path` for update and reads its first page, which maps the file (or
  // takes the mapping kept of it); the handle, and whether a kept one was taken.
  FileHandle OpenMapped(const std::string& path, bool* reused) {
    const int64_t before = CountKeptMappings().reused;
    const FileHandle handle = Open(path, kOpenReadWrite);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(ReadHandle(handle, 0, kPage), FirstPageOf(path));
    *reused = CountKeptMappings().reused > before;
    EXPECT_LE(CountKeptMappings().reused - before, 1);
    return handle;
  }

  // The handle reads every page as the file holds it, sees its end, and a
  // write of each page lands in the file.
  void ExpectFollowsTheFile(FileHandle handle, const std::string& path) {
    std::string bytes = ReadWholeFile(path);
    const int64_t size = static_cast<int64_t>(bytes.size());
    for (int64_t offset = 0; offset < size; offset += kPage) {
      EXPECT_EQ(ReadHandle(handle, offset, kPage), bytes.substr(offset, kPage)) << offset;
    }
    EXPECT_EQ(ReadHandle(handle, size, kPage), "") << "the end";
    for (int64_t offset = 0; offset < size; offset += kPage) {
      const std::string page(kPage, static_cast<char>('K' + offset / kPage));
      ASSERT_EQ(WriteAt(handle, offset, page.data(), kPage), kPage);
      bytes.replace(offset, kPage, page);
    }
    EXPECT_EQ(ReadWholeFile(path), bytes) << "the handle's writes, as another opener reads them";
  }

  testing_support::TempDir dir_;
  std::vector<FileHandle> handles_;
};

// What may happen to a file between the close of its update handle and the
// next open for update, and whether that open may take the mapping kept.
TEST_F(KeptMappingTest, TakenAgainOnlyForTheSameFileAtItsSize) {
  struct Case {
    const char* what;
    std::function<void(KeptMappingTest& test, const std::string& path)> change;
    bool reused;
  };
  const Case cases[] = {
      {"nothing", [](KeptMappingTest&, const std::string&) {}, true},
      {"another process overwrote a page in place",
       [](KeptMappingTest&, const std::string& path) {
         InAnotherProcess([&] { return WriteInPlace(path, kPage, Pages("x")); });
       },
       true},
      {"another process cut it and grew it back to its size",
       [](KeptMappingTest&, const std::string& path) {
         InAnotherProcess([&] {
           return Resize(path, kPage) && Resize(path, 3 * kPage) &&
                  WriteInPlace(path, 2 * kPage, Pages("y"));
         });
       },
       true},
      {"replaced by a rename over its path",
       [](KeptMappingTest& test, const std::string& path) {
         const std::string other = test.Path("replacement");
         WriteWholeFile(other, Pages("rst"));
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       },
       false},
      {"another process truncated it",
       [](KeptMappingTest&, const std::string& path) {
         InAnotherProcess([&] { return Resize(path, 2 * kPage); });
       },
       false},
      {"another process grew it",
       [](KeptMappingTest&, const std::string& path) {
         InAnotherProcess([&] { return WriteInPlace(path, 3 * kPage, Pages("g")); });
       },
       false},
      {"deleted and made again at the same size",
       [](KeptMappingTest&, const std::string& path) {
         ASSERT_EQ(unlink(path.c_str()), 0);
         WriteWholeFile(path, Pages("def"));
       },
       false},
      {"removed through the platform and made again",
       [](KeptMappingTest&, const std::string& path) {
         ASSERT_EQ(RemoveFile(path.c_str()), 0);
         EXPECT_EQ(CountKeptMappings().kept, 0) << "the removal drops its mapping";
         WriteWholeFile(path, Pages("def"));
       },
       false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetKeptMappings();
    const std::string path = Path("file" + std::to_string(number++));
    WriteWholeFile(path, Pages("abc"));
    bool reused = true;
    const FileHandle first = OpenMapped(path, &reused);
    EXPECT_FALSE(reused) << "nothing was kept yet";
    Close(first);
    EXPECT_EQ(CountKeptMappings().kept, 1);
    c.change(*this, path);
    const FileHandle second = OpenMapped(path, &reused);
    EXPECT_EQ(reused, c.reused);
    ExpectFollowsTheFile(second, path);
    Close(second);
  }
}

// A kept mapping holds no lock: once the update handle is closed, another
// process may take the file for update. A parked update handle passes its
// lock to a kept descriptor, which holds it until the reopen takes that
// descriptor back, and with it the mapping of the same file.
TEST_F(KeptMappingTest, KeptMappingHoldsNoLock) {
  const std::string path = Path("locked");
  WriteWholeFile(path, Pages("abc"));
  bool reused = true;
  Close(OpenMapped(path, &reused));
  ASSERT_EQ(CountKeptMappings().kept, 1);
  InAnotherProcess([&] { return CanLock(path); });

  OpenFileRecord record;
  FileHandle handle = Open(path, kOpenReadWrite, &record);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ReadHandle(handle, 0, kPage), Pages("a"));
  std::erase(handles_, handle);
  ASSERT_EQ(ParkHandle(handle, &record), 0);
  InAnotherProcess([&] { return !CanLock(path); });
  const int64_t before = CountKeptMappings().reused;
  handle = Open(path, kOpenReopen | kOpenReadWrite, &record);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(ReadHandle(handle, kPage, kPage), Pages("b"));
  EXPECT_EQ(CountKeptMappings().reused, before + 1);
  ExpectFollowsTheFile(handle, path);
  Close(handle);
  EXPECT_EQ(CountKeptMappings().kept, 1);
  InAnotherProcess([&] { return CanLock(path); });
}

// Many files closed one after another, small ones and ones whose mapping takes
// much of the address-space budget or more than all of it: the kept mappings
// never exceed the budget, and the files closed last are the ones kept.
TEST_F(KeptMappingTest, BudgetHoldsWithManyFiles) {
  const KeptMappingCounts limits = CountKeptMappings();
  ASSERT_GT(limits.most_kept, 0);
  struct File {
    std::string path;
    int64_t size;  // sparse beyond the first page
  };
  std::vector<File> files;
  for (int i = 0; i < 10; ++i) files.push_back({Path("small" + std::to_string(i)), 3 * kPage});
  // Mappings are twice the file: three quarters of the budget, then twice it.
  files.push_back({Path("large"), limits.address_space_budget * 3 / 8});
  files.push_back({Path("too-large"), limits.address_space_budget});
  for (int i = 0; i < 6; ++i) files.push_back({Path("after" + std::to_string(i)), 3 * kPage});

  std::vector<File> closed;  // in the order their handles closed
  for (const File& file : files) {
    SCOPED_TRACE(file.path);
    WriteWholeFile(file.path, Pages("abc"));
    ASSERT_EQ(truncate(file.path.c_str(), file.size), 0);
    bool reused = true;
    const FileHandle handle = OpenMapped(file.path, &reused);
    EXPECT_FALSE(reused);
    const int32_t kept_before = CountKeptMappings().kept;
    Close(handle);
    closed.push_back(file);
    const KeptMappingCounts counts = CountKeptMappings();
    EXPECT_LE(counts.kept, counts.most_kept);
    EXPECT_LE(counts.address_space, counts.address_space_budget);
    if (file.size * 2 > limits.address_space_budget) {
      EXPECT_EQ(counts.kept, kept_before) << "too large to keep, and nothing else dropped for it";
    } else {
      EXPECT_GE(counts.kept, 1);
    }
  }
  EXPECT_EQ(CountKeptMappings().kept, limits.most_kept);

  // The newest kept ones are taken again; the oldest small file was dropped.
  for (int i = 0; i < limits.most_kept; ++i) {
    const File& file = closed[closed.size() - 1 - static_cast<size_t>(i)];
    SCOPED_TRACE(file.path);
    bool reused = false;
    const FileHandle handle = OpenMapped(file.path, &reused);
    EXPECT_TRUE(reused);
    if (file.size == 3 * kPage) ExpectFollowsTheFile(handle, file.path);
  }
  EXPECT_EQ(CountKeptMappings().kept, 0);
  bool reused = true;
  const FileHandle oldest = OpenMapped(closed.front().path, &reused);
  EXPECT_FALSE(reused);
  ExpectFollowsTheFile(oldest, closed.front().path);
}

// Read-only handles read with pread: one of a file whose mapping is kept
// neither takes nor drops it, and closing one keeps nothing.
TEST_F(KeptMappingTest, ReadOnlyHandlesNeitherTakeNorKeep) {
  const std::string path = Path("shared");
  WriteWholeFile(path, Pages("abc"));
  bool reused = true;
  Close(OpenMapped(path, &reused));
  ASSERT_EQ(CountKeptMappings().kept, 1);
  const KeptMappingCounts before = CountKeptMappings();
  for (const uint32_t share : {kShareDenyNone, kShareDenyWrite}) {
    SCOPED_TRACE(share);
    const FileHandle reader = Open(path, kOpenRead | share);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ReadHandle(reader, 0, 3 * kPage), Pages("abc"));
    EXPECT_EQ(ReadHandle(reader, 3 * kPage, kPage), "");
    Close(reader);
    EXPECT_EQ(CountKeptMappings().kept, before.kept);
    EXPECT_EQ(CountKeptMappings().reused, before.reused);
  }
  const FileHandle writer = OpenMapped(path, &reused);
  EXPECT_TRUE(reused) << "still kept for the next update handle";
  ExpectFollowsTheFile(writer, path);
}

// The unload drops every kept mapping: a later open maps the file anew.
TEST_F(KeptMappingTest, ForgottenAtUnload) {
  const std::string path = Path("unloaded");
  WriteWholeFile(path, Pages("ab"));
  bool reused = true;
  Close(OpenMapped(path, &reused));
  ASSERT_EQ(CountKeptMappings().kept, 1);
  ForgetKeptMappings();
  EXPECT_EQ(CountKeptMappings().kept, 0);
  EXPECT_EQ(CountKeptMappings().address_space, 0);
  const FileHandle handle = OpenMapped(path, &reused);
  EXPECT_FALSE(reused);
  ExpectFollowsTheFile(handle, path);
}

}  // namespace
}  // namespace platform
