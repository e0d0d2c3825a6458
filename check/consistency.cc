// The consistency walk over a committed database file, done with its own file
// handle and buffers so that it can judge a file without trusting the library
// state that wrote it. Every field read from the file is range-checked before
// it is used as an offset, a length or a page number: a damaged file yields a
// problem text, never a read outside a buffer or an endless walk.
//
// Order of the checks: the current header, then the tree depth first in key
// order (each page's run and entry forms before its children), then the free
// list, then the accounting of pages 2 .. next unused - 1. Each page number is
// claimed once, as a tree page, a free entry or a free-list page; a second
// claim is the fault, so cycles in the tree and in the list end there.
//
// The file is read through the C library (unbuffered, 64-bit offsets), not the
// platform layer: no fault plan or file table of the library touches the walk.
#include "check/consistency.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "index/node_page.h"
#include "pagestore/header_pages.h"
#include "pagestore/page.h"
#include "pagestore/shadow.h"

namespace vrn {

namespace {

enum class Owner : uint8_t { kTree, kFreeEntry, kListPage };

// A key for a problem text: its first bytes in hex.
std::string KeyText(const uint8_t* bytes, int32_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "key";
  const int32_t shown = length < 16 ? length : 16;
  for (int32_t i = 0; i < shown; ++i) {
    text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  if (shown < length) text += " ...";
  if (length == 0) text += " (empty)";
  return text;
}

const char* OwnerName(Owner owner) {
  switch (owner) {
    case Owner::kTree:
      return "a tree page";
    case Owner::kFreeEntry:
      return "a free entry";
    case Owner::kListPage:
      return "a free-list page";
  }
  return "?";
}

// A key met in the walk: where its bytes are and which page stores them.
struct KeyRef {
  const uint8_t* bytes;
  int16_t length;
  int32_t page;
};

class Walker {
 public:
  Walker(RecordVisitor visitor, void* context, KeyOrder order, ConsistencyReport* report)
      : visitor_(visitor),
        context_(context),
        order_(order),
        report_(report),
        levels_(kMaxTreeDepth) {}
  ~Walker() {
    if (file_ != nullptr) std::fclose(file_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  bool Run(const char* path);

 private:
  bool Fail(int32_t page, const std::string& what) {
    report_->ok = false;
    report_->problem_page = page;
    report_->problem = "page " + std::to_string(page) + ": " + what;
    return false;
  }

  // Reads page n whole into `out`; false when the file does not hold it.
  bool ReadWholePage(int32_t n, std::vector<uint8_t>& out) {
    out.resize(kPageSize);
    const int64_t offset = static_cast<int64_t>(n) * kPageSize;
#if defined(_WIN32)
    if (_fseeki64(file_, offset, SEEK_SET) != 0) return false;
#else
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
#endif
    return std::fread(out.data(), 1, kPageSize, file_) == static_cast<size_t>(kPageSize);
  }

  bool InRange(int32_t n) const { return n >= 2 && n < next_unused_; }
  std::string RangeText() const { return "2.." + std::to_string(next_unused_ - 1); }

  // Records n as `owner`. A second claim of the same kind of page is reported
  // against `holder`, the page whose child pointer or link leads to n; a page
  // claimed twice in different ways (or a free entry listed twice) against n.
  bool Claim(int32_t n, Owner owner, int32_t holder);

  bool ReadHeaders();
  bool WalkPage(int32_t n, bool leaf, int32_t depth, bool leftmost, const KeyRef* carried,
                int32_t holder);
  bool CheckRun(int32_t n, const uint8_t* page, bool leaf, std::vector<int32_t>& offsets);
  bool CheckFirstEntries(int32_t n, const uint8_t* page, bool leaf, bool leftmost,
                         const KeyRef* carried, const std::vector<int32_t>& offsets);
  bool VisitRecord(const KeyRef& key, const uint8_t* data, int16_t data_length);
  bool WalkFreeList();
  bool CheckAccounting();

  RecordVisitor visitor_;
  void* context_;
  KeyOrder order_;
  ConsistencyReport* report_;
  std::FILE* file_ = nullptr;
  int32_t current_header_ = 1;
  std::vector<uint8_t> header_;
  int32_t next_unused_ = 0;
  int32_t leaf_depth_ = -1;
  std::map<int32_t, Owner> owners_;
  // One page buffer per level, so that separators carried down stay in place.
  std::vector<std::vector<uint8_t>> levels_;
  std::vector<uint8_t> previous_key_;
  int32_t previous_key_page_ = -1;
  bool have_previous_ = false;
};

bool Walker::Claim(int32_t n, Owner owner, int32_t holder) {
  const auto [it, inserted] = owners_.emplace(n, owner);
  if (inserted) return true;
  if (owner == Owner::kTree && it->second == Owner::kTree) {
    return Fail(holder, "child pointer leads to page " + std::to_string(n) +
                            ", which is already in the tree");
  }
  if (owner == Owner::kListPage && it->second == Owner::kListPage) {
    return Fail(holder, "free-list link leads back to page " + std::to_string(n));
  }
  if (owner == it->second) return Fail(n, "is a free entry twice");
  return Fail(n, std::string("is both ") + OwnerName(it->second) + " and " + OwnerName(owner));
}

bool Walker::ReadHeaders() {
  std::vector<uint8_t> page0;
  std::vector<uint8_t> page1;
  const bool whole0 = ReadWholePage(0, page0);
  const bool whole1 = ReadWholePage(1, page1);
  const HeaderChoice choice = ChooseHeader(page0.data(), whole0, page1.data(), whole1);
  if (choice.verdict == HeaderVerdict::kShortPage) {
    return Fail(choice.page, "header page cannot be read");
  }
  current_header_ = choice.page;
  header_ = current_header_ == 0 ? std::move(page0) : std::move(page1);
  report_->generation = PageWord(header_.data(), kStampWord);
  if (!choice.found()) return Fail(current_header_, "current header lacks the magic");
  next_unused_ = PageWord(header_.data(), kHeaderNextUnused);
  report_->next_unused_page = next_unused_;
  report_->root_page = PageWord(header_.data(), kHeaderRoot);
  if (next_unused_ < 3) {
    return Fail(current_header_, "next unused page " + std::to_string(next_unused_));
  }
  return true;
}

// The run rules of a node page: entries at even offsets, each with a length
// that holds its key, ended by a terminator that starts before the stamp.
// Fills `offsets` with the entries' offsets.
bool Walker::CheckRun(int32_t n, const uint8_t* page, bool leaf, std::vector<int32_t>& offsets) {
  const int32_t header = leaf ? 4 : 2;
  int32_t offset = 0;
  while (true) {
    // offset <= 3066 here, so the length and key-length fields are in the page.
    const int16_t length = static_cast<int16_t>(LoadLe16(page + offset));
    if (length == 0) {
      if (offset == 0) return Fail(n, "first total length is 0");
      break;
    }
    const std::string where = "entry at offset " + std::to_string(offset);
    if (length < 0) return Fail(n, where + " has negative total length " + std::to_string(length));
    const int32_t key_length =
        leaf ? static_cast<int16_t>(LoadLe16(page + offset + 2)) : length - 6;
    if (key_length < -1) {
      return Fail(n, where + " has key length " + std::to_string(key_length));
    }
    if (length - header < key_length) {
      return Fail(n, where + ": key length " + std::to_string(key_length) +
                         " does not fit in total length " + std::to_string(length));
    }
    offsets.push_back(offset);
    const int32_t next = offset + ((length + 1) & ~1);
    // The used size (entries rounded up to even, plus the terminator) is the
    // terminator's offset plus 2, so this is also the page's size limit.
    if (next >= kRunLimit) {
      return Fail(n, "no terminator before offset 3068 (used size " + std::to_string(next + 2) +
                         " > 3068)");
    }
    offset = next;
  }
  const int32_t used = offset + 2;
  (leaf ? report_->leaf_used_bytes : report_->branch_used_bytes) += used;
  return true;
}

// The forms of first entries and the one place for key length -1.
bool Walker::CheckFirstEntries(int32_t n, const uint8_t* page, bool leaf, bool leftmost,
                               const KeyRef* carried, const std::vector<int32_t>& offsets) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint8_t* entry = page + offsets[i];
    const int16_t length = static_cast<int16_t>(LoadLe16(entry));
    const int32_t key_length = leaf ? static_cast<int16_t>(LoadLe16(entry + 2)) : length - 6;
    const std::string where = "entry at offset " + std::to_string(offsets[i]);
    if (i == 0 && !leaf) {
      if (leftmost && length != kEdgeEntryLength) {
        return Fail(n, "first entry of the leftmost page of a level has length " +
                           std::to_string(length) + ", not the edge entry's 5");
      }
      if (!leftmost && length != 6) {
        return Fail(n, "first entry has length " + std::to_string(length) + ", not 6");
      }
      continue;
    }
    if (i == 0 && leftmost) {  // the leftmost leaf starts with the sentinel
      if (length != 8 || key_length != kSentinelKeyLength || LoadLe32(entry + 4) != 0xFFFFFFFFu) {
        return Fail(n, "leftmost leaf does not start with the sentinel record");
      }
      continue;
    }
    if (i == 0 && key_length != 0) {
      // The first record's key is the separator above; the entry stores none.
      if (key_length > 0 && key_length == carried->length &&
          std::memcmp(entry + 4, carried->bytes, key_length) == 0) {
        return Fail(n, "first entry stores its key (the separator in page " +
                           std::to_string(carried->page) + ") again");
      }
      return Fail(n, "first entry has key length " + std::to_string(key_length) +
                         ": its record's key differs from the separator in page " +
                         std::to_string(carried->page));
    }
    if (key_length == -1) return Fail(n, where + " has key length -1 outside the sentinel");
  }
  return true;
}

bool Walker::VisitRecord(const KeyRef& key, const uint8_t* data, int16_t data_length) {
  if (have_previous_) {
    const FieldRef previous{previous_key_.data(), static_cast<int16_t>(previous_key_.size())};
    if (order_(&previous, key.bytes, key.length) >= 0) {
      return Fail(key.page, KeyText(key.bytes, key.length) + " is not greater than the " +
                                KeyText(previous_key_.data(), previous.length) +
                                " before it (stored in page " + std::to_string(previous_key_page_) +
                                ")");
    }
  }
  previous_key_.assign(key.bytes, key.bytes + key.length);
  previous_key_page_ = key.page;
  have_previous_ = true;
  ++report_->records;
  report_->key_bytes += key.length;
  report_->data_bytes += data_length;
  if (visitor_ != nullptr) visitor_(context_, key.bytes, key.length, data, data_length);
  return true;
}

// Checks the page that child pointer (or, for the root, header) `holder` leads
// to, then its subtree. `carried` is the key of the subtree's first record
// (null on the leftmost path, which starts with the sentinel).
bool Walker::WalkPage(int32_t n, bool leaf, int32_t depth, bool leftmost, const KeyRef* carried,
                      int32_t holder) {
  const char* kind = leaf ? "leaf" : "branch";
  if (!InRange(n)) {
    const std::string what =
        depth == 0 ? "root page " : std::string("child pointer to ") + kind + " page ";
    return Fail(holder, what + std::to_string(n) + " outside " + RangeText());
  }
  if (depth >= kMaxTreeDepth) {
    return Fail(holder, "tree deeper than " + std::to_string(kMaxTreeDepth) + " levels");
  }
  if (!Claim(n, Owner::kTree, holder)) return false;
  std::vector<uint8_t>& buffer = levels_[depth];
  if (!ReadWholePage(n, buffer)) return Fail(n, "cannot be read whole");
  const uint8_t* page = buffer.data();

  if (static_cast<int32_t>(report_->pages_per_level.size()) <= depth) {
    report_->pages_per_level.resize(depth + 1, 0);
  }
  ++report_->pages_per_level[depth];

  if (leaf) {
    if (leaf_depth_ < 0) leaf_depth_ = depth;
    if (depth != leaf_depth_) {
      return Fail(n, "leaf at depth " + std::to_string(depth) + ", the leftmost leaf at " +
                         std::to_string(leaf_depth_));
    }
  }

  std::vector<int32_t> offsets;
  if (!CheckRun(n, page, leaf, offsets)) return false;
  if (!CheckFirstEntries(n, page, leaf, leftmost, carried, offsets)) return false;

  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint8_t* entry = page + offsets[i];
    const int16_t length = static_cast<int16_t>(LoadLe16(entry));
    if (leaf) {
      if (i == 0 && leftmost) continue;  // the sentinel is no record
      const int16_t key_length = static_cast<int16_t>(LoadLe16(entry + 2));
      const KeyRef key = i == 0 ? *carried : KeyRef{entry + 4, key_length, n};
      const auto data_length = static_cast<int16_t>(length - 4 - key_length);
      if (!VisitRecord(key, entry + 4 + key_length, data_length)) return false;
      continue;
    }
    const int32_t pointer_offset = length == kEdgeEntryLength ? 2 : length - 4;
    const int32_t child = static_cast<int32_t>(LoadLe32(entry + pointer_offset));
    const KeyRef separator{entry + 2, static_cast<int16_t>(length - 6), n};
    const KeyRef* child_key = i == 0 ? carried : &separator;
    if (child == 0 || child == INT32_MIN) {
      return Fail(n, "entry at offset " + std::to_string(offsets[i]) + " has child pointer " +
                         std::to_string(child));
    }
    const bool child_leaf = child < 0;
    if (!WalkPage(child_leaf ? -child : child, child_leaf, depth + 1, leftmost && i == 0, child_key,
                  n)) {
      return false;
    }
  }
  return true;
}

// Pops the free list the way the library does: from the top word down, a 0
// word is the bottom marker, word 0 of any other page links to the next lower
// page, which is full.
bool Walker::WalkFreeList() {
  int32_t top = PageWord(header_.data(), kHeaderFreeTop);
  int32_t count = PageWord(header_.data(), kHeaderFreeCount);
  std::vector<uint8_t> list_buffer;
  const uint8_t* page = header_.data();
  bool header_seen = false;
  int32_t page_number = current_header_;
  if (top == 0 || top == 1) {
    header_seen = true;
    if (count <= kListBottomMarker || count > kListFullCount) {
      return Fail(current_header_, "free count " + std::to_string(count) + " out of 7..767");
    }
  } else {
    if (!InRange(top)) {
      return Fail(current_header_,
                  "top free-list page " + std::to_string(top) + " outside " + RangeText());
    }
    if (count < 1 || count > kListFullCount) {
      return Fail(current_header_, "free count " + std::to_string(count) + " out of 1..767");
    }
    if (!Claim(top, Owner::kListPage, top)) return false;
    if (!ReadWholePage(top, list_buffer)) return Fail(top, "cannot be read whole");
    page = list_buffer.data();
    page_number = top;
    ++report_->free_pages;
    ++report_->free_list_pages;
  }

  while (true) {
    int32_t link = 0;
    for (int32_t index = count - 1; index >= 0; --index) {
      const int32_t word = PageWord(page, index);
      if (index == 0) {  // the link, even when it names header page 0
        link = word;
        break;
      }
      if (word == 0) return true;  // the bottom marker
      if (!InRange(word)) {
        return Fail(page_number, "free entry " + std::to_string(word) + " at word " +
                                     std::to_string(index) + " outside " + RangeText());
      }
      if (!Claim(word, Owner::kFreeEntry, word)) return false;
      ++report_->free_pages;
    }
    // A link leads to a list page in the file or to the current header, which
    // holds the bottom of the list; each at most once.
    if (link == current_header_) {
      if (header_seen) return Fail(page_number, "free-list link back to the header page");
      header_seen = true;
      page = header_.data();
    } else {
      if (!InRange(link)) {
        return Fail(page_number,
                    "free-list link " + std::to_string(link) + " outside " + RangeText());
      }
      if (!Claim(link, Owner::kListPage, page_number)) return false;
      if (!ReadWholePage(link, list_buffer)) return Fail(link, "cannot be read whole");
      page = list_buffer.data();
      ++report_->free_pages;
      ++report_->free_list_pages;
    }
    page_number = link;
    count = kListFullCount;
  }
}

// Every claim lies in 2 .. next unused - 1, so the pages are all accounted for
// exactly when there are as many claims as pages; otherwise the first gap is
// the lowest page nobody holds.
bool Walker::CheckAccounting() {
  int32_t expected = 2;
  for (const auto& [page, owner] : owners_) {
    if (page != expected) break;
    ++expected;
  }
  if (expected < next_unused_) {
    return Fail(expected, "is neither in the tree nor free");
  }
  return true;
}

bool Walker::Run(const char* path) {
  if (path == nullptr) return Fail(0, "no file name");
  if (order_ == nullptr) return Fail(0, "no key order");
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) return Fail(0, "file cannot be opened");
  std::setvbuf(file_, nullptr, _IONBF, 0);
  if (!ReadHeaders()) return false;
  const int32_t root = report_->root_page;
  if (!WalkPage(root, /*leaf=*/false, 0, /*leftmost=*/true, nullptr, current_header_)) {
    return false;
  }
  report_->height = static_cast<int32_t>(report_->pages_per_level.size());
  if (!WalkFreeList() || !CheckAccounting()) return false;
  report_->ok = true;
  report_->problem.clear();
  report_->problem_page = -1;
  return true;
}

}  // namespace

ConsistencyReport WalkDatabaseFile(const char* path, RecordVisitor visitor, void* context,
                                   KeyOrder order) {
  ConsistencyReport report;
  Walker walker(visitor, context, order, &report);
  walker.Run(path);
  return report;
}

}  // namespace vrn
