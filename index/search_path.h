// The search path of a database: a chain of PathNodes from the root page down
// to one leaf page, each holding its page and a cursor. The path stays in
// memory between calls, its pages resident and possibly changed; a page is
// written back only when the path leaves it (FlushPath), bottom-up, with the
// parent's child pointer corrected to the page's possibly new number.
//
// Positioning modes: -2, with a key the last entry whose key is less than it
// (equal keys passed over at every level), without a key the last entry of the
// tree; -1, the last entry whose key is at most the key, or the last entry of
// the tree; any other value, as -1 with a key, else the first entry (the
// sentinel record). Match state after Position: with a key (mode not -2) 0
// exactly when an equal key exists and the cursor is on it; without a key 1 for
// modes -1 and -2 and -1 for every other mode.
#ifndef INDEX_SEARCH_PATH_H_
#define INDEX_SEARCH_PATH_H_

#include <cstdint>

#include "index/node_page.h"
#include "index/operation.h"

namespace vrn {

// What a descent is for: to read, or to change the leaf it reaches (which is
// then read as a copy of its own rather than lent from the file).
enum class Descent { kToRead, kToChange };

// Positions the path of the operation's tree; the leaf node with its cursor on
// the chosen leaf entry, or null on failure (a node that cannot be had gives
// no cause).
PathNode* Position(IndexOperation& op, const FieldRef* key, int32_t mode,
                   Descent descent = Descent::kToRead);

// The chosen entry of the node's page, or null when the page is malformed.
uint8_t* SearchPage(IndexOperation& op, PathNode* node, const FieldRef* key, int32_t mode);

// Puts the node's cursor on `entry` and loads that entry's child page into the
// child node (reusing it when the cursor does not move); 0 or -1.
int32_t DescendLevel(IndexOperation& op, PathNode* node, uint8_t* entry,
                     Descent descent = Descent::kToRead);

// Writes the node's page and every page below it in the path, releases their
// buffers and brings the parents' child pointers up to date; 0 or -1. Never
// called on the root node.
int32_t FlushPath(PathNode* node, Failure& failure);

// Builds the tree of a new database below `root`, a node holding the root
// page of a new file: the root page gets one edge entry whose child pointer -1
// stands for the leaf until the leaf's first flush gives it a page number; the
// leaf page holds the sentinel record. Returns the leaf node, or null when a
// node (no cause) or a page cannot be had.
PathNode* BuildEmptyTree(PathNode* root, Failure& failure);

// A zeroed path node from the heap, or null.
PathNode* NewPathNode(PathNode* parent, int16_t db);

// Frees the node and every node below it (their pages are not released; the
// page store drops them at close).
void FreePathChain(PathNode* node);

// The entry under the node's cursor.
inline uint8_t* CursorEntry(PathNode* node) { return node->page->image + node->entry_offset; }

}  // namespace vrn

#endif  // INDEX_SEARCH_PATH_H_
