// Reading database files the way a separate tool would: straight from the bytes
// on disk, without the library. Tests use it to check what a commit left behind
// (header choice, list contents) and that every page is accounted for.
#ifndef TESTS_SUPPORT_PAGE_FILE_H_
#define TESTS_SUPPORT_PAGE_FILE_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr int32_t kTestPageSize = 3072;

struct PageFile {
  std::string bytes;

  static PageFile Load(const std::string& path);
  int32_t page_count() const { return static_cast<int32_t>(bytes.size() / kTestPageSize); }
  // Word `index` of page `page`; 0 for a page past the end.
  int32_t Word(int32_t page, int32_t index) const;
  std::string Page(int32_t page) const;
  bool HasMagic(int32_t page) const;
  int32_t Generation(int32_t page) const { return Word(page, 767); }
  // The current header page (0 or 1) as the library chooses it; -1 when the
  // file has none (a header page short, or the chosen one without the magic).
  int32_t CurrentHeader() const;
};

// The free list of the current header: its entries and the list pages that
// hold it (header pages excluded). `error` is set when the chain is malformed.
struct FreeListContents {
  std::vector<int32_t> entries;
  std::vector<int32_t> list_pages;
  std::string error;
};
FreeListContents ReadFreeList(const PageFile& file);

// Checks that pages 2 .. next unused - 1 are each exactly once in `live`, among
// the free entries, or among the free-list pages. Returns "" or what is wrong.
std::string AuditPageAccounting(const PageFile& file, const std::set<int32_t>& live);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PAGE_FILE_H_
