// The public headers give C and C++ hosts the same structure layout: a host
// written in C reads the RecordView the C++ library fills, so a field that
// moved in one language only would be read at the wrong place.
#include <gtest/gtest.h>

#include <cstddef>

#include "headers_c.h"
#include "vrn32.h"
#include "wex32.h"

namespace {

TEST(PublicHeadersTest, CAndCppAgreeOnTheStructureLayout) {
  HeadersCLayout c{};
  HeadersCDescribeLayout(&c);
  EXPECT_EQ(c.field_ref_bytes, offsetof(FieldRef, bytes));
  EXPECT_EQ(c.field_ref_length, offsetof(FieldRef, length));
  EXPECT_EQ(c.field_ref_size, sizeof(FieldRef));
  EXPECT_EQ(c.key, offsetof(RecordView, key));
  EXPECT_EQ(c.key_length, offsetof(RecordView, key.length));
  EXPECT_EQ(c.data, offsetof(RecordView, data));
  EXPECT_EQ(c.data_length, offsetof(RecordView, data.length));
  EXPECT_EQ(c.match_state, offsetof(RecordView, match_state));
  EXPECT_EQ(c.first_match_length, offsetof(RecordView, first_match_length));
  EXPECT_EQ(c.second_match_length, offsetof(RecordView, second_match_length));
  EXPECT_EQ(c.record_author, offsetof(RecordView, record_author));
  EXPECT_EQ(c.record_date, offsetof(RecordView, record_date));
  EXPECT_EQ(c.reserved, offsetof(RecordView, reserved));
  EXPECT_EQ(c.record_view_size, sizeof(RecordView));
}

}  // namespace
