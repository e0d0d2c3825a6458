// The filter dialog's logic without a dialog: the texts Fill shows, the
// centring arithmetic, the field-by-field date conversion (which fields it
// reads, what it makes of them, the days it cannot represent), the author
// taken on OK, OK's result and Clear. Local times are those of Europe/Berlin.
#include "filter/dialog_logic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "tests/support/berlin_time.h"

namespace {

using vrn::DatePart;

// Local midnight in Berlin of some days (seconds since 1970 UTC).
constexpr int32_t k15Mar1995 = 795222000;   // 14.03.1995 23:00 UTC
// Twelve days before k15Mar1995: 795222000 - 794185200 = 1036800 = 12 * 86400. The difference is a
// whole number of days because both fall in winter time, one hour ahead of UTC.
constexpr int32_t k3Mar1995 = 794185200;    // 02.03.1995 23:00 UTC
constexpr int32_t k1Jan2005 = 1104534000;   // 31.12.2004 23:00 UTC
constexpr int32_t k24Dec1991 = 693529200;   // 23.12.1991 23:00 UTC
constexpr int32_t k1Jul1999 = 930780000;    // 30.06.1999 22:00 UTC, summer time
// The last local midnight an int32_t can hold. INT32_MAX lies 15247 seconds later, at 04:14:07 on
// the same day, so adding 86400 for the 20th would overflow.
constexpr int32_t k19Jan2038 = 2147468400;  // 18.01.2038 23:00 UTC
constexpr int32_t k15Mar2010 = 1268607600;
constexpr int32_t k5Mar1995 = 794358000;
constexpr int32_t k7Mar1995 = 794530800;
constexpr int32_t k1Mar1997 = 857170800;

class DialogLogicTest : public testing::Test {
 protected:
  // The expected constants are Berlin midnights, so this member has to live through the whole test
  // body.
  testing_support::BerlinTime berlin_;
};

// --- Centring ----------------------------------------------------------------

struct CentreCase {
  int32_t screen_width, screen_height, width, height;
  int32_t x, y;
};

TEST_F(DialogLogicTest, CentresWithXRoundedToEightPixels) {
  // Each row gives the screen size, the dialog size and the expected corner. Both coordinates
  // start as half the spare space, but only x is then moved to a multiple of eight.
  const CentreCase kCases[] = {
      {1280, 1024, 300, 240, 488, 392},  // (490 + 4) & ~7
      {1024, 768, 300, 240, 360, 264},   // 362 + 4 = 366 -> 360
      {1000, 700, 262, 225, 368, 237},   // odd sizes: 369 + 4 = 373 -> 368, 475 / 2 = 237
      {1001, 701, 300, 240, 352, 230},   // 701 / 2 = 350 (truncated), 354 -> 352
      {300, 240, 300, 240, 0, 0},        // exactly the screen's size
      {306, 240, 300, 240, 0, 0},        // 3 + 4 = 7 -> 0
      {308, 240, 300, 240, 8, 0},        // 4 + 4 = 8
      // Larger than the screen: truncation toward zero, then the low bits of
      // a negative sum cleared, which rounds toward minus infinity.
      {200, 100, 300, 240, -48, -70},  // -50 + 4 = -46 -> -48
      {291, 99, 300, 240, 0, -70},     // -9 / 2 = -4 (floor would give -5 -> -8); -141 / 2 = -70
      {97, 240, 300, 240, -104, 0},    // -203 / 2 = -101, -97 -> -104
  };
  for (const CentreCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.screen_width << "x" << c.screen_height << " " << c.width << "x" << c.height);
    const vrn::DialogPosition at =
        vrn::CentredPosition(c.screen_width, c.screen_height, c.width, c.height);
    EXPECT_EQ(at.x, c.x);
    EXPECT_EQ(at.y, c.y);
  }
}

// --- Date fields ----------------------------------------------------------------

