// The DLLs driven the way a Windows host drives them: functions imported by
// ordinal, __stdcall, 32-bit structures. Covers the record operations and
// the file services under them (OpenFile sharing, parking, full path names,
// temporary names, the text-mode export), and the collating library's
// attributed records read through the RecordView's fixed byte offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/windows/win_support.h"

namespace {

using testing_support::DataOfView;
using testing_support::KeyOfView;
using testing_support::Ref;

// The layout hosts are compiled against.
static_assert(sizeof(void*) == 4);
// A four-byte pointer, the length at 4 and padding up to 8. The second FieldRef of a RecordView
// therefore starts at 8 and has its length at 12, which the raw reads in
// AttributedRecordsReachTheHostAtTheFixedOffsets rely on.
static_assert(offsetof(FieldRef, length) == 4 && sizeof(FieldRef) == 8);
static_assert(offsetof(RecordView, data) == 8 && offsetof(RecordView, match_state) == 16);
static_assert(offsetof(RecordView, first_match_length) == 18);
static_assert(offsetof(RecordView, second_match_length) == 20);
// The 16-bit length at 20 ends at 22; two bytes of padding bring the pointer to a multiple of
// four.
static_assert(offsetof(RecordView, record_author) == 24);
static_assert(offsetof(RecordView, record_date) == 28);
static_assert(offsetof(RecordView, reserved) == 32 && sizeof(RecordView) == 36);

// The zero padding makes text order equal number order: k0002 sorts before k0010, while k2 would
// sort after k10. This holds up to 9999.
std::string KeyNumber(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%04d", i);
  return text;
}
// The length and the letter both follow from the number, so a record returned for the wrong key
// shows up in its data. 10 gives ten times 'k'; 0 and 300 give empty data, which makes empty
// fields part of the test.
std::string DataNumber(int i) { return std::string(static_cast<size_t>(i % 300), 'a' + i % 26); }

// The order of the members matters. api_ is built from lib_ and so must follow it, and dir_ comes
// first so that it is destroyed last, after the library object that worked on its files.
class VrnHostTest : public ::testing::Test {
 protected:
  VrnHostTest() : lib_("VRN32.dll"), api_(lib_) {}
  // The check stands here because ASSERT macros cannot be used in a constructor; a fatal failure
  // in SetUp also keeps the test body from running.
  void SetUp() override { ASSERT_NE(lib_.module(), nullptr); }

  testing_support::TempDir dir_;
  wintest::Library lib_;
  wintest::VrnApi api_;
};

TEST_F(VrnHostTest, StoresFindsWalksAndKeepsRecordsAcrossACommit) {
  const std::string path = dir_.File("records.db");
  int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  constexpr int kRecords = 400;  // enough for several levels of pages
  // Only even numbers are stored, 200 records from k0000 to k0398. Each odd number is then a key
  // known to be missing between two neighbours, as the lookups with 11 need.
  for (int i = 0; i < kRecords; i += 2) {
    const std::string key = KeyNumber(i), data = DataNumber(i);
    const FieldRef k = Ref(key), d = Ref(data);
    // 1 is the success value of store, whereas del and close answer 0.
    ASSERT_EQ(api_.store(db, &k, &d, nullptr, 0), 1) << key;
  }
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_COMMIT), 0);

  db = api_.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0);
  ASSERT_GE(db, 0);
  struct Lookup {
    int key;
    int32_t mode;
    int found;  // -1: none
  };
  // GET_NEXT and GET_PREV step past the key even when it exists: 12 leads to 14, and 10 to 8. The
  // EQUAL_OR modes fall back to a neighbour only when the key is missing. The last two rows run
  // off either end of the file, where the answer is null and not a wrap to the other end.
  const Lookup lookups[] = {
      {10, VRNWEX_GET_EXACT, 10},         {11, VRNWEX_GET_EXACT, -1},
      {11, VRNWEX_GET_EQUAL_OR_NEXT, 12}, {12, VRNWEX_GET_NEXT, 14},
      {11, VRNWEX_GET_EQUAL_OR_PREV, 10}, {10, VRNWEX_GET_PREV, 8},
      {0, VRNWEX_GET_PREV, -1},           {kRecords - 2, VRNWEX_GET_NEXT, -1},
  };
  for (const Lookup& l : lookups) {
    const std::string key = KeyNumber(l.key);
    const FieldRef k = Ref(key);
    const RecordView* view = api_.get(db, &k, l.mode);
    SCOPED_TRACE(key + " mode " + std::to_string(l.mode));
    if (l.found < 0) {
      EXPECT_EQ(view, nullptr);
    } else {
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(KeyOfView(view), KeyNumber(l.found));
      EXPECT_EQ(DataOfView(view), DataNumber(l.found));
    }
  }
  const std::string gone = KeyNumber(100);
  const FieldRef g = Ref(gone);
  ASSERT_EQ(api_.del(db, &g), 0);
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_COMMIT), 0);

  // Read-only: every record but the deleted one, forward and backward.
  db = api_.open(path.c_str(), VRNWEX_OPEN_READ, 0);
  ASSERT_GE(db, 0);
  std::vector<std::string> forward, backward;
  // An empty key with EQUAL_OR_NEXT lands on the first record, which makes it the start of a full
  // forward walk.
  const FieldRef empty = {"", 0};
  for (const RecordView* v = api_.get(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT); v != nullptr;
       v = api_.next(db, nullptr)) {
    forward.push_back(KeyOfView(v));
  }
  // "l" sorts after every key that begins with "k", so GET_PREV from it lands on the last record,
  // k0398, without that key being named.
  const std::string high = "l";
  const FieldRef h = Ref(high);
  for (const RecordView* v = api_.get(db, &h, VRNWEX_GET_PREV); v != nullptr;
       v = api_.prev(db, nullptr)) {
    backward.push_back(KeyOfView(v));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kRecords; i += 2) {
    if (i != 100) expected.push_back(KeyNumber(i));
  }
  EXPECT_EQ(forward, expected);
  // The backward walk is turned round before it is compared, so both walks must give the same 199
  // keys and both must skip k0100.
  EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), expected);
  EXPECT_EQ(api_.close(db, VRNWEX_CLOSE_COMMIT), 0);
}

