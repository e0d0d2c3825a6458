// Reads the tree of a committed file level by level.
#include "tests/support/tree_layout.h"

#include "tests/support/page_file.h"

namespace testing_support {

namespace {

int16_t Le16(const std::string& page, size_t offset) {
  // Each byte goes through uint8_t so that one of 0x80 or more does not spread its sign over the
  // other. The result is signed: bytes FF FF give -1.
  return static_cast<int16_t>(static_cast<uint8_t>(page[offset]) |
                              static_cast<uint8_t>(page[offset + 1]) << 8);
}

int32_t Le32(const std::string& page, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(page[offset + i]);
  return static_cast<int32_t>(v);
}

}  // namespace

TreeLayout ReadTreeLayout(const std::string& path) {
  TreeLayout layout;
  const PageFile file = PageFile::Load(path);
  const int32_t header = file.CurrentHeader();
  if (!file.HasMagic(header)) {
    layout.error = "no committed header";
    return layout;
  }
  struct Pending {
    int32_t pointer;
    std::string first_key;
  };
  std::vector<Pending> level = {{file.Word(header, 3), "<root>"}};
  // The cap on levels ends the walk even when damaged child pointers form a cycle.
  while (!level.empty() && layout.levels.size() < 64) {
    std::vector<Pending> next;
    layout.levels.emplace_back();
    for (const Pending& p : level) {
      // The sign of a pointer tells the page's kind: -7 leads to leaf page 7, and 7 to branch page
      // 7.
      const bool leaf = p.pointer < 0;
      LayoutPage out;
      out.number = leaf ? -p.pointer : p.pointer;
      const std::string page = file.Page(out.number);
      if (page.empty()) {
        layout.error = "page " + std::to_string(out.number) + " missing";
        return layout;
      }
      size_t offset = 0;
      while (offset < 3068) {
        const int16_t length = Le16(page, offset);
        if (length <= 0) break;
        std::string key;
        if (leaf) {
          const int16_t k = Le16(page, offset + 2);
          // A leaf entry holds its length, the key length (two bytes each), the key and then the
          // data. With length 12 and k 3, the key is at offset + 4 and the 5 bytes of data start
          // at offset + 7. A negative k marks the sentinel, which has no key bytes, so its data
          // start at offset + 4.
          key = k < 0 ? "<sentinel>" : offset == 0 ? p.first_key : page.substr(offset + 4, k);
          out.data.push_back(
              page.substr(offset + 4 + (k > 0 ? k : 0), length - 4 - (k > 0 ? k : 0)));
        } else {
          const int32_t k = length - 6;
          key = offset == 0 ? p.first_key : page.substr(offset + 2, k);
          // A branch entry is a two-byte length, the key and a four-byte child pointer: length 10
          // means a 4-byte key and the child at offset + 6. A first entry of length 5 has no key
          // and its child at offset + 2; k is then -1, but it goes unused because the first key
          // comes from the level above.
          const int32_t child = Le32(page, length == 5 ? offset + 2 : offset + length - 4);
          out.children.push_back(child);
          next.push_back({child, key});
        }
        out.keys.push_back(key);
        // Entries start at even offsets, so an odd length is rounded up: 5 takes 6 bytes.
        offset += (length + 1) & ~1;
      }
      out.used = static_cast<int32_t>(offset) + 2;
      layout.levels.back().push_back(out);
    }
    level = next;
  }
  return layout;
}

}  // namespace testing_support
