// Record export through VrnGetFile and VrnGetTmpFilename: the exact bytes of
// the output file (LF as CR LF, the end mark 2E 00), the one export file that
// stays open and is rewritten without being shortened, path changes, opens
// that make the next export re-create its file, the filter, temporary names,
// the length limits of names, and what each failure returns and leaves.
#include "export/record_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "api/exports.h"
#include "api/shared_state.h"
#include "platform/platform.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadWholeFile;
using testing_support::WriteWholeFile;

class RecordExportTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    vrn::ResetRecordExportForTesting();
    db_ = VrnOpen(dir_.File("export.db").c_str(), VRNWEX_OPEN_CREATE, 0);
    ASSERT_GE(db_, 0);
  }
  void TearDown() override {
    vrn::ResetRecordExportForTesting();
    PageStoreTest::TearDown();
  }

  // Stores `data` under the key "0" + name.
  void Put(const std::string& name, const std::string& data) {
    ASSERT_EQ(testing_support::StoreRecord(db_, "0" + name, data), 1) << name;
  }

  int32_t Export(const std::string& name, const std::string& path) {
    return VrnGetFile(db_, name.c_str(), path.c_str());
  }

  int32_t db_ = -1;
};

TEST_F(RecordExportTest, WritesDataWithCrLfAndEndMark) {
  struct Case {
    const char* label;
    std::string data;
    std::string file;
  };
  const Case cases[] = {
      {"text", "Hello", std::string("Hello.\0", 7)},
      {"one LF", "a\nb", std::string("a\r\nb.\0", 6)},
      {"empty", "", std::string(".\0", 2)},
      {"LFs at the ends, CR and NUL kept", std::string("\n\r\0\n", 4),
       std::string("\r\n\r\0\r\n.\0", 8)},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = 'N' + std::to_string(n++);
    Put(name, c.data);
    const std::string path = dir_.File(name + ".out");
    EXPECT_EQ(Export(name, path), 1) << c.label;
    EXPECT_EQ(ReadWholeFile(path), c.file) << c.label;
  }
}

