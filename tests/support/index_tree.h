// A database driven through the page store and the index alone, the update
// cycle the frame runs, without the frame: ShadowOpen hands over the root
// page, a root node holds it and the search path hangs below it; a store or
// delete positions the path on its key and changes the leaf; Commit writes the
// path out and closes the file with the new state. The index tests build and
// change their trees with it. Keys are in byte order.
#ifndef TESTS_SUPPORT_INDEX_TREE_H_
#define TESTS_SUPPORT_INDEX_TREE_H_

#include <cstdint>
#include <string>

#include "index/search_path.h"
#include "pagestore/failure.h"

namespace testing_support {

class IndexTree {
 public:
  // Opens `path` in `mode`: 0x1020 creates, 0x22 or 0 updates, 0x40 reads
  // only. is_open() tells whether it worked, failure() why not.
  IndexTree(const std::string& path, int32_t mode);
  ~IndexTree();  // discards a cycle still open
  IndexTree(const IndexTree&) = delete;
  IndexTree& operator=(const IndexTree&) = delete;

  bool is_open() const { return root_ != nullptr; }
  const std::string& path() const { return path_; }
  int32_t slot() const { return slot_; }
  vrn::PathNode* root() const { return root_; }
  // What the last positioning (and the comparisons after it) left.
  int16_t match_state() const { return match_state_; }
  // The cause the last call failed with; kNone when it named none.
  vrn::Failure failure() const { return failure_; }

  // The leaf node with its cursor on the chosen entry, or null.
  vrn::PathNode* Position(const FieldRef* key, int32_t mode,
                          vrn::Descent descent = vrn::Descent::kToRead);
  // Adds the record, or replaces the data of the one with its key: 1 added,
  // 0 replaced, -1 failed. The lengths must be ones the frame accepts.
  int32_t Store(const std::string& key, const std::string& data);
  // Removes the record with exactly this key: 0, or -1 (kRecordNotFound when
  // there is none).
  int32_t Delete(const std::string& key);
  // Writes the path out and commits; 0 or -1. A cycle in which a change
  // stopped half-way is discarded instead. Closes the tree either way.
  int32_t Commit();
  // Closes without commit; a file this open created is deleted.
  void Discard();

 private:
  vrn::IndexOperation Operation();
  // Records the operation's failure, and fails the cycle when the operation
  // had begun to change pages or left the lists damaged; -1.
  int32_t Failed(const vrn::IndexOperation& op, bool changed_pages);
  void Forget();  // frees the path once the file is closed

  std::string path_;
  int32_t mode_;
  int32_t slot_ = -1;
  vrn::PathNode* root_ = nullptr;
  int16_t match_state_ = 0;
  vrn::Failure failure_ = vrn::Failure::kNone;
  bool cycle_failed_ = false;
  vrn::Failure cycle_failure_ = vrn::Failure::kNone;  // what failed the cycle
};

// Commit, then the consistency walk of the committed file, which must pass.
int32_t CommitAndWalk(IndexTree& tree);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_INDEX_TREE_H_
