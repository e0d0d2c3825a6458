// The Windows platform layer on its own: opening by name into the open-file
// record (parse, create, exist, delete, reopen, sharing), positioned
// transfers, parking, text comparison, full path names, plain output files
// and temporary names; and the dialog resource linked into each DLL, checked
// control by control against the template data the libraries carry.
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "filter/dialog_template.h"
#include "platform/platform.h"
#include "tests/windows/win_support.h"

namespace {

using platform::FileHandle;
using platform::kNoFile;
using platform::OpenFileRecord;

// Drives the platform layer directly, without the record functions above it. The file tests create
// their input with Make in a temporary directory and open it by name into an OpenFileRecord, which
// carries the path, the error code and the parked lock from one call to the next. Separate tests
// cover text comparison, path names and output files. The last part loads each DLL as data, lets
// ParseDialog unpack its dialog resource into a ResourceDialog, and compares that with the
// template in the code; the Expected helpers translate the template's values into Windows ones.
class Win32FileTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& content) {
    const std::string path = dir_.File(name);
    OpenFileRecord record{};
    const FileHandle file = platform::OpenFileByName(
        path.c_str(), &record, platform::kOpenCreate | platform::kShareDenyWrite);
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_GE(file, 0);
    EXPECT_EQ(platform::WriteAt(file, 0, content.data(), static_cast<int32_t>(content.size())),
              static_cast<int32_t>(content.size()));
    // Closed before the path is returned, so the sharing rules of this handle cannot disturb the
    // opens that a test makes next.
    EXPECT_EQ(platform::CloseFile(file), 0);
    return path;
  }

  testing_support::TempDir dir_;
};

TEST_F(Win32FileTest, ParseFillsTheRecordWithTheFullPathAndOpensNothing) {
  OpenFileRecord record{};
  const std::string path = dir_.File("later.db");
  // 0 means success here and is not a handle, so there is nothing to close.
  EXPECT_EQ(platform::OpenFileByName(path.c_str(), &record, platform::kOpenParse), 0);
  char full[MAX_PATH];
  GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  EXPECT_STREQ(record.path_name, full);
  // The record reports the size of the Win32 OFSTRUCT as its own.
  EXPECT_EQ(record.record_size, sizeof(OFSTRUCT));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32FileTest, CreateEmptiesExistExistsDeleteDeletes) {
  const std::string path = Make("cycle.db", "old content");
  OpenFileRecord record{};
  // Like kOpenDelete below, this answers 1 for success and leaves no handle to close.
  EXPECT_EQ(platform::OpenFileByName(path.c_str(), &record, platform::kOpenExist), 1);
  const FileHandle file = platform::OpenFileByName(
      path.c_str(), &record, platform::kOpenCreate | platform::kShareDenyWrite);
  ASSERT_GE(file, 0);
  char byte;
  // 0 bytes read is the answer at the end of the file, not an error; errors give -1. The old
  // content is therefore gone.
  EXPECT_EQ(platform::ReadAt(file, 0, &byte, 1), 0) << "created anew: empty";
  EXPECT_EQ(platform::WriteAt(file, 0, "x", 1), 1) << "a created file is writable";
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(platform::OpenFileByName(path.c_str(), &record, platform::kOpenDelete), 1);
  EXPECT_EQ(platform::OpenFileByName(path.c_str(), &record, platform::kOpenExist), kNoFile);
  // The reason for a failed open is left in the record, beside the kNoFile result.
  EXPECT_NE(record.error_code, 0);
}