TEST_F(RecordExportTest, KeyIsZeroFollowedByName) {
  Put("ABC", "Hello");
  const std::string path = dir_.File("out.txt");
  EXPECT_EQ(Export("ABC", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("\x48\x65\x6C\x6C\x6F\x2E\x00", 7));
  // The key sits in the message buffer, as "0ABC" and its NUL.
  EXPECT_STREQ(vrn::g_shared.message_buffer, "0ABC");
  // A name that itself lies in the message buffer is read before it is
  // overwritten.
  std::memcpy(vrn::g_shared.message_buffer, "ABC", 4);
  EXPECT_EQ(VrnGetFile(db_, vrn::g_shared.message_buffer, path.c_str()), 1);
  EXPECT_STREQ(vrn::g_shared.message_buffer, "0ABC");
  // A record stored without the leading 0 is not found under its name.
  const FieldRef k{"XYZ", 3};
  const FieldRef d{"x", 1};
  ASSERT_EQ(VrnStore(db_, &k, &d, nullptr, 0), 1);
  EXPECT_EQ(Export("XYZ", dir_.File("xyz.txt")), 0);
}

TEST_F(RecordExportTest, LargeDataWithManyLinesIsTranslatedWhole) {
  std::string data;
  std::string expected;
  for (int i = 0; i < 1500; ++i) {
    data += (i % 3 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    expected += (i % 3 == 0) ? std::string("\r\n") : std::string(1, 'a' + i % 26);
  }
  Put("big", data);
  const std::string path = dir_.File("big.txt");
  EXPECT_EQ(Export("big", path), 1);
  EXPECT_EQ(ReadWholeFile(path), expected + std::string(".\0", 2));
}

TEST_F(RecordExportTest, MissingRecordCreatesNothingAndKeepsOpenFile) {
  Put("long", "0123456789");
  Put("short", "ab");
  const std::string path = dir_.File("a.txt");
  ASSERT_EQ(Export("long", path), 1);

  const std::string other = dir_.File("b.txt");
  EXPECT_EQ(Export("absent", other), 0);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
  EXPECT_FALSE(FileExists(other));

  // The export file is still open under its name: the same path is rewritten
  // through it, so the tail of the first content stays.
  EXPECT_EQ(Export("short", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("ab.\0", 4) + "456789" + std::string(".\0", 2));
}

TEST_F(RecordExportTest, ShorterSecondExportLeavesTail) {
  Put("first", "ABCDEFGH");
  Put("second", "x\ny");
  const std::string path = dir_.File("same.txt");
  ASSERT_EQ(Export("first", path), 1);
  ASSERT_EQ(Export("second", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("x\r\ny.\0", 6) + std::string("GH.\0", 4));
}

TEST_F(RecordExportTest, PathChangeClosesAndReturningRecreates) {
  Put("long", "0123456789");
  Put("short", "ab");
  const std::string a = dir_.File("a.txt");
  const std::string b = dir_.File("b.txt");
  ASSERT_EQ(Export("long", a), 1);
  ASSERT_EQ(Export("short", b), 1);
  EXPECT_EQ(ReadWholeFile(a), std::string("0123456789.\0", 12));
  EXPECT_EQ(ReadWholeFile(b), std::string("ab.\0", 4));
  // Back to A: deleted and created anew, so nothing of the old content stays.
  ASSERT_EQ(Export("short", a), 1);
  EXPECT_EQ(ReadWholeFile(a), std::string("ab.\0", 4));
}

TEST_F(RecordExportTest, PathLongerThanKeptNameIsRecreatedEveryTime) {
  Put("long", "0123456789");
  Put("short", "ab");
  std::string path = dir_.File("");
  path += std::string(140 - path.size() + 10, 'p');
  ASSERT_GT(path.size(), 139u);
  ASSERT_LT(path.size() - dir_.path().size(), 256u);  // one component the system takes
  ASSERT_EQ(Export("long", path), 1);
  ASSERT_EQ(Export("short", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("ab.\0", 4));
}

TEST_F(RecordExportTest, PathEqualToTheKeptStartOfALongerPathGetsItsOwnFile) {
  Put("long", "0123456789");
  Put("short", "ab");
  std::string path = dir_.File("");
  path += std::string(140 - path.size() + 10, 'p');
  ASSERT_GT(path.size(), 139u);
  ASSERT_LT(path.size() - dir_.path().size(), 256u);  // one component the system takes
  const std::string kept = path.substr(0, 139);
  ASSERT_EQ(Export("long", path), 1);
  // The export file name holds exactly these 139 characters, but they were
  // cut from the longer path: this path names another file.
  ASSERT_EQ(Export("short", kept), 1);
  EXPECT_EQ(ReadWholeFile(kept), std::string("ab.\0", 4));
  EXPECT_EQ(ReadWholeFile(path), std::string("0123456789.\0", 12));
}

TEST_F(RecordExportTest, ReadOnlyFileIsReplaced) {
  Put("r", "new");
  const std::string path = dir_.File("ro.txt");
  WriteWholeFile(path, "old content that is longer");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Export("r", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("new.\0", 5));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(RecordExportTest, CreatedFileIsPlainAndNotExecutable) {
  Put("m", "x");
  const std::string path = dir_.File("mode.txt");
  const mode_t old_mask = umask(022);
  const int32_t result = Export("m", path);
  umask(old_mask);
  ASSERT_EQ(result, 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(RecordExportTest, OpenMakesNextExportRecreate) {
  Put("long", "0123456789");
  Put("short", "ab");
  const std::string path = dir_.File("same.txt");
  ASSERT_EQ(Export("long", path), 1);
  // Any open, here a refused one, empties the export file name.
  EXPECT_EQ(VrnOpen(dir_.File("missing/none.db").c_str(), VRNWEX_OPEN_READ, 0), -1);
  ASSERT_EQ(Export("short", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("ab.\0", 4));
}

TEST_F(RecordExportTest, FilterThatNoRecordPassesDoesNotHideRecord) {
  Put("f", "filtered");
  vrn::g_databases[db_].accept_without_data = 0;
  ASSERT_EQ(VrnSetFilter(db_, 1), 1);
  // The filter is in force for a positioning lookup ...
  const std::string key = "0f";
  const FieldRef k{key.data(), 2};
  EXPECT_EQ(VrnGet(db_, &k, 1), nullptr);
  // ... but the export's exact lookup still delivers the record.
  const std::string path = dir_.File("f.txt");
  EXPECT_EQ(Export("f", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("filtered.\0", 10));
}

TEST_F(RecordExportTest, TemporaryNameIsFreshAndUsableForExport) {
  Put("long", "0123456789");
  Put("short", "ab");
  const std::string open_path = dir_.File("open.txt");
  // Once with no export file open and once while one still is.
  for (bool with_open_file : {false, true}) {
    SCOPED_TRACE(with_open_file);
    if (with_open_file) {
      ASSERT_EQ(Export("long", open_path), 1);
    }
    char* name = nullptr;
    ASSERT_EQ(VrnGetTmpFilename(&name), 1);
    ASSERT_NE(name, nullptr);
    const std::string tmp = name;
    EXPECT_LT(tmp.size(), 140u);
    EXPECT_NE(tmp.find("/qvtemp"), std::string::npos) << tmp;
    EXPECT_EQ(ReadWholeFile(tmp), "");  // created empty
    struct stat st;
    ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    EXPECT_EQ(VrnGetFile(db_, "short", name), 1);
    EXPECT_EQ(ReadWholeFile(tmp), std::string("ab.\0", 4));
    if (with_open_file) {
      // The earlier export file was closed as it was written.
      EXPECT_EQ(ReadWholeFile(open_path), std::string("0123456789.\0", 12));
    }
    unlink(tmp.c_str());
  }
}

TEST_F(RecordExportTest, TemporaryNamesLieInTmpdirAndDiffer) {
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_value = saved != nullptr ? saved : "";
  ASSERT_EQ(setenv("TMPDIR", dir_.path().c_str(), 1), 0);
  char* name = nullptr;
  ASSERT_EQ(VrnGetTmpFilename(&name), 1);
  const std::string first = name;
  ASSERT_EQ(VrnGetTmpFilename(&name), 1);
  const std::string second = name;
  EXPECT_NE(first, second);
  EXPECT_EQ(first.rfind(dir_.path() + "/qvtemp", 0), 0u) << first;
  EXPECT_TRUE(FileExists(first));
  EXPECT_TRUE(FileExists(second));

  // A directory whose names run past 139 characters gives no name.
  std::string deep = dir_.File(std::string(150, 'd'));
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  ASSERT_EQ(setenv("TMPDIR", deep.c_str(), 1), 0);
  name = nullptr;
  EXPECT_EQ(VrnGetTmpFilename(&name), 0);
  EXPECT_NE(name, nullptr);  // still the export file name buffer
  EXPECT_EQ(std::string(name), second);
  EXPECT_EQ(rmdir(deep.c_str()), 0);  // nothing was created in it

  if (saved != nullptr) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(RecordExportTest, NameLengthLimit) {
  const std::string longest(510, 'n');
  Put(longest, "fits");
  const std::string path = dir_.File("limit.txt");
  EXPECT_EQ(Export(longest, path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("fits.\0", 6));

  // One more character would not fit the key buffer: refused, nothing touched.
  std::memcpy(vrn::g_shared.message_buffer, "untouched", 10);
  const std::string other = dir_.File("over.txt");
  EXPECT_EQ(Export(std::string(511, 'n'), other), -1);
  EXPECT_STREQ(vrn::g_shared.message_buffer, "untouched");
  EXPECT_FALSE(FileExists(other));
}

TEST_F(RecordExportTest, ArgumentRefusalsChangeNothing) {
  Put("a", "data");
  const std::string path = dir_.File("args.txt");
  std::memcpy(vrn::g_shared.message_buffer, "untouched", 10);
  vrn::RecordFailure(vrn::kOpenFileError);
  EXPECT_EQ(VrnGetFile(db_, nullptr, path.c_str()), -1);
  EXPECT_EQ(VrnGetFile(db_, "a", nullptr), -1);
  EXPECT_EQ(VrnGetFile(-1, "a", path.c_str()), -1);
  EXPECT_STREQ(vrn::g_shared.message_buffer, "untouched");
  EXPECT_EQ(vrn::LastFailure(), vrn::kOpenFileError);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(RecordExportTest, EmptyPathIsRefusedAndReachesNoFile) {
  Put("long", "0123456789");
  Put("short", "ab");
  struct Case {
    const char* label;
    bool open_between;  // an open empties the export file name, as "" is
    std::string after;  // the file after the next export of "short" to it
  };
  const Case cases[] = {
      {"after an open", true, std::string("ab.\0", 4)},
      // The refusal closed nothing: the same path is rewritten through the
      // open file, so its tail stays.
      {"with the name kept", false, std::string("ab.\0", 4) + "456789" + std::string(".\0", 2)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vrn::ResetRecordExportForTesting();
    const std::string path = dir_.File("old" + std::to_string(n++) + ".txt");
    ASSERT_EQ(Export("long", path), 1);
    if (c.open_between) {
      const int32_t other = VrnOpen(dir_.File("other.db").c_str(), VRNWEX_OPEN_CREATE, 0);
      ASSERT_GE(other, 0);
      EXPECT_EQ(VrnClose(other, VRNWEX_CLOSE_DISCARD), 0);
    }
    std::memcpy(vrn::g_shared.message_buffer, "untouched", 10);
    vrn::RecordFailure(vrn::kOpenFileError);
    EXPECT_EQ(Export("short", ""), -1);
    EXPECT_EQ(Export("absent", ""), -1) << "refused before the lookup";
    EXPECT_STREQ(vrn::g_shared.message_buffer, "untouched");
    EXPECT_EQ(vrn::LastFailure(), vrn::kOpenFileError) << "no message of its own";
    EXPECT_EQ(ReadWholeFile(path), std::string("0123456789.\0", 12));
    ASSERT_EQ(Export("short", path), 1);
    EXPECT_EQ(ReadWholeFile(path), c.after);
  }
}

TEST_F(RecordExportTest, DatabaseNotOpenGivesZeroAndKeepsMessage) {
  Put("a", "data");
  vrn::RecordFailure(vrn::kNotAVrnFile);
  const std::string path = dir_.File("closed.txt");
  EXPECT_EQ(VrnGetFile(15, "a", path.c_str()), 0);
  EXPECT_EQ(VrnGetFile(16, "a", path.c_str()), 0);
  EXPECT_EQ(vrn::LastFailure(), vrn::kNotAVrnFile);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(RecordExportTest, FailedOpenKeepsPathAndRetries) {
  Put("a", "data");
  const std::string sub = dir_.File("later");
  const std::string path = sub + "/out.txt";
  EXPECT_EQ(Export("a", path), -1);
  EXPECT_EQ(vrn::LastFailure(), nullptr);  // the lookup succeeded; no message of its own
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_EQ(Export("a", path), 1);
  EXPECT_EQ(ReadWholeFile(path), std::string("data.\0", 6));
}

TEST_F(RecordExportTest, FailedWriteClosesFileAndNextCallRecreates) {
  Put("long", "0123456789");
  Put("short", "ab");
  struct Case {
    const char* label;
    int64_t failing_write;  // 1: the data, 2: the end mark
    std::string left;
  };
  const Case cases[] = {
      {"data write fails", 1, ""},
      {"end mark write fails", 2, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    vrn::ResetRecordExportForTesting();
    const std::string path = dir_.File(std::string("w") + std::to_string(c.failing_write));
    platform::FaultPlan plan;
    plan.fail_at[platform::kFaultWrite] = c.failing_write;
    platform::ArmFaults(plan);
    EXPECT_EQ(Export("long", path), -1);
    platform::DisarmFaults();
    EXPECT_EQ(vrn::LastFailure(), nullptr);
    EXPECT_EQ(ReadWholeFile(path), c.left);
    // The file was closed and forgotten: the same path is created anew.
    EXPECT_EQ(Export("short", path), 1);
    EXPECT_EQ(ReadWholeFile(path), std::string("ab.\0", 4));
  }
}

}  // namespace
