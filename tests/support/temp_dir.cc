// Per-test temporary directories and whole-file helpers, for the POSIX and the
// Windows test programs alike; only making and removing the directory differ.
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#else
#include <cstdlib>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

#ifdef _WIN32

namespace {

// Read-only files are made writable first: DeleteFile refuses them.
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA entry;
  const HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = entry.cFileName;
      // Every directory lists itself and its parent, and recursing into either would never end or
      // would delete outside the tree. In a do loop, continue still evaluates the condition, so
      // the search moves on.
      if (name == "." || name == "..") continue;
      const std::string path = dir + "\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTree(path);
      } else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(find, &entry));
    // The search handle is closed before the directory is removed, because an open handle keeps
    // the directory in use. RemoveDirectory also takes only an empty directory, so it has to
    // follow the loop.
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}

}  // namespace

TempDir::TempDir() {
  char base[MAX_PATH];
  const DWORD length = GetTempPathA(sizeof base, base);
  // GetTempPath gives 0 on failure and the size it needs when the buffer is too small, so both
  // results mean that base holds no usable path.
  if (length == 0 || length >= sizeof base) throw std::runtime_error("no temporary directory");
  static unsigned counter = 0;
  for (;;) {
    char name[MAX_PATH];
    // The process id keeps programs running side by side apart, and the counter keeps the
    // directories of one process apart. The path from GetTempPath already ends in a backslash, so
    // none is added.
    std::snprintf(name, sizeof name, "%svrntest-%lu-%u", base, GetCurrentProcessId(), ++counter);
    if (CreateDirectoryA(name, nullptr)) {
      path_ = name;
      return;
    }
    // Only a name already taken, perhaps left by an earlier process with the same id, is worth
    // another try with the next number. Any other error could repeat forever.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("CreateDirectory failed");
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string TempDir::File(const std::string& name) const { return path_ + "\\" + name; }

#else

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vrntest-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and afterwards
  // pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload taking an error code reports failures there instead of throwing, which in a
  // destructor would end the program.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

#endif

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened reads as an empty string, so callers that must tell the two apart
  // need FileExists.
  out << in.rdbuf();
  return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_support