TEST_F(Win32FileTest, PositionedTransfersAndTheirRefusals) {
  const std::string path = Make("pages.db", std::string(100, 'a'));
  OpenFileRecord record{};
  const FileHandle file = platform::OpenFileByName(path.c_str(), &record, platform::kOpenReadWrite);
  ASSERT_GE(file, 0);
  // The file is 100 bytes long, so this write leaves a gap from 100 to 3071 and makes the file
  // 3076 bytes long.
  EXPECT_EQ(platform::WriteAt(file, 3072, "page", 4), 4);
  char buffer[8] = {};
  // Eight bytes are asked for and four exist. The zeros already in the buffer end the string for
  // the comparison below.
  EXPECT_EQ(platform::ReadAt(file, 3072, buffer, 8), 4) << "short at the end";
  EXPECT_STREQ(buffer, "page");
  // Offsets 98 and 99 are the last two bytes of the original content; the gap begins right after
  // them.
  EXPECT_EQ(platform::ReadAt(file, 98, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "aa");
  EXPECT_EQ(platform::ReadAt(file, 100, buffer, 2), 2) << "the gap reads as zeros";
  EXPECT_EQ(std::string(buffer, 2), std::string(2, '\0'));
  // Negative offsets and the kNoFile handle are turned down with -1, which stays distinct from a
  // count of 0.
  EXPECT_EQ(platform::ReadAt(file, -1, buffer, 1), -1);
  EXPECT_EQ(platform::WriteAt(file, -1, buffer, 1), -1);
  EXPECT_EQ(platform::ReadAt(kNoFile, 0, buffer, 1), -1);
  EXPECT_EQ(platform::SyncFile(file), 0);
  EXPECT_EQ(platform::CloseFile(file), 0);
  EXPECT_EQ(platform::SyncFile(kNoFile), -1);
}

TEST_F(Win32FileTest, SharingFollowsTheStyle) {
  const std::string path = Make("shared.db", "data");
  struct Case {
    uint32_t first, second;
    bool second_opens;
  };
  using namespace platform;
  // Both sides must agree. In the second row the reader gets in because the first open denies only
  // writing and the reader itself tolerates a writer. In the last row a mere reader keeps a writer
  // out, since it opened with kShareDenyWrite.
  const Case cases[] = {
      {kOpenReadWrite | kShareDenyWrite, kOpenReadWrite | kShareDenyWrite, false},
      {kOpenReadWrite | kShareDenyWrite, kOpenRead | kShareDenyNone, true},
      {kOpenReadWrite | kShareExclusive, kOpenRead | kShareDenyNone, false},
      {kOpenRead | kShareDenyNone, kOpenRead | kShareDenyNone, true},
      {kOpenRead | kShareDenyWrite, kOpenReadWrite | kShareDenyNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    // Each open fills a record of its own, so the second cannot overwrite what belongs to the
    // first.
    OpenFileRecord a{}, b{};
    const FileHandle first = OpenFileByName(path.c_str(), &a, c.first);
    ASSERT_GE(first, 0);
    const FileHandle second = OpenFileByName(path.c_str(), &b, c.second);
    EXPECT_EQ(second >= 0, c.second_opens);
    // Both handles are closed in each round; one left open would decide the result of the next
    // case.
    if (second >= 0) CloseFile(second);
    CloseFile(first);
  }
}

TEST_F(Win32FileTest, AParkedUpdateHandleKeepsTheFileAndComesBackOnReopen) {
  const std::string path = Make("parked.db", "data");
  using namespace platform;
  OpenFileRecord record{};
  FileHandle file = OpenFileByName(path.c_str(), &record, kOpenReadWrite | kShareDenyWrite);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ParkHandle(file, &record), 0);
  // A nonzero parked_lock in the record is the sign that the file is still held, although its
  // handle has been given up.
  EXPECT_NE(record.parked_lock, 0);
  OpenFileRecord other{};
  EXPECT_EQ(OpenFileByName(path.c_str(), &other, kOpenReadWrite | kShareDenyWrite), kNoFile);
  // No name is passed: the path comes from the record, so this must be the same record that
  // ParkHandle filled.
  file = OpenFileByName(nullptr, &record, kOpenReopen | kOpenReadWrite);
  ASSERT_GE(file, 0);
  // The reopen ends the parked hold, so closing the new handle is enough to free the file for
  // others.
  EXPECT_EQ(record.parked_lock, 0);
  EXPECT_EQ(WriteAt(file, 0, "DATA", 4), 4);
  EXPECT_EQ(CloseFile(file), 0);
  const FileHandle again = OpenFileByName(path.c_str(), &other, kOpenReadWrite | kShareDenyWrite);
  EXPECT_GE(again, 0) << "closed after the reopen: free";
  CloseFile(again);

  // A read-only handle keeps nothing: once parked, the file is free.
  file = OpenFileByName(path.c_str(), &record, kOpenRead | kShareDenyWrite);
  ASSERT_GE(file, 0);
  ASSERT_EQ(ParkHandle(file, &record), 0);
  // With no lock kept, the writer below can open the file. While the reader's handle was open, its
  // kShareDenyWrite would have refused that writer.
  EXPECT_EQ(record.parked_lock, 0);
  const FileHandle writer = OpenFileByName(path.c_str(), &other, kOpenReadWrite | kShareDenyWrite);
  EXPECT_GE(writer, 0);
  CloseFile(writer);
}

TEST(Win32TextTest, CompareTextIsExactAndCaseSensitive) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Rows that differ only by a control character, a hyphen or an umlaut must still be unequal.
  // Null is unlike the empty string, yet equal to another null. The literal "a\x01" is split
  // because the b would otherwise count as a hex digit of the escape.
  const Case cases[] = {
      {"Anna", "Anna", 0},
      {"Anna", "anna", 1},
      {"anna", "Anna", -1},
      {"", "", 0},
      {nullptr, "", -1},
      {"", nullptr, 1},
      {nullptr, nullptr, 0},
      {"a\x01"
       "b",
       "ab", 1},
      {"ab", "a-b", 1},
      {"M\xFCller", "Muller", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    const int32_t result = platform::CompareText(c.a, c.b);
    // A sign of 0 asks for equality. Any other value asks for a nonzero result, and the call with
    // swapped arguments must be negative exactly when this one is positive.
    if (c.sign == 0) {
      EXPECT_EQ(result, 0);
    } else {
      EXPECT_NE(result, 0);
      EXPECT_EQ(-platform::CompareText(c.b, c.a) > 0, result > 0) << "antisymmetric";
    }
  }
}

TEST(Win32TextTest, FullPathNameFoldsRelativeNames) {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  char out[MAX_PATH];
  // The path is folded as text: neither a nor b is created here, and "a\.." cancels out to leave
  // b\c.db.
  ASSERT_EQ(platform::FullPathName("a\\..\\b\\.\\c.db", out, sizeof out), 0);
  // A drive's root directory already ends in a backslash, as in C:\, while other directories do
  // not; the separator is added only where it is missing.
  EXPECT_EQ(std::string(out),
            std::string(cwd) + (cwd[std::strlen(cwd) - 1] == '\\' ? "" : "\\") + "b\\c.db");
  // Three bytes cannot hold even the drive part with its terminator, and the answer is -1 rather
  // than a shortened path.
  EXPECT_EQ(platform::FullPathName("x.db", out, 3), -1) << "does not fit";
  EXPECT_EQ(platform::FullPathName("", out, sizeof out), -1);
  EXPECT_EQ(platform::FullPathName(nullptr, out, sizeof out), -1);
}

TEST(Win32OutputFileTest, TemporaryNamesOpenAlwaysAndTextMode) {
  testing_support::TempDir dir;
  char name[MAX_PATH];
  // The number 0 asks for a name that is not in use and creates the file, which reserves the name.
  // The result is the number chosen, so 0 is free to mean failure.
  const uint32_t number =
      platform::GetTempFileNameA(dir.path().c_str(), "qvtemp", 0, name, sizeof name);
  ASSERT_NE(number, 0u);
  std::string content;
  EXPECT_TRUE(wintest::ReadWholeFile(name, &content)) << "created";
  EXPECT_EQ(std::string(name).rfind(dir.path(), 0), 0u);
  char given[MAX_PATH];
  // Only the low 16 bits of a given number count: 0x1ABCD becomes 0xABCD.
  EXPECT_EQ(platform::GetTempFileNameA(dir.path().c_str(), "qvt", 0x1ABCD, given, sizeof given),
            0xABCDu);
  EXPECT_FALSE(wintest::ReadWholeFile(given, &content)) << "a given number creates nothing";
  char small[8];
  // The directory path alone is longer than eight bytes, so the call fails.
  EXPECT_EQ(platform::GetTempFileNameA(dir.path().c_str(), "qvt", 0, small, sizeof small), 0u);

  const FileHandle file = platform::OpenAlways(name);
  ASSERT_GE(file, 0);
  int64_t end = 0;
  // The result counts the four characters passed in, while end is the position in the file. Each
  // of the two line feeds gains a carriage return, so 4 characters end at 6.
  EXPECT_EQ(platform::WriteText(file, 0, "a\nb\n", 4, &end), 4);
  EXPECT_EQ(end, 6);
  ASSERT_TRUE(wintest::ReadWholeFile(name, &content)) << "readable while open";
  EXPECT_EQ(content, "a\r\nb\r\n");
  platform::CloseFile(file);
  const FileHandle reopened = platform::OpenAlways(name);
  ASSERT_GE(reopened, 0);
  platform::CloseFile(reopened);
  ASSERT_TRUE(wintest::ReadWholeFile(name, &content));
  EXPECT_EQ(content, "a\r\nb\r\n") << "OpenAlways keeps the content";

  ASSERT_TRUE(SetFileAttributesA(name, FILE_ATTRIBUTE_READONLY));
  // Clearing the attribute also matters for the clean-up, as Windows refuses to delete a read-only
  // file.
  EXPECT_EQ(platform::MakeFileWritable(name), 0);
  EXPECT_EQ(GetFileAttributesA(name) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(platform::MakeFileWritable(dir.File("missing").c_str()), -1);
  EXPECT_EQ(platform::MakeFileWritable(dir.path().c_str()), -1) << "a directory";
}

// --- The dialog resource ------------------------------------------------------

// Reads one DLGTEMPLATE (no extended form) as the dialog manager does.
struct ResourceControl {
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id;
  std::wstring window_class;  // by name; the atoms 0x80-0x82 read as their names
  std::wstring text;
};
struct ResourceDialog {
  uint32_t style;
  int16_t x, y, cx, cy;
  // Only one word is read for each, which fits a template where both are absent and stored as 0.
  // The test checks both for 0; a name or an ordinal here would shift everything that follows.
  uint16_t menu, window_class;
  std::wstring caption;
  std::vector<ResourceControl> controls;
};

// Returns the position just past the terminating zero, where the next field of the packed template
// starts. An empty text still takes up one word.
const uint16_t* ReadText(const uint16_t* p, std::wstring* out) {
  out->clear();
  while (*p != 0) out->push_back(static_cast<wchar_t>(*p++));
  return p + 1;
}

bool ParseDialog(const uint8_t* bytes, ResourceDialog* out) {
  const auto* t = reinterpret_cast<const DLGTEMPLATE*>(bytes);
  // An extended template has 0xFFFF as its second word; in the classic form that word is the upper
  // half of the style.
  if (reinterpret_cast<const uint16_t*>(bytes)[1] == 0xFFFF) return false;  // extended form
  out->style = t->style;
  out->x = t->x;
  out->y = t->y;
  out->cx = t->cx;
  out->cy = t->cy;
  // DLGTEMPLATE is packed to 18 bytes, so the variable part starts right behind it, on a word
  // boundary.
  const auto* p = reinterpret_cast<const uint16_t*>(t + 1);
  out->menu = *p++;
  out->window_class = *p++;
  p = ReadText(p, &out->caption);
  // With this style a point size and a font name would follow the caption, and the loop below
  // would take them for the first control.
  if ((t->style & DS_SETFONT) != 0) return false;  // the system font: no font entry
  for (int i = 0; i < t->cdit; ++i) {
    // Each control starts on a four-byte boundary, while the texts before it end on any word.
    // Adding 3 and clearing the low two bits rounds up: 26 becomes 28, and 28 stays 28.
    p = reinterpret_cast<const uint16_t*>((reinterpret_cast<uintptr_t>(p) + 3) & ~uintptr_t{3});
    const auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
    ResourceControl c;
    c.style = item->style;
    c.x = item->x;
    c.y = item->y;
    c.cx = item->cx;
    c.cy = item->cy;
    c.id = item->id;
    p = reinterpret_cast<const uint16_t*>(item + 1);
    // 0xFFFF announces a predefined class given by number in the next word; anything else is the
    // first character of a class name.
    if (*p == 0xFFFF) {
      const uint16_t atom = p[1];
      c.window_class = atom == 0x80 ? L"BUTTON" : atom == 0x81 ? L"EDIT" : L"STATIC";
      if (atom < 0x80 || atom > 0x82) return false;
      p += 2;
    } else {
      p = ReadText(p, &c.window_class);
      // Class names ignore case in Windows, so they are raised to capitals to match the names used
      // for the atoms.
      for (wchar_t& ch : c.window_class) ch = static_cast<wchar_t>(towupper(ch));
    }
    if (*p == 0xFFFF) return false;  // texts are strings
    p = ReadText(p, &c.text);
    // The word after the text counts the bytes of creation data, which are skipped unread; with 0
    // the position stays right behind the word.
    const uint16_t extra = *p++;
    p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p) + extra);
    out->controls.push_back(c);
  }
  return true;
}