TEST_F(VrnHostTest, FileNamesComeFromTheOpenFileRecord) {
  const std::string path = dir_.File("Named.db");
  const int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  char full[MAX_PATH];
  ASSERT_GT(GetFullPathNameA(path.c_str(), sizeof full, full, nullptr), 0u);
  // Selector 0 gives the full path and 1 only the last part of it, with the upper and lower case
  // that open was given.
  EXPECT_STREQ(api_.fname(db, 0), full);
  EXPECT_STREQ(api_.fname(db, 1), "Named.db");
  // The same file by a relative name is recognised as already open.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  // The relative names below resolve only from inside the directory. The old one is restored
  // before the test ends because Windows does not remove a directory that is a process's current
  // one; the checks in between are EXPECTs, so a failure there cannot skip the restore.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
  // The mode decides: a second open for update is refused, while one for reading returns the
  // handle already in use.
  EXPECT_EQ(api_.open("Named.db", VRNWEX_OPEN_UPDATE, 0), -1);
  EXPECT_EQ(api_.open(".\\Named.db", VRNWEX_OPEN_READ, 0), db);
  SetCurrentDirectoryA(cwd);
  // A single close is enough to remove the file, although open has returned this handle twice.
  EXPECT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(VrnHostTest, DiscardingACreatedFileDeletesIt) {
  const std::string path = dir_.File("discarded.db");
  const int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  // Shows that the file exists before the close, so its absence afterwards is the work of the
  // discard.
  EXPECT_NE(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api_.close(db, VRNWEX_CLOSE_DISCARD), 0);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(VrnHostTest, MissingAndForeignFilesAreRefused) {
  EXPECT_EQ(api_.open(dir_.File("missing.db").c_str(), VRNWEX_OPEN_UPDATE, 0), -1);
  EXPECT_EQ(api_.open(dir_.File("missing.db").c_str(), VRNWEX_OPEN_READ, 0), -1);
  const std::string text = dir_.File("text.db");
  FILE* f = std::fopen(text.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // 9216 bytes of 'x', so the refusal cannot be put down to a missing or an empty file.
  const std::string junk(3072 * 3, 'x');
  std::fwrite(junk.data(), 1, junk.size(), f);
  std::fclose(f);
  EXPECT_EQ(api_.open(text.c_str(), VRNWEX_OPEN_UPDATE, 0), -1);
}

// The two DLLs are two independent openers of one file, as two programs are.
TEST_F(VrnHostTest, AFileOpenForUpdateIsHeldAgainstOtherUpdatersAlsoWhileParked) {
  wintest::Library wex_lib("WEX32.dll");
  ASSERT_NE(wex_lib.module(), nullptr);
  wintest::WexApi wex(wex_lib);
  const std::string path = dir_.File("shared.db");
  int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  const std::string key = "key", data = "data";
  const FieldRef k = Ref(key), d = Ref(data);
  ASSERT_EQ(api_.store(db, &k, &d, nullptr, 0), 1);
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_COMMIT), 0);

  db = api_.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0);
  ASSERT_GE(db, 0);
  // The other library asks for update while this one holds the file, and must fail even though
  // both run in one process.
  EXPECT_EQ(wex.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0, 0), -1);
  const int32_t reader = wex.open(path.c_str(), VRNWEX_OPEN_READ, 0, 0);
  EXPECT_GE(reader, 0) << "readers may share a file open for update";
  if (reader >= 0) {
    // The reader has to be gone before the parking below, so that the next refusal is due to the
    // parked handle alone.
    EXPECT_EQ(wex.close(reader, VRNWEX_CLOSE_COMMIT), 0);
  }

  ASSERT_EQ(api_.park(db), 0);
  EXPECT_EQ(wex.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0, 0), -1) << "parked, still held";
  // No call is needed to undo the parking: get works on the same handle and still finds the
  // committed record.
  const RecordView* view = api_.get(db, &k, VRNWEX_GET_EXACT);  // reopens on demand
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(DataOfView(view), data);
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_COMMIT), 0);

  // db now holds a handle of the other library, so it must go back to wex.close and not to
  // api_.close.
  db = wex.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0, 0);
  EXPECT_GE(db, 0) << "free again once closed";
  if (db >= 0) {
    EXPECT_EQ(wex.close(db, VRNWEX_CLOSE_COMMIT), 0);
  }
}