TEST_F(DialogLogicTest, DateFieldsParseLikeAtoiOnTheirFirstTwoCharacters) {
  // Reading stops at the first character that is no digit, so "1 5" gives 1 and "7a" gives 7,
  // while "150" loses its third character and gives 15. Text without a leading number gives 0.
  const struct {
    const char* text;
    int32_t value;
  } kCases[] = {
      {"15", 15},  {"05", 5},  {"5", 5},   {" 5", 5}, {"\t5", 5}, {"+5", 5},
      {"-1", -1},  {"7a", 7},  {"a7", 0},  {"", 0},   {" ", 0},   {"--", 0},
      {"150", 15}, {"1 5", 1}, {"99", 99}, {"00", 0}, {"0x", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(vrn::ParseDateField(c.text), c.value) << '"' << c.text << '"';
  // A null pointer counts as an empty field. The resulting 0 is not a valid day, month or year, so
  // it ends a conversion without a bound.
  EXPECT_EQ(vrn::ParseDateField(nullptr), 0);
}

struct DateCase {
  const char* name;
  const char* day;
  const char* month;
  const char* year;
  // Local midnight of the entered day, or 0 for no bound.
  int32_t bound;
  int fields_read;  // the conversion stops asking after an invalid field
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// DateCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) { *os << c.name; }

class DateConversionTest : public DialogLogicTest, public testing::WithParamInterface<DateCase> {};

TEST_P(DateConversionTest, ReadsFieldsUntilOneIsInvalid) {
  const DateCase& c = GetParam();
  // The order must match the DatePart values, because the loop below compares conversion.next with
  // the index of the text it is about to pass.
  const char* const texts[3] = {c.day, c.month, c.year};
  vrn::DateConversion conversion;
  vrn::BeginDateConversion(&conversion);
  int read = 0;
  while (conversion.next != DatePart::kDone) {
    // Besides checking the order, this ends the test if the conversion asks for the same part
    // twice. Otherwise the loop could run past the three texts.
    ASSERT_EQ(static_cast<int>(conversion.next), read) << "fields are read in order";
    vrn::TakeDatePart(&conversion, texts[read++]);
  }
  // The bound alone cannot tell where the conversion stopped, since each invalid entry gives 0.
  // Day "32" must end it after one field, month "13" after two.
  EXPECT_EQ(read, c.fields_read);
  EXPECT_EQ(conversion.bound, c.bound);
}

// A two-digit year of 91 means 1991, but 90 means 2090, which is too late for 32 bits. Days are
// checked against 1 to 31 and not against the month's length: 31.02.95 is three days past 28
// February and becomes 3 March.
const DateCase kDateCases[] = {
    {"Mid1995", "15", "03", "95", k15Mar1995, 3},
    {"Year05Is2005", "01", "01", "05", k1Jan2005, 3},
    {"Year91Is1991", "24", "12", "91", k24Dec1991, 3},
    {"Year10Is2010", "15", "03", "10", k15Mar2010, 3},
    {"MidnightInSummerTime", "1", "7", "99", k1Jul1999, 3},
    {"Feb31RollsOverToMarch3", "31", "02", "95", k3Mar1995, 3},
    {"Feb29OfACommonYearRollsOver", "29", "02", "97", k1Mar1997, 3},
    {"LeadingBlankAndSign", " 5", "+3", "95", k5Mar1995, 3},
    {"DigitThenLetter", "7a", "3x", "95", k7Mar1995, 3},
    {"OnlyTwoCharactersCount", "150", "03", "951", k15Mar1995, 3},
    // Days past 19 January 2038 local time do not fit 32 bits: no bound.
    {"LastDayThatFits", "19", "01", "38", k19Jan2038, 3},
    {"FirstDayThatDoesNotFit", "20", "01", "38", 0, 3},
    {"Year39", "01", "01", "39", 0, 3},
    {"Year50", "15", "06", "50", 0, 3},
    {"Year90", "31", "12", "90", 0, 3},
    {"Year00IsNoYear", "15", "03", "00", 0, 3},
    {"YearNegative", "15", "03", "-5", 0, 3},
    {"YearLetter", "15", "03", "x", 0, 3},
    {"Month13", "15", "13", "95", 0, 2},
    {"Month00", "15", "00", "95", 0, 2},
    {"MonthEmpty", "15", "", "95", 0, 2},
    {"Day32", "32", "03", "95", 0, 1},
    {"Day0", "0", "03", "95", 0, 1},
    {"DayLetter", "x", "03", "95", 0, 1},
    {"DayEmpty", "", "03", "95", 0, 1},
    {"DayNegative", "-1", "03", "95", 0, 1},
};
// The case names become part of the test names, so they must be unique and consist of characters
// GoogleTest accepts there, which rules out blanks and hyphens.
INSTANTIATE_TEST_SUITE_P(Cases, DateConversionTest, testing::ValuesIn(kDateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogLogicTest, TakingAPartAfterTheEndChangesNothing) {
  vrn::DateConversion conversion;
  vrn::BeginDateConversion(&conversion);
  vrn::TakeDatePart(&conversion, "32");
  ASSERT_EQ(conversion.next, DatePart::kDone);
  // "15" would be a valid day or month, so a conversion that wrongly went on after the invalid day
  // would show here.
  vrn::TakeDatePart(&conversion, "15");
  EXPECT_EQ(conversion.next, DatePart::kDone);
  EXPECT_EQ(conversion.bound, 0);
}

// --- Fill texts -------------------------------------------------------------------

struct FillCase {
  const char* name;
  int32_t since, before;
  uint16_t accept;
  // Day, month and year in that order, as for before_texts.
  const char* since_texts[3];
  const char* before_texts[3];
  bool ticked;
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class FillTextsTest : public DialogLogicTest, public testing::WithParamInterface<FillCase> {};

TEST_P(FillTextsTest, ShowsBoundsAsLocalDayMonthAndTwoDigitYear) {
  const FillCase& c = GetParam();
  // Value initialisation zeroes the slot, so settings the case does not set, such as the author,
  // are empty.
  vrn::DatabaseSlot filter{};
  filter.since = c.since;
  filter.before = c.before;
  filter.accept_without_data = c.accept;
  vrn::FillTexts texts;
  vrn::MakeFillTexts(filter, &texts);
  for (int part = 0; part < 3; ++part) {
    EXPECT_STREQ(texts.since[part], c.since_texts[part]) << "since part " << part;
    EXPECT_STREQ(texts.before[part], c.before_texts[part]) << "before part " << part;
  }
  EXPECT_EQ(texts.accept_ticked, c.ticked);
}

// A missing bound is shown as "00" in each part. Reading that back gives day 0, which is invalid,
// so OK on unchanged fields again stores no bound. LateInTheDay adds 86399 seconds, which is
// 23:59:59 on the same local day.
const FillCase kFillCases[] = {
    {"NoBounds", 0, 0, 1, {"00", "00", "00"}, {"00", "00", "00"}, true},
    {"BoxClear", 0, 0, 0, {"00", "00", "00"}, {"00", "00", "00"}, false},
    {"AnyNonZeroFlagTicks", 0, 0, 0x8000, {"00", "00", "00"}, {"00", "00", "00"}, true},
    {"LocalMidnight", k15Mar1995, 0, 1, {"15", "03", "95"}, {"00", "00", "00"}, true},
    // 23:00 UTC the day before is already the entered day in Berlin.
    {"LocalDayNotUtcDay", 0, k1Jan2005, 1, {"00", "00", "00"}, {"01", "01", "05"}, true},
    {"LateInTheDay",
     k15Mar1995 + 86399,
     k1Jul1999,
     1,
     {"15", "03", "95"},
     {"01", "07", "99"},
     true},
    {"LastDayThatFits", k19Jan2038, INT32_MAX, 1, {"19", "01", "38"}, {"19", "01", "38"}, true},
    {"EarlyIn1970", 1, 0, 1, {"01", "01", "70"}, {"00", "00", "00"}, true},
    // No local time for negative values: shown as no bound.
    {"Negative", -1, INT32_MIN, 1, {"00", "00", "00"}, {"00", "00", "00"}, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, FillTextsTest, testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogLogicTest, FillTextsCarryTheAuthorCutToItsField) {
  vrn::DatabaseSlot filter{};
  // Seven bytes are six characters and the terminator. The escape ends after FC because the
  // following l is not a hexadecimal digit.
  std::memcpy(filter.author, "M\xFCller", 7);
  vrn::FillTexts texts;
  vrn::MakeFillTexts(filter, &texts);
  EXPECT_STREQ(texts.author, "M\xFCller");
  // An author without terminator inside the field is cut, not overrun.
  std::memset(filter.author, 'a', sizeof filter.author);
  // The same texts object is filled a second time, so the longer author must fully replace the
  // earlier one.
  vrn::MakeFillTexts(filter, &texts);
  // One byte less than the field, as the last one is needed for the terminator.
  EXPECT_EQ(std::string(texts.author), std::string(sizeof filter.author - 1, 'a'));
}

// --- OK and Clear -----------------------------------------------------------------

TEST_F(DialogLogicTest, TakesAtMostNineteenCharactersOfTheAuthor) {
  const struct {
    std::string text;
    std::string taken;
  } kCases[] = {
      {"", ""},
      {"Meier", "Meier"},
      {std::string(19, 'x'), std::string(19, 'x')},
      {std::string(20, 'x'), std::string(19, 'x')},
      {std::string(40, 'x'), std::string(19, 'x')},
  };
  for (const auto& c : kCases) {
    vrn::DatabaseSlot filter{};
    // Filling the field with z makes a missing terminator visible: after "Meier" the comparison
    // would read on into the old bytes.
    std::memset(filter.author, 'z', sizeof filter.author);
    vrn::TakeAuthor(&filter, c.text.c_str());
    EXPECT_EQ(std::string(filter.author), c.taken) << c.text.size() << " characters";
  }
  vrn::DatabaseSlot filter{};
  filter.author[0] = 'z';
  // A null text must empty the author and not leave the old one, hence the z put there first.
  vrn::TakeAuthor(&filter, nullptr);
  EXPECT_STREQ(filter.author, "");
}

// The result is 1 if there is an author, a bound on either side, or a cleared box, since refusing
// records without data is a restriction too. A flag of 2 accepts like 1, because only zero counts
// as cleared.
TEST_F(DialogLogicTest, OkSwitchesOnOnlyWhenTheFilterRestricts) {
  const struct {
    const char* name;
    const char* author;
    int32_t since, before;
    uint16_t accept;
    int32_t result;
  } kCases[] = {
      {"Nothing", "", 0, 0, 1, 0},        {"Author", "Meier", 0, 0, 1, 1},
      {"Since", "", k15Mar1995, 0, 1, 1}, {"Before", "", 0, k15Mar1995, 1, 1},
      {"BoxClear", "", 0, 0, 0, 1},       {"AnyFlagAccepts", "", 0, 0, 2, 0},
  };
  for (const auto& c : kCases) {
    vrn::DatabaseSlot filter{};
    vrn::TakeAuthor(&filter, c.author);
    filter.since = c.since;
    filter.before = c.before;
    filter.accept_without_data = c.accept;
    EXPECT_EQ(vrn::OkResult(filter), c.result) << c.name;
  }
}

// Every setting starts with a value other than its cleared one, so a field that Clear forgets
// fails its own check.
TEST_F(DialogLogicTest, ClearResetsTheSettingsButNotTheFilterOnFlag) {
  vrn::DatabaseSlot filter{};
  vrn::TakeAuthor(&filter, "Meier");
  filter.since = k15Mar1995;
  filter.before = k1Jan2005;
  filter.accept_without_data = 0;
  filter.filter_on = 1;
  vrn::ClearFilterSettings(&filter);
  EXPECT_STREQ(filter.author, "");
  EXPECT_EQ(filter.since, 0);
  EXPECT_EQ(filter.before, 0);
  // The cleared state is 1 and not 0: zero would still hold back records without data, and OK
  // would then switch the filter on.
  EXPECT_EQ(filter.accept_without_data, 1);
  // The flag is not a setting of the dialog's fields. VrnMakeFilter replaces it with the dialog's
  // result once the dialog has ended, so Clear must leave it alone.
  EXPECT_EQ(filter.filter_on, 1);
}

}  // namespace
