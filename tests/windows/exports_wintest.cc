// The export tables of VRN32.dll and WEX32.dll as a host sees them: every
// function by its undecorated name and by its fixed ordinal (the same
// address both ways), the empty ordinals of WEX32, and nothing else exported
// (no decorated stdcall names, no run-time library symbols).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/windows/win_support.h"

namespace {

// Checks the export table of each DLL against a fixed list of name and ordinal pairs, from two
// sides. Run-time lookups through wintest::Library show that listed entries resolve and that
// unlisted ordinals and names do not. A walk over the PE export directory in memory then finds
// names that no lookup would think to ask for. Each test runs once per Flavor, loads the DLL anew
// and stops if the module is null.
struct Export {
  int ordinal;
  const char* name;
};

// The first entry has a second use: NoDecoratedOrForeignNames builds its decorated names from it.
// The ordinals run from 2 to 22 without a gap.
const std::vector<Export> kVrnExports = {
    {2, "VrnGet"},        {3, "VrnStore"},       {4, "VrnDelete"},        {5, "VrnNext"},
    {6, "VrnPrev"},       {7, "VrnClose"},       {8, "VrnOpen"},          {9, "VrnFname"},
    {10, "VrnGetFile"},   {11, "VrnMakeFilter"}, {12, "VrnDatumDlgProc"}, {13, "VrnSetFilter"},
    {14, "VrnGetFilter"}, {15, "VrnExit"},       {16, "VrnError"},        {17, "VrnLock"},
    {18, "VrnUnlock"},    {19, "VrnNetMode"},    {20, "VrnPark"},         {21, "VrnGetTmpFilename"},
    {22, "VrnLastError"},  // added after the classic table
};

// Ordinals 10 and 21 are left out here, so OrdinalsOutsideTheTableAreEmpty expects them to be
// null; the others match the numbering of kVrnExports.
const std::vector<Export> kWexExports = {
    {2, "WexGet"},         {3, "WexStore"},         {4, "WexDelete"},     {5, "WexNext"},
    {6, "WexPrev"},        {7, "WexClose"},         {8, "WexOpen"},       {9, "WexFname"},
    {11, "WexMakeFilter"}, {12, "WexDatumDlgProc"}, {13, "WexSetFilter"}, {14, "WexGetFilter"},
    {15, "WexExit"},       {16, "WexError"},        {17, "WexLock"},      {18, "WexUnlock"},
    {19, "WexNetMode"},    {20, "WexPark"},
    {22, "WexLastError"},  // added after the classic table
};

struct Flavor {
  const char* dll;
  const std::vector<Export>* exports;
  const char* other_prefix;  // names of the other library, never exported here
};

class ExportsTest : public ::testing::TestWithParam<Flavor> {};

// The export directory of a loaded module, read from its PE headers.
const IMAGE_EXPORT_DIRECTORY* ExportDirectory(HMODULE module) {
  // The handle of a loaded module is the base address of its image, so the relative addresses in
  // the headers can be added to it directly.
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // A zero address means that the module has no export directory at all.
  if (entry.VirtualAddress == 0) return nullptr;
  return reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
}

TEST_P(ExportsTest, EveryFunctionByNameAndOrdinalAtOneAddress) {
  const Flavor& flavor = GetParam();
  wintest::Library lib(flavor.dll);
  ASSERT_NE(lib.module(), nullptr) << flavor.dll;
  for (const Export& e : *flavor.exports) {
    SCOPED_TRACE(e.name);
    const FARPROC by_name = lib.ByName(e.name);
    // Must come before the comparison: with both lookups null, the equality below would hold for a
    // missing function.
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(lib.ByOrdinal(e.ordinal), by_name) << "ordinal " << e.ordinal;
  }
}

TEST_P(ExportsTest, OrdinalsOutsideTheTableAreEmpty) {
  const Flavor& flavor = GetParam();
  wintest::Library lib(flavor.dll);
  ASSERT_NE(lib.module(), nullptr);
  std::set<int> used;
  for (const Export& e : *flavor.exports) used.insert(e.ordinal);
  // Reaches past both ends of the table: for WEX32 it probes 1, 10, 21 and 23 to 40.
  for (int ordinal = 1; ordinal <= 40; ++ordinal) {
    if (used.count(ordinal) == 0) {
      EXPECT_EQ(lib.ByOrdinal(ordinal), nullptr) << "ordinal " << ordinal;
    }
  }
}

TEST_P(ExportsTest, ExportDirectoryHoldsExactlyTheTable) {
  const Flavor& flavor = GetParam();
  wintest::Library lib(flavor.dll);
  ASSERT_NE(lib.module(), nullptr);
  const IMAGE_EXPORT_DIRECTORY* dir = ExportDirectory(lib.module());
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->Base, 2u);
  const auto* base = reinterpret_cast<const uint8_t*>(lib.module());
  const auto* names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + dir->AddressOfNameOrdinals);
  std::set<std::string> expected;
  for (const Export& e : *flavor.exports) expected.insert(e.name);
  std::set<std::string> found;
  ASSERT_EQ(dir->NumberOfNames, flavor.exports->size());
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) {
    const std::string name = reinterpret_cast<const char*>(base + names[i]);
    found.insert(name);
    // The table holds indexes counted from Base, not ordinals: index 0 with Base 2 is ordinal 2.
    const int ordinal = static_cast<int>(dir->Base + ordinals[i]);
    bool listed = false;
    for (const Export& e : *flavor.exports) listed |= (name == e.name && ordinal == e.ordinal);
    EXPECT_TRUE(listed) << name << " at ordinal " << ordinal;
  }
  // With equal counts, a name that appeared twice in the directory would leave another one out,
  // and only this comparison shows it.
  EXPECT_EQ(found, expected);
}

TEST_P(ExportsTest, NoDecoratedOrForeignNames) {
  const Flavor& flavor = GetParam();
  wintest::Library lib(flavor.dll);
  ASSERT_NE(lib.module(), nullptr);
  // A decorated __stdcall name ends in the byte count of its arguments; Get takes three of four
  // bytes, hence @12.
  const std::vector<std::string> absent = {std::string(flavor.other_prefix) + "Get",
                                           std::string(flavor.other_prefix) + "Open",
                                           std::string((*flavor.exports)[0].name) + "@12",
                                           std::string("_") + (*flavor.exports)[0].name,
                                           "DllMain",
                                           "pthread_mutex_lock",
                                           "OnProcessAttach"};
  for (const std::string& name : absent) {
    EXPECT_EQ(lib.ByName(name.c_str()), nullptr) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Dlls, ExportsTest,
                         ::testing::Values(Flavor{"VRN32.dll", &kVrnExports, "Wex"},
                                           Flavor{"WEX32.dll", &kWexExports, "Vrn"}),
                         [](const ::testing::TestParamInfo<Flavor>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // suffix stops before the dot: VRN32.
                           return std::string(info.param.dll).substr(0, 5);
                         });

}  // namespace