std::wstring FromWindows1252(const char* text) {
  wchar_t wide[256];
  // A length of -1 converts up to and including the terminator, so n counts one character too many
  // for the string: "OK" gives 3 and keeps 2. A failed call gives 0 and an empty string.
  const int n = MultiByteToWideChar(1252, 0, text, -1, wide, 256);
  return std::wstring(wide, n > 0 ? n - 1 : 0);
}

// The full style the template data stands for, as the resource must hold it.
uint32_t ExpectedStyle(const platform::ControlTemplate& c) {
  uint32_t kind = 0;
  // SS_LEFT, ES_LEFT and BS_PUSHBUTTON are all 0, so only the default button and the check box add
  // bits of their own. The other kinds are told apart by their window class.
  switch (c.kind) {
    case platform::ControlKind::kStaticText:
      kind = SS_LEFT;
      break;
    case platform::ControlKind::kEdit:
      kind = ES_LEFT;
      break;
    case platform::ControlKind::kPushButton:
      kind = BS_PUSHBUTTON;
      break;
    case platform::ControlKind::kDefaultPushButton:
      kind = BS_DEFPUSHBUTTON;
      break;
    case platform::ControlKind::kAutoCheckBox:
      kind = BS_AUTOCHECKBOX;
      break;
  }
  return WS_CHILD | WS_VISIBLE | kind | c.style;
}

