// The plain output-file services: text-mode writes (LF as CR LF) and how many
// of the given bytes they report when the file takes fewer, opening without
// shortening, making a read-only file writable, and temporary names that are
// created exclusively and never reuse an existing file or link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadWholeFile;
using testing_support::TempDir;
using testing_support::WriteWholeFile;

class TextFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::CurrentFileOps() = platform::PosixFileOps();
    platform::DisarmFaults();
  }
  TempDir dir_;
};

TEST_F(TextFileTest, OpenKeepsContentAndTextWriteTranslatesAtOffset) {
  const std::string path = dir_.File("t.txt");
  WriteWholeFile(path, "0123456789");
  const platform::FileHandle file = platform::OpenAlways(path.c_str());
  ASSERT_NE(file, platform::kNoFile);
  int64_t end = -1;
  EXPECT_EQ(platform::WriteText(file, 2, "a\nb", 3, &end), 3);
  EXPECT_EQ(end, 6);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(ReadWholeFile(path), "01a\r\nb6789");
}

// A file that takes only the first `kept` bytes of each write.
int32_t g_kept = 0;
int32_t ShortWrite(platform::FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  const int32_t n = count < g_kept ? count : g_kept;
  return platform::PosixFileOps().write_at(file, offset, buffer, n);
}

TEST_F(TextFileTest, ShortWriteCountsOnlyGivenBytesWhollyWritten) {
  struct Case {
    std::string given;
    int32_t kept;
    int32_t reported;
  };
  const Case cases[] = {
      {"a\nb", 1, 1},  // 'a' only
      {"a\nb", 2, 1},  // CR without its LF does not count the LF
      {"a\nb", 3, 2},
      {"\n\n", 1, 0},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File("short" + std::to_string(c.kept) + c.given);
    const platform::FileHandle file = platform::OpenAlways(path.c_str());
    ASSERT_NE(file, platform::kNoFile);
    g_kept = c.kept;
    platform::CurrentFileOps().write_at = ShortWrite;
    EXPECT_EQ(
        platform::WriteText(file, 0, c.given.data(), static_cast<int32_t>(c.given.size()), nullptr),
        c.reported)
        << c.given.size() << " bytes, " << c.kept << " kept";
    platform::CurrentFileOps() = platform::PosixFileOps();
    platform::CloseFile(file);
  }
}

TEST_F(TextFileTest, MakeFileWritable) {
  const std::string path = dir_.File("ro.txt");
  WriteWholeFile(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0440), 0);
  EXPECT_EQ(platform::MakeFileWritable(path.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(platform::MakeFileWritable(dir_.File("none").c_str()), -1);
  EXPECT_EQ(platform::MakeFileWritable(nullptr), -1);
}

TEST_F(TextFileTest, TemporaryNameSkipsExistingFilesAndLinks) {
  // Occupy every name but one of a given number range through a fixed unique
  // number, then check that chosen names never hit an existing entry.
  char name[200];
  ASSERT_EQ(platform::GetTempFileNameA(dir_.path().c_str(), "pre", 0x1234, name, sizeof name),
            0x1234u);
  EXPECT_EQ(std::string(name), dir_.File("pre1234.tmp"));
  EXPECT_FALSE(testing_support::FileExists(name));  // a given number creates nothing

  for (int i = 0; i < 20; ++i) {
    ASSERT_NE(platform::GetTempFileNameA(dir_.path().c_str(), "pre", 0, name, sizeof name), 0u);
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Turn it into a dangling link: the next names must not reuse it either.
    ASSERT_EQ(unlink(name), 0);
    ASSERT_EQ(symlink(dir_.File("target").c_str(), name), 0);
  }
  EXPECT_FALSE(testing_support::FileExists(dir_.File("target")));

  // A name that does not fit the buffer is refused before anything is made.
  char small[8];
  EXPECT_EQ(platform::GetTempFileNameA(dir_.path().c_str(), "pre", 0, small, sizeof small), 0u);
}

}  // namespace
