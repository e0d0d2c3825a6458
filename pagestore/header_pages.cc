// The choice of the current header page (pagestore/header_pages.h): a pure
// function of the two page images, without the library's tables, so that
// programs that read a file on their own link it alone.
#include "pagestore/header_pages.h"

#include <cstring>

#include "pagestore/page.h"
#include "pagestore/shadow.h"

namespace vrn {

HeaderChoice ChooseHeader(const uint8_t* page0, bool page0_whole, const uint8_t* page1,
                          bool page1_whole) {
  if (!page0_whole) return {HeaderVerdict::kShortPage, 0};
  if (!page1_whole) return {HeaderVerdict::kShortPage, 1};
  const int32_t generation0 = PageWord(page0, kStampWord);
  const int32_t generation1 = PageWord(page1, kStampWord);
  const int32_t current = CurrentHeaderPage(generation0, generation1);
  const uint8_t* header = current == 0 ? page0 : page1;
  if (std::memcmp(header, kMagic, 8) != 0) return {HeaderVerdict::kNoMagic, current};
  return {HeaderVerdict::kCurrent, current};
}

}  // namespace vrn