TEST_F(VrnHostTest, ExportWritesTheDataInTextModeIntoATemporaryFile) {
  const std::string path = dir_.File("export.db");
  const int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  // The record is stored under "0letter", but get_file is asked for "letter": the name given there
  // leaves out the leading 0. The data has bare line feeds so that the conversion can be seen in
  // the output.
  const std::string key = "0letter", data = "line one\nline two\n";
  const FieldRef k = Ref(key), d = Ref(data);
  ASSERT_EQ(api_.store(db, &k, &d, nullptr, 0), 1);

  char* name = nullptr;
  ASSERT_EQ(api_.get_tmp_filename(&name), 1);
  ASSERT_NE(name, nullptr);
  // Copied at once, because the comparison with the second name needs the first text itself, and
  // nothing here promises that the library's buffer keeps it past the next call.
  const std::string temp = name;
  char temp_dir[MAX_PATH];
  GetTempPathA(sizeof temp_dir, temp_dir);
  // rfind with position 0 can match only at the start, so this checks that the name lies in the
  // temporary directory.
  EXPECT_EQ(temp.rfind(temp_dir, 0), 0u) << temp;
  EXPECT_NE(temp.find("qvt"), std::string::npos) << temp;
  std::string content;
  ASSERT_TRUE(wintest::ReadWholeFile(temp, &content)) << "the name's file is created";
  EXPECT_EQ(content, "");

  EXPECT_EQ(api_.get_file(db, "letter", temp.c_str()), 1);
  ASSERT_TRUE(wintest::ReadWholeFile(temp, &content));
  // The length is given because a plain literal would end at the zero byte. Each line is 8 letters
  // plus CR and LF, 10 bytes; two lines make 20, and the final dot and zero byte make 22.
  EXPECT_EQ(content, std::string("line one\r\nline two\r\n.\0", 22));
  // 0 tells that no such record exists; a successful export answers 1.
  EXPECT_EQ(api_.get_file(db, "nothing", temp.c_str()), 0);

  // A new temporary name closes the export file; both files can then go.
  char* second = nullptr;
  ASSERT_EQ(api_.get_tmp_filename(&second), 1);
  EXPECT_NE(temp, second);
  EXPECT_TRUE(DeleteFileA(second));
  EXPECT_TRUE(DeleteFileA(temp.c_str()));
  EXPECT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
}

// Built like VrnHostTest, with the same dependence on member order. The open of this library takes
// a fourth argument, which is 0 in all of these tests.
class WexHostTest : public ::testing::Test {
 protected:
  WexHostTest() : lib_("WEX32.dll"), api_(lib_) {}
  void SetUp() override { ASSERT_NE(lib_.module(), nullptr); }

