// The directory database used by the page-store tests.
#include "tests/support/directory_db.h"

#include "pagestore/page.h"
#include "tests/support/failure_cause.h"
#include "tests/support/page_file.h"

namespace testing_support {

using vrn::PageBuffer;

// Both multipliers are odd, so different tags give different seeds, and the images of two tags
// differ in every word filled. The loop stops short of the stamp word and leaves it as it was.
void FillPattern(uint8_t* image, uint32_t tag) {
  const uint32_t seed = tag * 2654435761u + 12345u;
  for (int32_t i = 0; i < vrn::kStampWord; ++i) {
    vrn::StoreLe32(image + 4 * i, seed ^ (static_cast<uint32_t>(i) * 0x9E3779B1u));
  }
}

bool DirectoryDb::Open(const std::string& path, int32_t mode) {
  root = nullptr;
  slot = vrn::ShadowOpen(path.c_str(), mode, &root, why);
  if (slot < 0) return false;
  if (mode == vrn::kOpenModeCreate) vrn::SetPageWord(root->image, 0, 0);
  return true;
}

int32_t DirectoryDb::count() const { return vrn::PageWord(root->image, 0); }
int32_t DirectoryDb::entry(int32_t index) const { return vrn::PageWord(root->image, 1 + index); }

bool DirectoryDb::AddPage(uint32_t tag) {
  // The highest index, 759, lands in word 760, still below the stamp. A full directory returns
  // false without setting a cause.
  if (count() >= kMaxDirectoryEntries) return false;
  PageBuffer* page = vrn::AllocateNewPage(slot, why);
  if (page == nullptr) return false;
  FillPattern(page->image, tag);
  const int32_t number = vrn::WriteAndRelease(page, why);
  if (number < 0 || vrn::MakeWritable(root, why) == nullptr) return false;
  // The slot is filled before the count rises: with two entries, the number goes to word 3 and
  // word 0 becomes 3.
  const int32_t n = count();
  vrn::SetPageWord(root->image, 1 + n, number);
  vrn::SetPageWord(root->image, 0, n + 1);
  return true;
}

bool DirectoryDb::ModifyPage(int32_t index, uint32_t tag) {
  PageBuffer* page = vrn::ReadPage(slot, entry(index), why);
  if (page == nullptr) return false;
  if (vrn::MakeWritable(page, why) == nullptr) return false;
  FillPattern(page->image, tag);
  // Copy-on-write can give the changed page another number, so the root entry must take the one
  // returned here.
  const int32_t number = vrn::WriteAndRelease(page, why);
  if (number < 0 || vrn::MakeWritable(root, why) == nullptr) return false;
  vrn::SetPageWord(root->image, 1 + index, number);
  return true;
}

bool DirectoryDb::FreeDataPage(int32_t index) {
  PageBuffer* page = vrn::ReadPage(slot, entry(index), why);
  if (page == nullptr) return false;
  if (vrn::FreePage(page, why) < 0 || vrn::MakeWritable(root, why) == nullptr) return false;
  // The last entry fills the gap, so list order is not kept: freeing index 1 of four moves entry 3
  // to index 1 and leaves a count of 3. Freeing the last entry only lowers the count.
  const int32_t last = count() - 1;
  vrn::SetPageWord(root->image, 1 + index, entry(last));
  vrn::SetPageWord(root->image, 0, last);
  return true;
}

bool DirectoryDb::Close(int32_t close_mode) {
  const bool ok = vrn::ShadowClose(slot, close_mode, root, why) != nullptr;
  // Both are cleared even when the close failed, so the object needs a new Open before any other
  // call.
  slot = -1;
  root = nullptr;
  return ok;
}

DirectorySnapshot SnapshotDirectoryFile(const std::string& path) {
  DirectorySnapshot snapshot;
  const PageFile file = PageFile::Load(path);
  if (file.page_count() < 2) return snapshot;
  const int32_t header = file.CurrentHeader();
  if (!file.HasMagic(header)) return snapshot;
  const int32_t root = file.Word(header, 3);
  snapshot.root_image = file.Page(root);
  if (snapshot.root_image.empty()) return snapshot;
  snapshot.live_pages.insert(root);
  const int32_t count = file.Word(root, 0);
  // The count is read from the file's bytes, so the cap bounds the loop whatever that word holds.
  for (int32_t i = 0; i < count && i < kMaxDirectoryEntries; ++i) {
    const int32_t page = file.Word(root, 1 + i);
    snapshot.data_images.push_back(file.Page(page));
    snapshot.live_pages.insert(page);
  }
  snapshot.valid = true;
  return snapshot;
}

}  // namespace testing_support
