// The Windows version of the shared tests' temporary directories and
// whole-file helpers (tests/support/temp_dir.h): a fresh directory under the
// system's temporary directory per test, removed with its files afterwards.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testing_support {

// Gives each test its own directory, named from the process ID and a counter the whole process
// shares, and deletes the tree when the object goes. File only joins text, so a file exists once
// something such as WriteWholeFile has written it. Both whole-file helpers use binary mode, so
// line endings pass unchanged.
TempDir::TempDir() {
  char base[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof base, base);
  // A buffer that is too small makes the call return the size it needs, hence the second test.
  if (length == 0 || length >= sizeof base) throw std::runtime_error("no temporary directory");
  static unsigned counter = 0;
  for (;;) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%svrntest-%lu-%u", base, GetCurrentProcessId(), ++counter);
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    // A directory left under the same name moves the loop on, from vrntest-1234-1 to
    // vrntest-1234-2; other errors would repeat without end.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectory failed");
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "\\" + name; }

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
