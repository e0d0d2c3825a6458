// Raw readers of database files for tests.
#include "tests/support/page_file.h"

#include <cstring>
#include <map>

#include "pagestore/header_pages.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// Loads a whole database file into memory and decodes it by hand as 3072-byte pages of
// little-endian words. The free-list walk starts from the header page that the library's own
// chooser picks, and the audit then sets that list and the caller's live pages against the
// header's next-unused mark. Reads outside the file give zero or an empty string, so a truncated
// file reaches the checks as data.
PageFile PageFile::Load(const std::string& path) { return PageFile{ReadWholeFile(path)}; }

int32_t PageFile::Word(int32_t page, int32_t index) const {
  const size_t offset = static_cast<size_t>(page) * kTestPageSize + 4 * static_cast<size_t>(index);
  // The page test comes first because a negative page has already wrapped in the unsigned offset.
  // The index is not held to one page: index 768 of page 2 reads word 0 of page 3.
  if (page < 0 || offset + 4 > bytes.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

std::string PageFile::Page(int32_t page) const {
  const size_t offset = static_cast<size_t>(page) * kTestPageSize;
  if (page < 0 || offset + kTestPageSize > bytes.size()) return std::string();
  return bytes.substr(offset, kTestPageSize);
}

bool PageFile::HasMagic(int32_t page) const {
  const size_t offset = static_cast<size_t>(page) * kTestPageSize;
  return offset + 8 <= bytes.size() && std::memcmp(bytes.data() + offset, "DbMagic1", 8) == 0;
}

int32_t PageFile::CurrentHeader() const {
  const std::string page0 = Page(0);
  const std::string page1 = Page(1);
  // An empty copy means the page is not wholly in the file, so the flags tell the chooser which of
  // the two pointers has a full page behind it.
  const vrn::HeaderChoice choice =
      vrn::ChooseHeader(reinterpret_cast<const uint8_t*>(page0.data()), !page0.empty(),
                        reinterpret_cast<const uint8_t*>(page1.data()), !page1.empty());
  return choice.found() ? choice.page : -1;
}

FreeListContents ReadFreeList(const PageFile& file) {
  FreeListContents out;
  const int32_t header = file.CurrentHeader();
  if (header < 0) {
    out.error = "no current header";
    return out;
  }
  const int32_t next_unused = file.Word(header, 2);
  int32_t page = file.Word(header, 4);
  int32_t count = file.Word(header, 5);
  // A start page of 0 or 1 means the list's top lies in the current header itself, whichever of
  // the two that is.
  if (page == 0 || page == 1) page = header;
  int32_t guard = 0;
  while (true) {
    // Each pass reads one page, so a chain that takes more passes than there are pages below the
    // mark, plus a small margin, must be looping.
    if (++guard > next_unused + 2) {
      out.error = "free list chain does not end";
      return out;
    }
    if (page > 1) out.list_pages.push_back(page);
    if (count < 1 || count > 767) {
      out.error = "free count " + std::to_string(count) + " in page " + std::to_string(page);
      return out;
    }
    // Entries are read from the top down. With a count of 3, words 2 and 1 are entries and word 0
    // is the link; with a count of 1 there is only the link.
    int32_t index = count - 1;
    int32_t link = -1;
    for (; index >= 0; --index) {
      const int32_t word = file.Word(page, index);
      if (index == 0) {  // the link, even when it names header page 0
        link = word;
        break;
      }
      if (word == 0) break;
      out.entries.push_back(word);
    }
    if (link < 0) return out;  // reached the bottom marker
    page = link;
    // A page reached through a link is taken as full: words 766 down to 1 are entries, and word
    // 767, the generation, is left out.
    count = 767;
  }
}

std::string AuditPageAccounting(const PageFile& file, const std::set<int32_t>& live) {
  const FreeListContents list = ReadFreeList(file);
  if (!list.error.empty()) return list.error;
  const int32_t next_unused = file.Word(file.CurrentHeader(), 2);
  std::map<int32_t, std::string> owner;
  auto claim = [&](int32_t page, const char* what) -> std::string {
    if (page < 2 || page >= next_unused) {
      return std::string(what) + " page " + std::to_string(page) + " outside 2.." +
             std::to_string(next_unused - 1);
    }
    // The first claim stays in the map, so a second one can name both uses; a page listed twice as
    // free gives "free and free".
    auto [it, inserted] = owner.emplace(page, what);
    if (!inserted) return "page " + std::to_string(page) + " is " + it->second + " and " + what;
    return std::string();
  };
  for (int32_t p : live) {
    if (std::string e = claim(p, "live"); !e.empty()) return e;
  }
  for (int32_t p : list.entries) {
    if (std::string e = claim(p, "free"); !e.empty()) return e;
  }
  for (int32_t p : list.list_pages) {
    if (std::string e = claim(p, "free-list"); !e.empty()) return e;
  }
  // Claims catch overlaps and this pass catches leaks: with next unused 6, live pages 2 and 3 and
  // free page 4, page 5 is reported.
  for (int32_t p = 2; p < next_unused; ++p) {
    if (!owner.count(p)) return "page " + std::to_string(p) + " is not accounted for";
  }
  return std::string();
}

}  // namespace testing_support
