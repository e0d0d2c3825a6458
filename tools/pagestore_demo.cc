// A short tour of the page store: creates a database file, commits a few
// update cycles (new pages, copy-on-write, a freed page) and prints what the
// header pages say after each commit. Usage: pagestore_demo [FILE]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/failure_text.h"
#include "pagestore/shadow.h"

namespace {

// The cause of the last failure the page store named.
vrn::Failure failure = vrn::Failure::kNone;

int Fail(const char* step) {
  const char* why = vrn::TextOf(failure);
  std::fprintf(stderr, "pagestore_demo: %s failed%s%s\n", step, why ? ": " : "", why ? why : "");
  return 1;
}

// Reads the header pages back through a read-only open and prints them.
int Describe(const char* path, int cycle) {
  const int32_t slot = vrn::OpenFileSlot(path, vrn::kOpenModeReadOnly, failure);
  if (slot < 0) return Fail("reopen");
  int32_t current = -1;
  int32_t generations[2] = {0, 0};
  vrn::PageBuffer* headers[2] = {vrn::ReadPage(slot, 0, failure), vrn::ReadPage(slot, 1, failure)};
  for (int i = 0; i < 2; ++i) generations[i] = headers[i] ? vrn::StampOf(headers[i]) : 0;
  current = (generations[0] > generations[1] && generations[1] != 0) ? 0 : 1;
  const vrn::PageBuffer* h = headers[current];
  if (h == nullptr) return Fail("header read");
  std::printf(
      "after commit %d: header page %d current, generation %d, root page %d, %d pages"
      " in use, free list %s page %d with %d words\n",
      cycle, current, generations[current], vrn::PageWord(h->image, vrn::kHeaderRoot),
      vrn::PageWord(h->image, vrn::kHeaderNextUnused),
      vrn::PageWord(h->image, vrn::kHeaderFreeTop) > 1 ? "from" : "in header",
      vrn::PageWord(h->image, vrn::kHeaderFreeTop), vrn::PageWord(h->image, vrn::kHeaderFreeCount));
  vrn::CloseFileSlot(slot, 0, failure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1
                         ? argv[1]
                         : std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/pagestore_demo.db";
  vrn::PageBuffer* root = nullptr;
  int32_t slot = vrn::ShadowOpen(path.c_str(), vrn::kOpenModeCreate, &root, failure);
  if (slot < 0) return Fail("create");
  std::printf("created %s as database %d\n", vrn::FileNameOf(slot), slot);

  // Cycle 1: three new pages, their numbers kept in the root page.
  for (int i = 0; i < 3; ++i) {
    vrn::PageBuffer* page = vrn::AllocateNewPage(slot, failure);
    if (page == nullptr) return Fail("allocate");
    std::snprintf(reinterpret_cast<char*>(page->image), 64, "page %d of cycle 1", i);
    const int32_t number = vrn::WriteAndRelease(page, failure);
    if (number < 0) return Fail("write");
    vrn::SetPageWord(root->image, i, number);
  }
  if (vrn::ShadowClose(slot, vrn::kCloseCommit, root, failure) == nullptr) return Fail("commit");
  if (Describe(path.c_str(), 1) != 0) return 1;

  // Cycle 2: change the first page (it moves to a fresh number) and free the
  // last (pending until the commit, free afterwards).
  slot = vrn::ShadowOpen(path.c_str(), 0x22, &root, failure);
  if (slot < 0) return Fail("open");
  vrn::PageBuffer* first = vrn::ReadPage(slot, vrn::PageWord(root->image, 0), failure);
  vrn::PageBuffer* last = vrn::ReadPage(slot, vrn::PageWord(root->image, 2), failure);
  if (first == nullptr || last == nullptr) return Fail("read");
  const int32_t before = vrn::PageNumberOf(first);
  if (vrn::MakeWritable(first, failure) == nullptr || vrn::MakeWritable(root, failure) == nullptr) {
    return Fail("copy-on-write");
  }
  std::snprintf(reinterpret_cast<char*>(first->image), 64, "page 0 of cycle 2");
  std::printf("copy-on-write moved page %d to page %d\n", before, vrn::PageNumberOf(first));
  vrn::SetPageWord(root->image, 0, vrn::WriteAndRelease(first, failure));
  if (vrn::FreePage(last, failure) < 0) return Fail("free");
  vrn::SetPageWord(root->image, 2, 0);
  if (vrn::ShadowClose(slot, vrn::kCloseCommit, root, failure) == nullptr) return Fail("commit");
  if (Describe(path.c_str(), 2) != 0) return 1;

  // Cycle 3: a commit without changes carries the free list to the other header.
  slot = vrn::ShadowOpen(path.c_str(), 0x22, &root, failure);
  if (slot < 0 || vrn::ShadowClose(slot, vrn::kCloseCommit, root, failure) == nullptr) {
    return Fail("empty commit");
  }
  return Describe(path.c_str(), 3);
}