  testing_support::TempDir dir_;
  wintest::Library lib_;
  wintest::WexApi api_;
};

TEST_F(WexHostTest, KeysFollowTheDictionaryOrderOfWindows1252Letters) {
  const int32_t db = api_.open(dir_.File("words.db").c_str(), VRNWEX_OPEN_CREATE, 0, 0);
  ASSERT_GE(db, 0);
  // Stored out of order; umlauts sort with their base letters, case ignored.
  const std::vector<std::string> stored = {"Zebra",
                                           "\xFC"
                                           "ber",
                                           "ober",
                                           "\xE4ther",
                                           "Baum",
                                           "Apfel",
                                           "\xD6l"};
  for (const std::string& word : stored) {
    // The word serves as key and as data, so the walk can compare the original spelling from the
    // data, whatever form the key has.
    const FieldRef k = Ref(word), d = Ref(word);
    ASSERT_EQ(api_.store(db, &k, &d, nullptr, 0), 1) << word;
  }
  // Plain byte order would give Apfel, Baum, Zebra, ober and only then the three words that begin
  // with an umlaut. The literal for \xFC is split from "ber" because b and e are hex digits and
  // would be read as part of the escape; the t and l after the other umlauts are not.
  const std::vector<std::string> expected = {"Apfel",
                                             "\xE4ther",
                                             "Baum",
                                             "ober",
                                             "\xD6l",
                                             "\xFC"
                                             "ber",
                                             "Zebra"};
  std::vector<std::string> walked;
  const FieldRef empty = {"", 0};
  for (const RecordView* v = api_.get(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT); v != nullptr;
       v = api_.next(db, nullptr)) {
    walked.push_back(DataOfView(v));
  }
  EXPECT_EQ(walked, expected);
  // \xC4 is the capital of \xE4, so an exact lookup has to fold the case of umlauts as well as
  // that of plain letters.
  const std::string upper = "\xC4THER";
  const FieldRef u = Ref(upper);
  const RecordView* view = api_.get(db, &u, VRNWEX_GET_EXACT);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(DataOfView(view), "\xE4ther");
  EXPECT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
}

TEST_F(WexHostTest, AttributedRecordsReachTheHostAtTheFixedOffsets) {
  const int32_t db = api_.open(dir_.File("authors.db").c_str(), VRNWEX_OPEN_CREATE, 0, 0);
  ASSERT_GE(db, 0);
  const std::string key = "M\xFCller", data = "Brief";
  const FieldRef k = Ref(key), d = Ref(data);
  constexpr int32_t kDate = 800000000;  // 1995-05-08
  ASSERT_EQ(api_.store(db, &k, &d, "Anna", kDate), 1);

  const std::string search = "M\xDCLLER";  // case folds; the umlaut must match
  const FieldRef s = Ref(search);
  const RecordView* view = api_.get(db, &s, VRNWEX_GET_EXACT);
  ASSERT_NE(view, nullptr);
  // Read as a host compiled elsewhere would: raw bytes at the fixed offsets.
  const auto* raw = reinterpret_cast<const uint8_t*>(view);
  // The type of the target sets how many bytes are read: an int16_t takes two, a pointer four.
  // memcpy avoids reading the structure through a pointer of another type.
  const auto at = [raw](size_t offset, auto* out) { std::memcpy(out, raw + offset, sizeof *out); };
  const char* data_bytes = nullptr;
  int16_t data_length = 0;
  const char* author = nullptr;
  // Starts at -1 so that the zero expected below must have come from the record.
  int32_t date = 0, reserved = -1;
  int16_t first_match = 0, second_match = 0;
  at(8, &data_bytes);
  at(12, &data_length);
  at(18, &first_match);
  at(20, &second_match);
  at(24, &author);
  at(28, &date);
  at(32, &reserved);
  // The data is bounded by its length and not by a terminator, while the author is compared as a
  // zero-terminated string.
  EXPECT_EQ(std::string(data_bytes, data_length), data);
  ASSERT_NE(author, nullptr);
  EXPECT_STREQ(author, "Anna");
  EXPECT_EQ(date, kDate);
  EXPECT_EQ(reserved, 0);
  // Only the sign is checked, so this test does not fix how the match lengths are counted.
  EXPECT_GT(first_match, 0);
  EXPECT_GT(second_match, 0);
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
}

