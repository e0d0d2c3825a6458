// Which of the two header pages (pages 0 and 1) is the current one. The
// commit rewrites the older header under its old stamp and then, as its last
// write, the stamp alone, so the choice rests on
// the two generation stamps alone: page 1, unless page 0's generation is
// greater (signed) and page 1's is not 0. A file has no current header when
// either header page cannot be read whole, or when the page the generations
// choose lacks the magic; the other page's contents never matter.
//
// The page store's open, the consistency walk and the tests' file readers all
// choose through this one function, so they never disagree about a file.
#ifndef PAGESTORE_HEADER_PAGES_H_
#define PAGESTORE_HEADER_PAGES_H_

#include <cstdint>

namespace vrn {

enum class HeaderVerdict : uint8_t {
  kCurrent,    // `page` is the current header
  kShortPage,  // `page` could not be read whole (page 0 when neither could)
  kNoMagic,    // `page` is the header the generations choose; it lacks the magic
};

struct HeaderChoice {
  HeaderVerdict verdict;
  int32_t page;  // 0 or 1, as the verdict says
  bool found() const { return verdict == HeaderVerdict::kCurrent; }
};

// The page (0 or 1) whose generation makes it the current header.
inline int32_t CurrentHeaderPage(int32_t generation0, int32_t generation1) {
  return generation0 > generation1 && generation1 != 0 ? 0 : 1;
}

// Chooses between the images of pages 0 and 1 (each kPageSize bytes). An
// image whose `*_whole` is false is not looked at and may be null.
HeaderChoice ChooseHeader(const uint8_t* page0, bool page0_whole, const uint8_t* page1,
                          bool page1_whole);

}  // namespace vrn

#endif  // PAGESTORE_HEADER_PAGES_H_
