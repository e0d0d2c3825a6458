// The entry lists against the plain walks they stand in for: on pages of
// random entry lengths (odd ones, the most entries a list holds, more than it
// holds, a walk ended by a negative length or running on to the end of the
// run), every answer through the list must be the walk's, whichever order the
// targets come in: the backward walk's, a forward step's, or any.
#include "index/leaf_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pagestore/file_slots.h"

namespace {

// A page of entry lengths only (what the walks read), ending as `end` says.
enum class End { kTerminator, kNegative, kRunLimit };

std::unique_ptr<vrn::PageBuffer> RandomPage(std::mt19937& rng, End end) {
  auto buffer = std::make_unique<vrn::PageBuffer>();
  std::memset(buffer.get(), 0, sizeof(vrn::PageBuffer));
  buffer->image = buffer->storage;
  uint8_t* image = buffer->image;
  // Entries of up to 300 bytes; of 3 or 4 (as many as a list holds); of 1 or 2
  // (more than it holds: walked).
  const int32_t shape = static_cast<int32_t>(rng() % 3);
  const int32_t stop = end == End::kRunLimit ? vrn::kRunLimit : 200 + rng() % 2800;
  int32_t offset = 0;
  while (true) {
    int32_t length = shape == 0 ? 1 + rng() % 300 : shape == 1 ? 3 + rng() % 2 : 1 + rng() % 2;
    const int32_t room = stop - offset;
    if (end == End::kRunLimit && room <= 302) length = room;  // the last one ends at 3068
    if (end != End::kRunLimit && ((length + 1) & ~1) >= room) break;
    vrn::StoreLe16(image + offset, static_cast<uint16_t>(length));
    offset += (length + 1) & ~1;
    if (offset >= stop) break;
  }
  if (end == End::kNegative) vrn::StoreLe16(image + offset, static_cast<uint16_t>(-6));
  return buffer;
}

class LeafStepsTest : public testing::TestWithParam<End> {};

TEST_P(LeafStepsTest, IndexAnswersAsThePlainWalk) {
  std::mt19937 rng(7 + static_cast<int>(GetParam()));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::unique_ptr<vrn::PageBuffer> buffer = RandomPage(rng, GetParam());
    uint8_t* image = buffer->image;
    // The two nodes share the buffer, and so its list.
    vrn::PathNode leaf{nullptr, nullptr, buffer.get(), 0, 0, -9};
    vrn::PathNode branch{nullptr, nullptr, buffer.get(), 0, 0, 9};

    EXPECT_EQ(vrn::LeafLastEntry(&leaf), vrn::LastEntry(image));
    // The backward walk from the end, then from the last entry back again.
    for (uint8_t* at = image + vrn::kRunLimit; at != nullptr;) {
      uint8_t* expected = vrn::EntryBefore(image, at);
      ASSERT_EQ(vrn::LeafEntryBefore(&leaf, at), expected) << "offset " << at - image;
      ASSERT_EQ(vrn::BranchEntryBefore(&branch, at), expected) << "offset " << at - image;
      at = expected;
    }
    // Every offset of the page, each after a step forward and in a scrambled order.
    std::vector<int32_t> targets(vrn::kPageSize);
    for (int32_t t = 0; t < vrn::kPageSize; ++t) targets[t] = t;
    std::shuffle(targets.begin(), targets.end(), rng);
    for (const int32_t t : targets) {
      uint8_t* expected = vrn::EntryBefore(image, image + t);
      ASSERT_EQ(vrn::LeafEntryBefore(&leaf, image + t), expected) << "offset " << t;
      if (expected != nullptr && vrn::EntryLength(expected) > 0) {
        uint8_t* forward = vrn::NextEntry(expected);
        ASSERT_EQ(vrn::LeafEntryBefore(&leaf, forward), vrn::EntryBefore(image, forward));
      }
    }
    EXPECT_EQ(vrn::LeafLastEntry(&leaf), vrn::LastEntry(image));
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LeafStepsTest,
                         testing::Values(End::kTerminator, End::kNegative, End::kRunLimit));

}  // namespace
