// Insertion with byte-balanced splits, create-mode packing and promotion of
// separators up to a new root.
//
// Names used below, all on the node's page after MakeWritable: E the cursor
// entry, N the entry after it (possibly the terminator), I the insertion point
// (N when inserting after E, E when replacing it) at offset O, S the new
// entry's space (its key is not stored when O = 0), R the bytes from N to the
// end of the terminator, T = O + S + R the used size after the change and
// H = T / 2.
//
// A separator handed to PromoteSeparator may lie in the node's page, and a
// level above may write out and release that page (its split before the
// insertion point, or a replaced entry that leaves its page) before it has
// used the key, or use it only after a promotion of its own has taken buffers
// from the pool. So PromoteSeparator copies the separator into its own frame
// first and passes the copy up: every key an InsertEntry receives is the
// host's or a copy that lives until that InsertEntry has returned. A variant
// that still changes its own page after the promotion returns raises the path
// pin count, which keeps the levels above from writing out the path below them.
#include "index/insert.h"

#include <cstring>

#include "index/descended_check.h"
#include "index/entry_list.h"
#include "index/search_path.h"
#include "pagestore/shadow.h"

namespace vrn {

uint32_t g_split_count = 0;
int64_t g_split_counts[2][kSplitWayCount] = {};

namespace {

inline int32_t RoundUpEven(int32_t n) { return (n + 1) & ~1; }

void WriteTerminator(uint8_t* place) { StoreLe16(place, 0); }

FieldRef KeyOf(const uint8_t* entry, bool leaf) {
  return FieldRef{EntryKey(entry, leaf), EntryKeyLength(entry, leaf)};
}

// Space of an entry for `key` and `data` built at `offset`.
int32_t EntrySpace(bool leaf, int32_t offset, const FieldRef* key, const FieldRef* data) {
  const int32_t k = offset == 0 ? 0 : key->length;
  return leaf ? RoundUpEven(4 + k + data->length) : RoundUpEven(k + 6);
}

int32_t MemoryFailure(IndexOperation& op) { return FailWith(op, Failure::kMemoryAllocation); }

// Replaces the separator that holds the key of a page's first entry: walks up
// while the cursor is on a first entry and rewrites the cursor entry of the
// first ancestor whose cursor is not. Returns that ancestor through `worked_on`.
int32_t RewriteAncestorSeparator(IndexOperation& op, int32_t create, PathNode* node,
                                 const FieldRef* key, PathNode** worked_on) {
  int32_t child_pointer = node->page_number;
  PathNode* up = node;
  while (up->entry_offset == 0) {
    child_pointer = up->page_number;
    up = up->parent;
    if (up == nullptr) {  // no ancestor holds the key: the path is malformed
      return FailWith(op, Failure::kFileCorrupted);
    }
  }
  *worked_on = up;
  ChildPointerBytes pointer(child_pointer);
  return InsertEntry(op, 0, create, up, key, &pointer.ref);
}

}  // namespace

int32_t PromoteSeparator(IndexOperation& op, PathNode* node, PageBuffer* q, uint8_t* end,
                         const FieldRef* separator, int32_t create) {
  // The key that goes up is this level's own copy, valid until the insertion
  // into the parent (and everything it sets off) has returned.
  if (separator->length < 0 || separator->length > kMaxSeparator) {
    return FailWith(op, Failure::kFileCorrupted);  // only a damaged page holds such a key
  }
  uint8_t kept_bytes[kMaxSeparator];
  if (separator->length > 0) std::memcpy(kept_bytes, separator->bytes, separator->length);
  const FieldRef kept{kept_bytes, separator->length};

  if (ShortenFirstEntry(q->image, end, &kept, node->page_number, op.failure) < 0) {
    return MemoryFailure(op);
  }
  const int32_t n = WriteAndRelease(q, op.failure);
  if (n < 0) return MemoryFailure(op);

  if (node->parent == nullptr) {
    // The root split: a new root with one edge entry leading to the old root.
    // Its child pointer is the placeholder 0 until the old root page is written.
    PathNode* root = NewPathNode(nullptr, node->database);
    if (root == nullptr) return MemoryFailure(op);
    root->page = AllocateNewPage(node->database, op.failure);
    if (root->page == nullptr) {
      FreePathChain(root);
      return MemoryFailure(op);
    }
    const FieldRef no_key{nullptr, 0};
    ChildPointerBytes placeholder(node->page_number);
    uint8_t* after = BuildEntry(root->page->image, &no_key, &placeholder.ref, 0, 0);
    StoreLe16(root->page->image, static_cast<uint16_t>(kEdgeEntryLength));
    WriteTerminator(after);
    root->child = node;
    node->parent = root;
    op.root = root;
  }
  ChildPointerBytes pointer(IsLeafPointer(node->page_number) ? -n : n);
  return InsertEntry(op, 1, create, node->parent, &kept, &pointer.ref);
}

int32_t InsertEntry(IndexOperation& op, int32_t insert, int32_t create, PathNode* node,
                    const FieldRef* key, const FieldRef* data) {
  const bool leaf = IsLeafPointer(node->page_number);
  const bool noted = HasEntryList(node->page);
  if (MakeWritable(node->page, op.failure) == nullptr) return -1;
  uint8_t* const page = node->page->image;
  const int32_t slot = node->database;

  uint8_t* const e = page + node->entry_offset;
  if (EntryLength(e) <= 0) {  // the cursor must stand on an entry
    return FailWith(op, Failure::kFileCorrupted);
  }
  uint8_t* const n = NextEntry(e);
  uint8_t* const i = insert ? n : e;
  const int32_t o = static_cast<int32_t>(i - page);
  if (o == 0) ++op.path_pins;  // the tail will walk up the path
  const int32_t s = EntrySpace(leaf, o, key, data);
  const int32_t r = RunLength(n);
  const int32_t t = o + s + r;
  const int32_t h = t / 2;

  if (t <= kRunLimit) {
    std::memmove(i + s, n, r);
    BuildEntry(i, key, data, node->page_number, o);
    if (noted) NoteInsertion(node->page, leaf, o);
  } else {
    // A split page is noted again by its searches.
    PageBuffer* q = AllocateNewPage(slot, op.failure);
    if (q == nullptr) return -1;
    ++g_split_count;
    enum Way { kAtInsertionPoint, kBeforeInsertionPoint, kInsideRun, kMove } way;
    if (create) {
      way = kAtInsertionPoint;
    } else if (o > h && op.path_pins == 0) {
      way = kBeforeInsertionPoint;
    } else if (o + s <= h) {
      way = kInsideRun;
    } else if (r <= o && s + r <= kRunLimit) {
      way = kMove;
    } else {
      way = kAtInsertionPoint;
    }
    const bool keep = way == kAtInsertionPoint && o + s < kRunLimit;
    if (way == kAtInsertionPoint && !keep && (s + r <= kRunLimit || r == 2)) way = kMove;
    const SplitWay counted = keep                           ? kSplitKeep
                             : way == kMove                 ? kSplitMove
                             : way == kAtInsertionPoint     ? kSplitThreePages
                             : way == kBeforeInsertionPoint ? kSplitBeforeInsertionPoint
                                                            : kSplitInsideRun;
    ++g_split_counts[leaf ? 0 : 1][counted];

    // A branch entry replaced by one that leaves this page takes the way down
    // the path with it: the path below is written out first, so that no later
    // flush corrects a child pointer through a cursor that now stands on the
    // terminator, and the moved entry carries the child's written number.
    ChildPointerBytes written_child(0);
    const bool replaced_entry_leaves = !insert && (way == kMove || way == kBeforeInsertionPoint ||
                                                   (way == kAtInsertionPoint && !keep));
    if (replaced_entry_leaves && !leaf) {
      if (node->child != nullptr && FlushPath(node->child, op.failure) < 0) return -1;
      StoreLe32(written_child.bytes, static_cast<uint32_t>(GetChildPointer(node)));
      data = &written_child.ref;
    }

    if (keep) {
      // The new entry stays; the run after it moves to Q.
      const FieldRef separator = KeyOf(n, leaf);
      std::memcpy(q->image, n, r);
      ++op.path_pins;
      if (PromoteSeparator(op, node, q, q->image + r, &separator, create) < 0) return -1;
      WriteTerminator(BuildEntry(i, key, data, node->page_number, o));
    } else if (way == kMove) {
      // The new entry goes first into Q, followed by the run after it.
      uint8_t* after = BuildEntry(q->image, key, data, node->page_number, 0);
      std::memcpy(after, n, r);
      WriteTerminator(i);
      if (PromoteSeparator(op, node, q, after + r, key, create) < 0) return -1;
    } else if (way == kAtInsertionPoint) {
      // Three pages: the run after the insertion point to Q, the new entry
      // alone to Q2. Q2's separator lands before Q's in the parent.
      const FieldRef separator = KeyOf(n, leaf);
      std::memcpy(q->image, n, r);
      ++op.path_pins;
      if (PromoteSeparator(op, node, q, q->image + r, &separator, create) < 0) return -1;
      WriteTerminator(i);
      PageBuffer* q2 = AllocateNewPage(slot, op.failure);
      if (q2 == nullptr) return -1;
      uint8_t* after = BuildEntry(q2->image, key, data, node->page_number, 0);
      WriteTerminator(after);
      if (PromoteSeparator(op, node, q2, after + 2, key, create) < 0) return -1;
    } else if (way == kBeforeInsertionPoint) {
      // Everything from the first entry boundary at or beyond H moves to Q
      // together with the new entry; the path below is written out first,
      // since the cursor entry through which it is reached may move.
      if (node->child != nullptr && FlushPath(node->child, op.failure) < 0) return -1;
      uint8_t* x = page;
      while (x - page < h) x = NextEntry(x);
      // A cursor on an entry that moves to Q is left on the terminator, so
      // that a walk from it goes on with Q instead of reading moved bytes.
      if (node->entry_offset > x - page) node->entry_offset = static_cast<uint16_t>(x - page);
      const int32_t moved = static_cast<int32_t>(i - x);
      std::memcpy(q->image, x, moved);
      uint8_t* after = BuildEntry(q->image + moved, key, data, node->page_number, o);
      std::memcpy(after, n, r);
      const FieldRef separator = moved > 0 ? KeyOf(x, leaf) : *key;
      WriteTerminator(x);
      if (PromoteSeparator(op, node, q, after + r, &separator, create) < 0) return -1;
    } else {
      // Inside the run: the run from Y, the entry holding offset H - S of the
      // old page, moves to Q; the new entry stays.
      const int32_t p = h - s;
      uint8_t* y = n;
      if (p > n - page) {
        while (NextEntry(y) - page < p) y = NextEntry(y);
      }
      const int32_t tail = r - static_cast<int32_t>(y - n);
      const FieldRef separator = KeyOf(y, leaf);
      std::memcpy(q->image, y, tail);
      ++op.path_pins;
      if (PromoteSeparator(op, node, q, q->image + tail, &separator, create) < 0) return -1;
      const int32_t kept = static_cast<int32_t>(y - n);
      std::memmove(i + s, n, kept);
      WriteTerminator(i + s + kept);
      BuildEntry(i, key, data, node->page_number, o);
    }
  }

  PathNode* worked_on = node;
  if (o == 0 && RewriteAncestorSeparator(op, create, node, key, &worked_on) < 0) return -1;
  if (worked_on->page == nullptr) return 0;  // written out by a flush during a promotion
  if (CheckPage(worked_on->page->image, worked_on->page_number, op.failure) != 0) return -1;
  // A leaf known sound is marked so in the file when it is written (only
  // leaves are shown in place from the file).
  if (IsLeafPointer(worked_on->page_number)) {
    MemoOf(worked_on->page)->sound = static_cast<uint8_t>(SoundRulesOf(worked_on->page_number));
  }
  return 0;
}

}  // namespace vrn
