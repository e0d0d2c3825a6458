// The update cycle of a database on the page store and the index: open, the
// tree's root node, stores and deletes on the search path, commit or discard.
#include "tests/support/index_tree.h"

#include <gtest/gtest.h>

#include "check/consistency.h"
#include "index/delete.h"
#include "index/insert.h"
#include "index/key_order.h"
#include "pagestore/shadow.h"

namespace testing_support {

namespace {

using vrn::Failure;

FieldRef Ref(const std::string& bytes) {
  return FieldRef{bytes.data(), static_cast<int16_t>(bytes.size())};
}

}  // namespace

IndexTree::IndexTree(const std::string& path, int32_t mode) : path_(path), mode_(mode) {
  vrn::PathNode* root = vrn::NewPathNode(nullptr, 0);
  if (root == nullptr) {
    failure_ = Failure::kMemoryAllocation;
    return;
  }
  vrn::PageBuffer* root_page = nullptr;
  slot_ = vrn::ShadowOpen(path.c_str(), mode, &root_page, failure_);
  if (slot_ < 0) {
    vrn::FreePathChain(root);
    // A header the page store cannot use comes back without a cause.
    if (failure_ == Failure::kNone) failure_ = Failure::kNotAVrnFile;
    return;
  }
  root->page = root_page;
  root->database = static_cast<int16_t>(slot_);
  root_ = root;

  // A new file gets the empty tree; in an existing one the path goes down to
  // the leftmost leaf.
  vrn::PathNode* leaf =
      mode == vrn::kOpenModeCreate ? vrn::BuildEmptyTree(root_, failure_) : Position(nullptr, 2);
  if (leaf == nullptr) Discard();
}

IndexTree::~IndexTree() { Discard(); }

vrn::IndexOperation IndexTree::Operation() {
  return vrn::IndexOperation{
      root_, static_cast<int16_t>(slot_), vrn::CompareBytes, &match_state_, 0, Failure::kNone};
}

vrn::PathNode* IndexTree::Position(const FieldRef* key, int32_t mode, vrn::Descent descent) {
  vrn::IndexOperation op = Operation();
  vrn::PathNode* leaf = vrn::Position(op, key, mode, descent);
  failure_ = op.failure;
  return leaf;
}

int32_t IndexTree::Store(const std::string& key, const std::string& data) {
  const FieldRef k = Ref(key);
  const FieldRef d = Ref(data);
  vrn::IndexOperation op = Operation();
  failure_ = Failure::kNone;
  vrn::PathNode* leaf = vrn::Position(op, &k, -1, vrn::Descent::kToChange);
  if (leaf == nullptr) return Failed(op, false);

  // Position leaves match state 0 exactly when the key is there already.
  const int32_t insert = match_state_ != 0 ? 1 : 0;
  const int32_t create = mode_ == vrn::kOpenModeCreate ? 1 : 0;
  const uint32_t changes_before = vrn::PageChangeCount(slot_);
  const int32_t inserted = vrn::InsertEntry(op, insert, create, leaf, &k, &d);
  root_ = op.root;  // a root split made a new root
  return inserted < 0 ? Failed(op, vrn::PageChangeCount(slot_) != changes_before) : insert;
}

int32_t IndexTree::Delete(const std::string& key) {
  const FieldRef k = Ref(key);
  vrn::IndexOperation op = Operation();
  failure_ = Failure::kNone;
  vrn::PathNode* leaf = vrn::Position(op, &k, -1, vrn::Descent::kToChange);
  if (leaf == nullptr) return Failed(op, false);
  if (match_state_ != 0) {
    failure_ = Failure::kRecordNotFound;
    return -1;
  }
  const uint32_t changes_before = vrn::PageChangeCount(slot_);
  const int32_t removed = vrn::RemoveEntry(op, leaf);
  root_ = op.root;  // a separator handed up may split the root
  return removed < 0 ? Failed(op, vrn::PageChangeCount(slot_) != changes_before) : 0;
}

int32_t IndexTree::Failed(const vrn::IndexOperation& op, bool changed_pages) {
  failure_ = op.failure;
  if (is_open() && !cycle_failed_ && (changed_pages || vrn::IsCycleDamaged(slot_))) {
    cycle_failed_ = true;
    cycle_failure_ = op.failure;
  }
  return -1;
}

int32_t IndexTree::Commit() {
  if (!is_open()) return -1;
  failure_ = Failure::kNone;
  if (cycle_failed_ || vrn::IsCycleDamaged(slot_)) {
    // A change stopped half-way: nothing of this cycle may reach the file.
    failure_ = cycle_failure_;
    Discard();
    return -1;
  }
  if (root_->child != nullptr && vrn::FlushPath(root_->child, failure_) < 0) {
    // What the path could not write is lost; the file keeps its last commit.
    Discard();
    return -1;
  }
  const bool committed =
      vrn::ShadowClose(slot_, vrn::kCloseCommit, root_->page, failure_) != nullptr;
  Forget();
  return committed ? 0 : -1;
}

void IndexTree::Discard() {
  if (!is_open()) return;
  Failure unreported = Failure::kNone;  // the failure that led here is the one kept
  vrn::ShadowClose(slot_, vrn::kCloseDiscard, root_->page, unreported);
  Forget();
}

void IndexTree::Forget() {
  // The page store dropped the path's pages with the file.
  vrn::FreePathChain(root_);
  root_ = nullptr;
  slot_ = -1;
}

int32_t CommitAndWalk(IndexTree& tree) {
  const std::string path = tree.path();
  const int32_t result = tree.Commit();
  if (result == 0) {
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, vrn::CompareBytes);
    EXPECT_TRUE(report.ok) << path << ": " << report.problem;
  }
  return result;
}

}  // namespace testing_support
