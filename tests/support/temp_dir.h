// A fresh directory for one test, removed with everything in it when the test
// ends: under $TMPDIR (else /tmp) on POSIX, under the system's temporary
// directory on Windows. Also whole-file helpers for inspecting database files.
#ifndef TESTS_SUPPORT_TEMP_DIR_H_
#define TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();  // throws std::runtime_error when no directory can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path(), the platform's separator and name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for inspecting database files.
bool FileExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TEMP_DIR_H_
