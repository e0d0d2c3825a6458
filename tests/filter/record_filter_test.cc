// The record filter: the record test retrieval applies (PassesFilter) and the
// two exported operations that switch the filter and read its state. The
// record side of the test is what the RecordView holds; the filter side is the
// database slot's settings, written directly here as the filter dialog would.
#include "filter/record_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

#include "api/exports.h"
#include "api/shared_state.h"

namespace {

constexpr int32_t kDb = 9;

void SetAuthor(vrn::DatabaseSlot& slot, std::string_view author) {
  ASSERT_LT(author.size(), sizeof slot.author);
  author.copy(slot.author, author.size());
  slot.author[author.size()] = '\0';
}

class RecordFilterTest : public testing::Test {
 protected:
  void SetUp() override { vrn::ResetSharedStateForTesting(); }
};

// --- PassesFilter -----------------------------------------------------------

struct PassCase {
  const char* name;
  const char* filter_author;  // "" : any author
  int32_t since;              // 0: no lower bound
  int32_t before;             // 0: no upper bound
  uint16_t accept_without_date;
  const char* record_author;  // null: the record has no author text
  int32_t record_date;        // 0: the record has no date
  int32_t expected;
};

// The case name stands for the case in test names and failure messages.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class PassesFilterTest : public RecordFilterTest, public testing::WithParamInterface<PassCase> {};

TEST_P(PassesFilterTest, DecidesByAuthorAndDate) {
  const PassCase& c = GetParam();
  vrn::DatabaseSlot& slot = vrn::g_databases[kDb];
  ASSERT_NO_FATAL_FAILURE(SetAuthor(slot, c.filter_author));
  slot.since = c.since;
  slot.before = c.before;
  slot.accept_without_data = c.accept_without_date;
  vrn::g_record_view.record_author = c.record_author;
  vrn::g_record_view.record_date = c.record_date;
  EXPECT_EQ(vrn::PassesFilter(kDb), c.expected);
}

// Latin-1 bytes as the host's German texts carry them.
#define UE "\xfc"     // u umlaut
#define UE_UP "\xdc"  // U umlaut

const PassCase kPassCases[] = {
    // Records without a date: only the accept flag decides.
    {"UndatedAcceptedWhateverAuthor", "Meier", 0, 0, 1, "Schulz", 0, 1},
    {"UndatedAcceptedOutsideDateBounds", "", 1000, 2000, 1, nullptr, 0, 1},
    {"UndatedAcceptedWithAnyNonZeroFlag", "", 0, 0, 0x8000, nullptr, 0, 1},
    {"UndatedRejectedWhenFlagClear", "", 0, 0, 0, nullptr, 0, 0},
    {"UndatedRejectedEvenWithMatchingAuthor", "Meier", 0, 0, 0, "Meier", 0, 0},
    // Author: exact and case-sensitive; empty in the filter means any.
    {"AuthorEqual", "Meier", 0, 0, 0, "Meier", 1000, 1},
    {"AuthorDiffersInCaseOfOneLetter", "Meier", 0, 0, 0, "meier", 1000, 0},
    {"AuthorUmlautEqual", "M" UE "ller", 0, 0, 0, "M" UE "ller", 1000, 1},
    {"AuthorUmlautDiffersInCase", "M" UE "ller", 0, 0, 0, "M" UE_UP "ller", 1000, 0},
    {"RecordAuthorLongerThanFilterAuthor", "Meier", 0, 0, 0, "Meierhof", 1000, 0},
    {"RecordAuthorPrefixOfFilterAuthor", "Meierhof", 0, 0, 0, "Meier", 1000, 0},
    {"EmptyFilterAuthorPassesAnyAuthor", "", 0, 0, 0, "Schulz", 1000, 1},
    {"NullRecordAuthorFailsNonEmptyFilterAuthor", "Meier", 0, 0, 1, nullptr, 1000, 0},
    {"EmptyRecordAuthorFailsNonEmptyFilterAuthor", "Meier", 0, 0, 1, "", 1000, 0},
    {"NullRecordAuthorPassesEmptyFilterAuthor", "", 0, 0, 0, nullptr, 1000, 1},
    // Date bounds: both inclusive; 0 means no bound.
    {"DateEqualToSince", "", 1000, 2000, 0, nullptr, 1000, 1},
    {"DateEqualToBefore", "", 1000, 2000, 0, nullptr, 2000, 1},
    {"DateOneSecondBeforeSince", "", 1000, 2000, 0, nullptr, 999, 0},
    {"DateOneSecondAfterBefore", "", 1000, 2000, 0, nullptr, 2001, 0},
    {"OnlySinceSetLeavesNoUpperBound", "", 1000, 0, 0, nullptr, INT32_MAX, 1},
    {"OnlyBeforeSetLeavesNoLowerBound", "", 0, 1000, 0, nullptr, INT32_MIN, 1},
    // since > before: no dated record can pass.
    {"InvertedBoundsDateBetween", "", 2000, 1000, 1, nullptr, 1500, 0},
    {"InvertedBoundsDateAtSince", "", 2000, 1000, 1, nullptr, 2000, 0},
    {"InvertedBoundsDateAtBefore", "", 2000, 1000, 1, nullptr, 1000, 0},
    {"InvertedBoundsUndatedWithFlag", "", 2000, 1000, 1, nullptr, 0, 1},
    // Dates before 1970 are negative and compare as signed numbers.
    {"NegativeSincePositiveDate", "", -100, 0, 0, nullptr, 50, 1},
    {"PositiveSinceNegativeDate", "", 100, 0, 0, nullptr, -50, 0},
    {"PositiveBeforeNegativeDate", "", 0, 100, 0, nullptr, -50, 1},
    {"NegativeBeforePositiveDate", "", 0, -100, 0, nullptr, 50, 0},
    {"NegativeBoundsNegativeDateInside", "", -200, -100, 0, nullptr, -150, 1},
    // Author and dates must both hold.
    {"AuthorMatchesDateOutside", "Meier", 1000, 2000, 0, "Meier", 3000, 0},
    {"DateInsideAuthorDiffers", "Meier", 1000, 2000, 0, "Schulz", 1500, 0},
    {"AuthorMatchesDateInside", "Meier", 1000, 2000, 0, "Meier", 1500, 1},
};

#undef UE
#undef UE_UP

INSTANTIATE_TEST_SUITE_P(Cases, PassesFilterTest, testing::ValuesIn(kPassCases));

TEST_F(RecordFilterTest, PassesFilterUsesTheSettingsOfTheGivenDatabase) {
  vrn::ResetRecordFilter(4);
  vrn::ResetRecordFilter(5);
  vrn::g_databases[4].accept_without_data = 0;
  vrn::g_record_view.record_date = 0;
  EXPECT_EQ(vrn::PassesFilter(4), 0);
  EXPECT_EQ(vrn::PassesFilter(5), 1);
}

// --- SetFilter and GetFilter ------------------------------------------------

TEST_F(RecordFilterTest, SetFilterForcesOffWhenTheFilterPassesEverything) {
  vrn::ResetRecordFilter(kDb);
  EXPECT_EQ(VrnSetFilter(kDb, 1), 0);
  EXPECT_EQ(VrnGetFilter(kDb), 0);
  // A filter that was on is switched off, not left as it was.
  vrn::g_databases[kDb].filter_on = 3;
  EXPECT_EQ(VrnSetFilter(kDb, 5), 0);
  EXPECT_EQ(VrnGetFilter(kDb), 0);
}

// Each setting alone is enough to make the filter restrict.
struct RestrictCase {
  const char* name;
  void (*apply)(vrn::DatabaseSlot& slot);
};

// The case name stands for the case in test names and failure messages.
void PrintTo(const RestrictCase& c, std::ostream* os) { *os << c.name; }

class SetFilterRestrictingTest : public RecordFilterTest,
                                 public testing::WithParamInterface<RestrictCase> {};

TEST_P(SetFilterRestrictingTest, StoresAndReturnsTheValueGiven) {
  vrn::ResetRecordFilter(kDb);
  GetParam().apply(vrn::g_databases[kDb]);
  EXPECT_EQ(VrnSetFilter(kDb, 1), 1);
  EXPECT_EQ(VrnGetFilter(kDb), 1);
  EXPECT_EQ(VrnSetFilter(kDb, 5), 5);
  EXPECT_EQ(VrnGetFilter(kDb), 5);
  EXPECT_EQ(VrnSetFilter(kDb, 0), 0);
  EXPECT_EQ(VrnGetFilter(kDb), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SetFilterRestrictingTest,
    testing::Values(
        RestrictCase{"AcceptFlagCleared",
                     [](vrn::DatabaseSlot& slot) { slot.accept_without_data = 0; }},
        RestrictCase{"AuthorSet", [](vrn::DatabaseSlot& slot) { SetAuthor(slot, "Meier"); }},
        RestrictCase{"SinceSet", [](vrn::DatabaseSlot& slot) { slot.since = 1000; }},
        RestrictCase{"NegativeSinceSet", [](vrn::DatabaseSlot& slot) { slot.since = -1; }},
        RestrictCase{"BeforeSet", [](vrn::DatabaseSlot& slot) { slot.before = 1000; }}));

TEST_F(RecordFilterTest, SetFilterStoresTheLow16BitsAndReturnsTheValueGiven) {
  vrn::ResetRecordFilter(kDb);
  vrn::g_databases[kDb].accept_without_data = 0;
  EXPECT_EQ(VrnSetFilter(kDb, 0x10001), 0x10001);
  EXPECT_EQ(VrnGetFilter(kDb), 1);
  EXPECT_EQ(VrnSetFilter(kDb, 0xFFFF), 0xFFFF);
  EXPECT_EQ(VrnGetFilter(kDb), -1);
  // The low bits are zero: the filter ends up off.
  EXPECT_EQ(VrnSetFilter(kDb, 0x10000), 0x10000);
  EXPECT_EQ(VrnGetFilter(kDb), 0);
  EXPECT_EQ(VrnSetFilter(kDb, -1), -1);
  EXPECT_EQ(VrnGetFilter(kDb), -1);
}

TEST_F(RecordFilterTest, GetFilterWidensTheStoredValueWithSign) {
  vrn::g_databases[kDb].filter_on = -1;
  EXPECT_EQ(VrnGetFilter(kDb), -1);
  vrn::g_databases[kDb].filter_on = INT16_MIN;
  EXPECT_EQ(VrnGetFilter(kDb), INT16_MIN);
}

TEST_F(RecordFilterTest, OutOfRangeNumbersReturnMinusOneAndTouchNothing) {
  // A pattern in every slot and in the RecordView shows any stray write.
  std::memset(vrn::g_databases, 0xA5, sizeof vrn::g_databases);
  std::memset(&vrn::g_record_view, 0x5A, sizeof vrn::g_record_view);
  unsigned char databases[sizeof vrn::g_databases];
  unsigned char record_view[sizeof vrn::g_record_view];
  unsigned char shared[sizeof vrn::g_shared];
  std::memcpy(databases, vrn::g_databases, sizeof databases);
  std::memcpy(record_view, &vrn::g_record_view, sizeof record_view);
  std::memcpy(shared, &vrn::g_shared, sizeof shared);

  // 0x10003 would land in slot 3 if the number were cut to 16 bits.
  for (int32_t db : {-1, 16, 17, 0x10003, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(testing::Message() << "db " << db);
    EXPECT_EQ(VrnSetFilter(db, 1), -1);
    EXPECT_EQ(VrnSetFilter(db, 0), -1);
    EXPECT_EQ(VrnGetFilter(db), -1);
  }
  EXPECT_EQ(std::memcmp(databases, vrn::g_databases, sizeof databases), 0);
  EXPECT_EQ(std::memcmp(record_view, &vrn::g_record_view, sizeof record_view), 0);
  EXPECT_EQ(std::memcmp(shared, &vrn::g_shared, sizeof shared), 0);
  vrn::ResetSharedStateForTesting();
}

}  // namespace
