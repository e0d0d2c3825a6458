// Every dynamic symbol a library defines carries that library's prefix (Vrn
// or Wex). Hosts bind by name, so an internal name that leaked into the export
// table could bind to the other library's copy or to a host's own symbol. The
// table is read with nm from the built file. The names are exactly those the
// module-definition file exports on Windows, so that both builds offer a host
// the same functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct DynamicSymbol {
  char type;
  std::string name;  // without a @VERSION or @@VERSION suffix
};

// Runs `nm -D --defined-only` on `path`. Returns false with `error` set when nm
// cannot be run, fails, or prints a line that is not a symbol.
bool ReadDefinedDynamicSymbols(const std::string& path, std::vector<DynamicSymbol>* symbols,
                               std::string* error) {
  const std::string command = std::string("'") + NM_PROGRAM + "' -D --defined-only '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *error = "cannot run: " + command;
    return false;
  }
  std::string output;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (status != 0) {
    *error = "failed (status " + std::to_string(status) + "): " + command;
    return false;
  }

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> tokens;
    std::string token;
    while (fields >> token) tokens.push_back(token);
    if (tokens.empty()) continue;
    // "ADDRESS TYPE NAME", or "TYPE NAME" for a symbol nm shows without value.
    if (tokens.size() < 2 || tokens.size() > 3 || tokens[tokens.size() - 2].size() != 1) {
      *error = "unexpected nm line: " + line;
      return false;
    }
    std::string name = tokens.back();
    name = name.substr(0, name.find('@'));
    symbols->push_back({tokens[tokens.size() - 2][0], name});
  }
  return true;
}

struct LibraryCase {
  const char* name;
  const char* path;
  const char* prefix;
  const char* version_node;  // shown by nm as an absolute symbol
  const char* def_file;      // the Windows exports of the same library
};

// The undecorated names a module-definition file exports ("  Name = Name@N @ordinal").
std::set<std::string> NamesOfDefFile(const std::string& path) {
  std::set<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // An export row starts with blanks; comments, LIBRARY and EXPORTS do not.
    if (line.empty() || (line[0] != ' ' && line[0] != '\t')) continue;
    std::istringstream words(line);
    std::string name, equals, decorated, ordinal, rest;
    if (!(words >> name >> equals >> decorated >> ordinal) || (words >> rest)) continue;
    if (equals != "=" || decorated.rfind(name + "@", 0) != 0 || ordinal.size() < 2 ||
        ordinal[0] != '@') {
      continue;
    }
    names.insert(name);
  }
  return names;
}

// The case name stands for the case in test names and failure messages.
void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.name; }

class ExportTableTest : public testing::TestWithParam<LibraryCase> {};

TEST_P(ExportTableTest, EveryDefinedSymbolHasTheLibraryPrefix) {
  const LibraryCase& library = GetParam();
  std::vector<DynamicSymbol> symbols;
  std::string error;
  ASSERT_TRUE(ReadDefinedDynamicSymbols(library.path, &symbols, &error)) << error;

  const std::string prefix = library.prefix;
  bool has_set_filter = false;
  bool has_get_filter = false;
  for (const DynamicSymbol& symbol : symbols) {
    if (symbol.type == 'A' && symbol.name == library.version_node) continue;
    EXPECT_EQ(symbol.name.compare(0, prefix.size(), prefix), 0)
        << library.path << " exports " << symbol.name << " (type " << symbol.type << ")";
    has_set_filter = has_set_filter || symbol.name == prefix + "SetFilter";
    has_get_filter = has_get_filter || symbol.name == prefix + "GetFilter";
  }
  // Guards against an empty listing passing the loop above.
  EXPECT_TRUE(has_set_filter) << library.path << " does not export " << prefix << "SetFilter";
  EXPECT_TRUE(has_get_filter) << library.path << " does not export " << prefix << "GetFilter";
}

TEST_P(ExportTableTest, DefinedFunctionsAreExactlyTheWindowsExports) {
  const LibraryCase& library = GetParam();
  std::vector<DynamicSymbol> symbols;
  std::string error;
  ASSERT_TRUE(ReadDefinedDynamicSymbols(library.path, &symbols, &error)) << error;
  const std::set<std::string> expected = NamesOfDefFile(library.def_file);
  ASSERT_GE(expected.size(), 18u) << library.def_file << " read as " << expected.size() << " names";
  EXPECT_EQ(expected.count(std::string(library.prefix) + "LastError"), 1u) << library.def_file;
  std::set<std::string> found;
  for (const DynamicSymbol& symbol : symbols) {
    if (symbol.type == 'A' && symbol.name == library.version_node) continue;
    found.insert(symbol.name);
  }
  EXPECT_EQ(found, expected) << library.path << " against " << library.def_file;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ExportTableTest,
    testing::Values(LibraryCase{"VRN32", VRN32_PATH, "Vrn", "VRN32", VRN32_DEF_FILE},
                    LibraryCase{"WEX32", WEX32_PATH, "Wex", "WEX32", WEX32_DEF_FILE}));

}  // namespace
