// A minimal page-store client for tests: the root page lists data pages (word 0
// the count, words 1.. the page numbers) and every data page is filled with a
// pattern derived from a tag. It uses the page store exactly as the index does
// (copy-on-write before every change, new pages written at once, the root left
// to the commit), so tests can drive whole update cycles and then read the file
// back without the library.
#ifndef TESTS_SUPPORT_DIRECTORY_DB_H_
#define TESTS_SUPPORT_DIRECTORY_DB_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pagestore/shadow.h"

namespace testing_support {

inline constexpr int32_t kMaxDirectoryEntries = 760;

struct DirectoryDb {
  int32_t slot = -1;
  vrn::PageBuffer* root = nullptr;

  // Opens (mode 0x1020 creates) a database; false on failure.
  bool Open(const std::string& path, int32_t mode);
  // Each returns false when the page store failed.
  bool AddPage(uint32_t tag);
  bool ModifyPage(int32_t index, uint32_t tag);
  bool FreeDataPage(int32_t index);
  int32_t count() const;
  int32_t entry(int32_t index) const;
  // ShadowClose with the mode; true when it succeeded.
  bool Close(int32_t close_mode);
};

// Fills the 3068 bytes before the stamp with a pattern of tag.
void FillPattern(uint8_t* image, uint32_t tag);

// What a committed directory database holds, read from the file's bytes: the
// root page image and the images of the listed data pages, in list order.
struct DirectorySnapshot {
  bool valid = false;  // a current header with magic and a readable root
  std::string root_image;
  std::vector<std::string> data_images;
  std::set<int32_t> live_pages;  // root and data page numbers

  bool operator==(const DirectorySnapshot& other) const {
    return valid == other.valid && root_image == other.root_image &&
           data_images == other.data_images;
  }
};
DirectorySnapshot SnapshotDirectoryFile(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_DIRECTORY_DB_H_
