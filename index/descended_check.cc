// Check-once for descended pages. Checked builds check every hit again and
// abort when a page the memo holds sound is not.
#include "index/descended_check.h"

#include <cstdlib>

namespace vrn {

int32_t CheckDescendedPage(PageBuffer* page, int32_t page_number, Failure& failure) {
  PageMemo* memo = MemoOf(page);
  const int32_t rules = SoundRulesOf(page_number);
  const bool in_file = IsLentFromFile(page);
  if (memo->sound == rules ||
      (in_file && PageMarkedSound(SlotOf(page), PageNumberOf(page)) == rules)) {
#if defined(VRN_CHECK_SEARCH)
    if (CheckPage(page->image, page_number, failure) != 0) std::abort();
#endif
    memo->sound = static_cast<uint8_t>(rules);
    return 0;
  }
  if (CheckPage(page->image, page_number, failure) != 0) return -1;
  memo->sound = static_cast<uint8_t>(rules);
  if (in_file) MarkPageSound(SlotOf(page), PageNumberOf(page), rules);
  return 0;
}

}  // namespace vrn