std::wstring ExpectedClass(platform::ControlKind kind) {
  switch (kind) {
    case platform::ControlKind::kStaticText:
      return L"STATIC";
    case platform::ControlKind::kEdit:
      return L"EDIT";
    // Push buttons, default buttons and check boxes are all one window class; ExpectedStyle holds
    // the difference between them.
    default:
      return L"BUTTON";
  }
}

class DialogResourceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DialogResourceTest, MatchesTheTemplateControlByControl) {
  const std::string path = wintest::ProgramDirectory() + GetParam();
  // Loaded as data, the DLL is mapped without running its start-up code, which is enough for
  // reading resources.
  const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << path;
  const HRSRC found =
      FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */,
                      MAKEINTRESOURCEA(vrn::kFilterDialogResource), vrn::kFilterDialogLanguage);
  ASSERT_NE(found, nullptr) << "dialog 100 in German";
  // The pointer leads into the mapped module, so it is valid only until FreeLibrary; ParseDialog
  // copies what the checks need.
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(bytes, nullptr);
  ResourceDialog dialog;
  ASSERT_TRUE(ParseDialog(bytes, &dialog));

  const platform::DialogTemplate& t = vrn::kFilterDialogTemplate;
  EXPECT_EQ(dialog.style, t.style);
  // The literal is checked besides the template, so changing the template and the resource
  // together does not go unnoticed.
  EXPECT_EQ(dialog.style, 0x80C80082u);
  EXPECT_EQ(dialog.x, t.x);
  EXPECT_EQ(dialog.y, t.y);
  EXPECT_EQ(dialog.cx, t.width);
  EXPECT_EQ(dialog.cy, t.height);
  EXPECT_EQ(dialog.menu, 0);
  EXPECT_EQ(dialog.window_class, 0);
  EXPECT_EQ(dialog.caption, L"");
  // An ASSERT, because the loop uses one index for both lists and would read past the end of the
  // shorter one.
  ASSERT_EQ(static_cast<int>(dialog.controls.size()), t.control_count);
  for (int i = 0; i < t.control_count; ++i) {
    const platform::ControlTemplate& want = t.controls[i];
    const ResourceControl& got = dialog.controls[i];
    SCOPED_TRACE("control " + std::to_string(i + 1) + " id " + std::to_string(want.id));
    // The resource stores 16 bits of the id, so the template's value is cut to the same width: -1
    // would be compared as 0xFFFF.
    EXPECT_EQ(got.id, static_cast<uint16_t>(want.id));
    EXPECT_EQ(got.window_class, ExpectedClass(want.kind));
    EXPECT_EQ(got.style, ExpectedStyle(want)) << std::hex << got.style;
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.cx, want.width);
    EXPECT_EQ(got.cy, want.height);
    // The template keeps its texts as Windows-1252 bytes and the resource as UTF-16, so they are
    // converted before the comparison.
    EXPECT_EQ(got.text, FromWindows1252(want.text));
  }
  FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Dlls, DialogResourceTest, ::testing::Values("VRN32.dll", "WEX32.dll"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 5);
                         });

}  // namespace
