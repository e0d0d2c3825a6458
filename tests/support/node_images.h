// Node page images and search keys for the index's bisection tests: a branch
// image built from keys, and a search key drawn near one of a page's keys
// (a prefix of it, an extension, its last byte moved by one, or a short key
// of one repeated byte).
#ifndef TESTS_SUPPORT_NODE_IMAGES_H_
#define TESTS_SUPPORT_NODE_IMAGES_H_

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/node_page.h"

namespace testing_support {

inline FieldRef Ref(const std::string& bytes) {
  return FieldRef{bytes.data(), static_cast<int16_t>(bytes.size())};
}
// A string literal lives on; a std::string made of it would not.
inline FieldRef Ref(const char* text) {
  return FieldRef{text, static_cast<int16_t>(std::strlen(text))};
}

// A branch page image: the edge entry, then one entry per key, in the order
// given; the keys must fit.
inline std::string BranchImage(const std::vector<std::string>& keys) {
  std::string image(vrn::kPageSize, '\0');
  auto* page = reinterpret_cast<uint8_t*>(image.data());
  const vrn::ChildPointerBytes child(9);
  const FieldRef none{nullptr, 0};
  uint8_t* place = vrn::BuildEntry(page, &none, &child.ref, 1, 0);
  vrn::StoreLe16(page, static_cast<uint16_t>(vrn::kEdgeEntryLength));
  for (const std::string& key : keys) {
    const FieldRef k = Ref(key);
    place = vrn::BuildEntry(place, &k, &child.ref, 1, static_cast<int32_t>(place - page));
  }
  EXPECT_LE(place - page + 2, vrn::kRunLimit);
  return image;
}

// A search key near `key`, at most as long as the largest separator.
inline std::string KeyNear(std::mt19937& rng, std::string key) {
  switch (rng() % 5) {
    case 1:
      key.resize(rng() % (key.size() + 1));
      break;
    case 2:
      key.push_back(static_cast<char>(rng()));
      break;
    case 3:
      if (!key.empty()) key.back() = static_cast<char>(key.back() + (rng() % 2 ? 1 : -1));
      break;
    case 4:
      key.assign(rng() % 5, static_cast<char>(rng()));
      break;
  }
  if (key.size() > static_cast<size_t>(vrn::kMaxSeparator)) key.resize(vrn::kMaxSeparator);
  return key;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_NODE_IMAGES_H_