// LastError (ordinal 22) gives the text of each failure, the text Error would
// show, and returns at once: no box is shown (one would hold the test up).
struct LastErrorCase {
  const char* name;
  std::function<bool()> fail;  // true when the call failed as it must
  const char* text;
};

// A template because the two libraries have different API types; only last_error is used from
// either. The text is read straight after the failing call, since later calls replace it, as the
// return to "No error" in the callers shows.
template <typename Api>
void ExpectLastErrorTexts(const Api& api, const std::vector<LastErrorCase>& cases) {
  for (const LastErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.fail());
    EXPECT_STREQ(api.last_error(), c.text);
    EXPECT_STREQ(api.last_error(), c.text);  // reading it clears nothing
  }
}

TEST_F(VrnHostTest, LastErrorGivesTheTextOfEachFailureWithoutABox) {
  const std::string path = dir_.File("last.db"), missing = dir_.File("missing.db");
  const int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0);
  ASSERT_GE(db, 0);
  const FieldRef key = Ref("k");
  // Refused for its length and not for its key: the same key with one byte of data is stored
  // further down.
  const std::string long_data(3063, 'd');
  const FieldRef data = Ref(long_data);
  const auto& a = api_;
  // These cases need an empty file that is still open. The lookup and the delete fail only because
  // "k" is not stored yet, and the second open only because db holds the file; the store and the
  // close must therefore come after them.
  ExpectLastErrorTexts(
      api_, {{"exact lookup", [&] { return a.get(db, &key, VRNWEX_GET_EXACT) == nullptr; },
              "Record not found"},
             {"mode 3", [&] { return a.get(db, &key, 3) == nullptr; },
              "Invalid key or data field length or mode"},
             {"long data", [&] { return a.store(db, &key, &data, nullptr, 0) == -1; },
              "Invalid key or data field length or mode"},
             {"delete", [&] { return a.del(db, &key) == -1; }, "Record not found"},
             {"missing file", [&] { return a.open(missing.c_str(), VRNWEX_OPEN_UPDATE, 0) == -1; },
              "Not a Vrn file"},
             {"second open", [&] { return a.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0) == -1; },
              "Open file error"}});
  ASSERT_EQ(api_.store(db, &key, &key, nullptr, 0), 1);
  // A successful lookup replaces the text left by the failed open, so last_error describes the
  // latest call and not the latest failure.
  ASSERT_NE(api_.get(db, &key, VRNWEX_GET_EXACT), nullptr);
  EXPECT_STREQ(api_.last_error(), "No error");
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
}

TEST_F(WexHostTest, LastErrorGivesTheTextOfEachFailureWithoutABox) {
  const std::string path = dir_.File("last.db"), missing = dir_.File("missing.db");
  const int32_t db = api_.open(path.c_str(), VRNWEX_OPEN_CREATE, 0, 0);
  ASSERT_GE(db, 0);
  const FieldRef key = Ref("k");
  // One byte less than in the VrnHostTest case; here the record also carries an author and a date,
  // and must be refused.
  const std::string long_data(3062, 'd');
  const FieldRef data = Ref(long_data);
  const auto& a = api_;
  // The order has the same reasons as in VrnHostTest. The expected texts are the same too, down to
  // "Not a Vrn file" for a missing file.
  ExpectLastErrorTexts(
      api_, {{"exact lookup", [&] { return a.get(db, &key, VRNWEX_GET_EXACT) == nullptr; },
              "Record not found"},
             {"mode 3", [&] { return a.get(db, &key, 3) == nullptr; },
              "Invalid key or data field length or mode"},
             {"attributed data too long", [&] { return a.store(db, &key, &data, "Meier", 1) == -1; },
              "Invalid key or data field length or mode"},
             {"delete", [&] { return a.del(db, &key) == -1; }, "Record not found"},
             {"missing file",
              [&] { return a.open(missing.c_str(), VRNWEX_OPEN_UPDATE, 0, 0) == -1; },
              "Not a Vrn file"},
             {"second open", [&] { return a.open(path.c_str(), VRNWEX_OPEN_UPDATE, 0, 0) == -1; },
              "Open file error"}});
  ASSERT_EQ(api_.store(db, &key, &key, nullptr, 0), 1);
  ASSERT_NE(api_.get(db, &key, VRNWEX_GET_EXACT), nullptr);
  EXPECT_STREQ(api_.last_error(), "No error");
  ASSERT_EQ(api_.close(db, VRNWEX_CLOSE_DELETE), 0);
}

}  // namespace
