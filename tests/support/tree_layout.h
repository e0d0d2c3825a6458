// The shape of a committed tree, read from the file's bytes: the pages of each
// level with the keys they lead to, so tests can tell how a split divided a
// page. The key of a page's first entry is the separator above it.
#ifndef TESTS_SUPPORT_TREE_LAYOUT_H_
#define TESTS_SUPPORT_TREE_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct LayoutPage {
  int32_t number = 0;
  int32_t used = 0;               // bytes of entries plus the terminator
  std::vector<std::string> keys;  // "<sentinel>" for the sentinel record
  std::vector<int32_t> children;  // branch pages: child pointers in order
  std::vector<std::string> data;  // leaf pages: the data of each record
};

struct TreeLayout {
  std::string error;                            // empty when the walk succeeded
  std::vector<std::vector<LayoutPage>> levels;  // levels[0] holds the root
  const std::vector<LayoutPage>& leaves() const { return levels.back(); }
};

TreeLayout ReadTreeLayout(const std::string& path);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_TREE_LAYOUT_H_
