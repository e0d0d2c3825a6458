// The dictionary collation: the table of results on short keys (both keys
// expanded, as the library compares them), weights, the fixed character
// classification, and the key expansion with its limits.
#include "collate/collation.h"

#include <gtest/gtest.h>

#include <string>

#include "api/shared_state.h"
#include "index/node_page.h"
#include "platform/platform.h"
#include "tests/support/plain_collation.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::PlainCollate;
using testing_support::Ref;

// One comparison with its two byte counts. `first` counts the bytes consumed of the stored entry
// key and `second` those of the search key, so they differ where a run of separators is passed
// over on one side: "a, b" against "a b" gives 3 and 4.
struct Measured {
  int16_t result;
  int16_t first;
  int16_t second;
};

// Expands both keys as the library would (the entry key as it was stored)
// and measures the search key against the entry key.
Measured Measure(const std::string& search, const std::string& entry) {
  FieldRef entry_ref = Ref(entry);
  vrn::ExpandKey(&entry_ref);
  // The expanded entry is copied out before the search key is expanded, because short keys are
  // expanded in one shared buffer and the second expansion would overwrite the first. Building the
  // string from pointer and length keeps the appended NULs.
  const std::string stored(static_cast<const char*>(entry_ref.bytes), entry_ref.length);
  vrn::RestoreKey(&entry_ref);

  FieldRef key = Ref(search);
  vrn::ExpandKey(&key);
  const int16_t result = vrn::MeasureMatch(&key, reinterpret_cast<const uint8_t*>(stored.data()),
                                           static_cast<int16_t>(stored.size()));
  EXPECT_EQ(vrn::g_record_view.match_state, result);
  // The counts returned below are read from the global view after this second comparison, so a
  // CollateKeys that changed them would fail the tables of the tests.
  const auto compared = static_cast<int16_t>(vrn::CollateKeys(
      &key, reinterpret_cast<const uint8_t*>(stored.data()), static_cast<int16_t>(stored.size())));
  EXPECT_EQ(compared, result) << "CollateKeys and MeasureMatch agree";
  vrn::RestoreKey(&key);
  EXPECT_EQ(key.bytes, search.data());
  return {result, vrn::g_record_view.first_match_length, vrn::g_record_view.second_match_length};
}

// Random pairs of keys sharing a prefix of random length, drawn from bytes
// that exercise every rule: letters of both cases and their accented forms,
// digits, separators, apostrophe and hyphen, byte 31 and NUL.
TEST(CollationTest, AgreesWithTheComparisonWalkedFromTheFirstByte) {
  // The NUL is appended as a single character, since a literal holding it would be cut there when
  // converted to a string.
  const std::string alphabet =
      std::string("aAzZ09 .,'-\x1f") + '\0' + "\xc4\xe4\xd6\xfc\xdf\xd7\xbf";
  uint32_t state = 12345;
  const auto next = [&state](uint32_t bound) {
    // A linear congruential generator on wrapping 32-bit arithmetic with a fixed seed, so a
    // failing pair comes up again on the next run. The low eight bits are dropped because they
    // repeat after short periods.
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  const auto random_text = [&](uint32_t length) {
    std::string text;
    for (uint32_t n = 0; n < length; ++n)
      text += alphabet[next(static_cast<uint32_t>(alphabet.size()))];
    return text;
  };
  for (int round = 0; round < 200000; ++round) {
    // The prefix has 0 to 19 bytes and each tail 0 to 5, so empty keys, equal keys and keys that
    // are a prefix of the other occur too. Unlike in Measure, the keys are compared without
    // expansion.
    const std::string prefix = random_text(next(20));
    const std::string search = prefix + random_text(next(6));
    const std::string entry = prefix + random_text(next(6));
    int32_t left_search, left_entry;
    const auto expected =
        static_cast<int16_t>(PlainCollate(search, entry, &left_search, &left_entry));
    const FieldRef key = Ref(search);
    const auto* entry_bytes = reinterpret_cast<const uint8_t*>(entry.data());
    const auto entry_length = static_cast<int16_t>(entry.size());
    ASSERT_EQ(static_cast<int16_t>(vrn::CollateKeys(&key, entry_bytes, entry_length)), expected)
        << testing::PrintToString(search) << " vs " << testing::PrintToString(entry);
    ASSERT_EQ(vrn::MeasureMatch(&key, entry_bytes, entry_length), expected);
    // The plain walk reports the bytes left over and the library the bytes consumed, so one is
    // taken from the length to get the other: an entry of 5 bytes with 2 left has 3 consumed.
    ASSERT_EQ(vrn::g_record_view.first_match_length, entry_length - left_entry);
    ASSERT_EQ(vrn::g_record_view.second_match_length, key.length - left_search);
  }
}

TEST(CollationTest, ResultsOnShortKeys) {
  struct Row {
    const char* search;
    const char* entry;
    int16_t result;
    int16_t first;
    int16_t second;
  };
  // A result is the difference of the first two unequal weights, or of the bytes left when one key
  // ends. "Stra\xDFe" against "Strasse" agrees for five bytes and then gives 'e' - 's' = 101 - 115
  // = -14; "a b" against "ab" gives 32 - 98 = -66. "M\xFCller" against "Muller" gives 1, since the
  // expanded key has one NUL left after six equal letters.
  const Row rows[] = {
      {"abc", "abc", 0, 3, 3},
      {"ABC", "abc", 0, 3, 3},
      {"abc", "abd", -1, 2, 2},
      {"ab", "abc", -1, 2, 2},
      {"M\xFCller", "Muller", 1, 6, 6},
      {"Muller", "M\xFCller", -1, 6, 6},
      {"M\xFCller", "M\xFBller", 0, 7, 7},
      {"Stra\xDF"
       "e",
       "Strasse", -14, 5, 5},
      {"a b", "a,b", 0, 3, 3},
      {"a, b", "a b", 0, 3, 4},
      {"a-b", "a b", 13, 1, 1},
      {"a b", "ab", -66, 1, 1},
      {"a'b", "ab", -59, 1, 1},
      {"a--b", "a-b", 0, 3, 4},
      {"a -b", "a b", 0, 3, 4},
      {"a- b", "a b", 13, 1, 1},
      {"ab.", "ab", 1, 2, 2},
      {"a\x1F"
       "b",
       "ab", 0, 2, 3},
      {"\xD7", "a", -138, 0, 0},
      {"", "a", -1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.search) + " against " + row.entry);
    const Measured m = Measure(row.search, row.entry);
    EXPECT_EQ(m.result, row.result);
    EXPECT_EQ(m.first, row.first);
    EXPECT_EQ(m.second, row.second);
  }
}

// A dot equals a space, so a transitive order would put both on the same side of the hyphen.
// Instead the space gives 32 - 45 = -13 and the dot 46 - 45 = 1. Code that sorts or searches such
// keys cannot infer one comparison from two others.
TEST(CollationTest, OrderingOfKeysThatDifferInSeparatorsIsNotTransitive) {
  EXPECT_EQ(Measure("a.b", "a b").result, 0);
  EXPECT_LT(Measure("a b", "a-b").result, 0);
  EXPECT_GT(Measure("a.b", "a-b").result, 0);  // 46 against 45
}

TEST(CollationTest, HostKeyEndingInNulEqualsTheExpandedAccentedKey) {
  // The length 7 is given explicitly so that the NUL belongs to the key. The accented entry
  // expands to seven bytes as well, and its letters and NUL weigh the same.
  EXPECT_EQ(Measure(std::string("Muller\0", 7), "M\xFCller").result, 0);
}

TEST(CollationTest, TrailingBytes31AreComparedAsACharacter) {
  // The byte 31 that ends the search key is compared, as 31, with the entry's
  // space: both are separators, so the count of the search key goes to -1.
  const Measured m = Measure("a\x1F", "a ");
  EXPECT_EQ(m.result, -1);
  EXPECT_EQ(m.first, 2);
  EXPECT_EQ(m.second, 3) << "one more than the key's length, before the delivery caps";
}

TEST(CollationTest, TrailingBytes31OfTheLongestKeyAreMeasuredWide) {
  // A search key of 32,767 bytes, "a" and then bytes 31, consumed to its end
  // against "a" and byte 31: the search key's count goes to -1, and 32,768
  // bytes are consumed, one more than a 16-bit length holds.
  std::string search(INT16_MAX, '\x1F');
  search[0] = 'a';
  const FieldRef key{search.data(), INT16_MAX};
  const std::string entry = "a\x1F";
  // The start values of -7 are no possible counts, so the checks below prove that the call wrote
  // both fields.
  vrn::MatchLengths lengths{-7, -7};
  EXPECT_EQ(vrn::MeasureMatch(&key, reinterpret_cast<const uint8_t*>(entry.data()),
                              static_cast<int16_t>(entry.size()), &lengths),
            0);
  EXPECT_EQ(lengths.first, 3);
  EXPECT_EQ(lengths.second, 32768);
  EXPECT_EQ(vrn::g_record_view.first_match_length, 3);
  EXPECT_EQ(vrn::g_record_view.second_match_length, INT16_MAX) << "held, not wrapped";
}

TEST(CollationTest, Weights) {
  // Bytes from 0xC0 on pass through this loop unchecked; the table and the two sign bytes below
  // cover samples of them.
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const int16_t w = vrn::CollationWeight(byte);
    if (b >= 'A' && b <= 'Z') {
      EXPECT_EQ(w, b + 32);
    } else if (b < 0xC0) {
      EXPECT_EQ(w, b);
    }
  }
  const struct {
    uint8_t byte;
    char base;
  } folded[] = {{0xC0, 'a'}, {0xC6, 'a'}, {0xC7, 'c'}, {0xCB, 'e'}, {0xCF, 'i'}, {0xD0, 'd'},
                {0xD1, 'n'}, {0xD6, 'o'}, {0xD8, 'o'}, {0xDC, 'u'}, {0xDD, 'y'}, {0xDE, 'p'},
                {0xDF, 's'}, {0xE0, 'a'}, {0xE6, 'a'}, {0xE7, 'c'}, {0xF1, 'n'}, {0xF6, 'o'},
                {0xF8, 'o'}, {0xFC, 'u'}, {0xFD, 'y'}, {0xFE, 'p'}, {0xFF, 'y'}};
  for (const auto& f : folded) EXPECT_EQ(vrn::CollationWeight(f.byte), f.base) << int{f.byte};
  // The two signs among the accented letters have no base letter and weigh as signed bytes: 0xD7
  // is 215 - 256 = -41 and 0xF7 is 247 - 256 = -9. They therefore sort before NUL.
  EXPECT_EQ(vrn::CollationWeight(0xD7), -41);
  EXPECT_EQ(vrn::CollationWeight(0xF7), -9);
}

TEST(CollationTest, FixedClassificationOfTheAnsiCodePage) {
  std::string alphanumeric;
  for (int b = 0; b < 256; ++b) {
    if (platform::IsCharAlphaNumericA(static_cast<uint8_t>(b))) {
      alphanumeric += static_cast<char>(b);
    }
  }
  // The loop above collects bytes in ascending order, so the expected string must list them in
  // that order too.
  std::string expected = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  expected += "\x83\x88\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xAA\xB2\xB3\xB5\xB9\xBA";
  for (int b = 0xC0; b < 256; ++b) {
    if (b != 0xD7 && b != 0xF7) expected += static_cast<char>(b);
  }
  // Stored keys are ordered by this table: it must never change.
  EXPECT_EQ(alphanumeric, expected);
}

TEST(CollationTest, ExpansionAppendsOneNulPerAccentedByteUpTo512) {
  struct Case {
    std::string key;
    int32_t expanded_length;
    int32_t extra;
  };
  // With 506 plain and 5 accented bytes the key has 511, which leaves room for one NUL instead of
  // five. Keys of 512 bytes or more get none, however many accents they hold.
  std::string five_accents(506, 'a');
  five_accents += "\xC4\xD6\xDC\xE4\xF6";  // 511 bytes
  const Case cases[] = {
      {"abc", 3, 0},
      {"M\xFC"
       "ller",
       7, 1},
      {"\xC0\xFF", 4, 2},
      {five_accents, 512, 1},
      {std::string(512, '\xE4'), 512, 0},
      {std::string(600, '\xE4'), 600, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.size());
    FieldRef key = Ref(c.key);
    vrn::ExpandKey(&key);
    EXPECT_EQ(key.length, c.expanded_length);
    EXPECT_EQ(vrn::ExpansionExtraCount(), c.extra);
    const std::string got(static_cast<const char*>(key.bytes), key.length);
    if (c.key.size() >= 512) {
      EXPECT_EQ(key.bytes, c.key.data()) << "long keys are used as they are";
    } else {
      EXPECT_EQ(got.substr(0, c.key.size()), c.key);
      EXPECT_EQ(got.substr(c.key.size()), std::string(static_cast<size_t>(c.extra), '\0'));
    }
    vrn::RestoreKey(&key);
    EXPECT_EQ(key.bytes, c.key.data());
    EXPECT_EQ(key.length, static_cast<int16_t>(c.key.size()));
  }
}

TEST(CollationTest, ExpansionOfNullAndNegativeLengths) {
  // Two accented bytes first set the extra count to 2, so the 0 after the null key shows that the
  // call resets it and does not leave the old value.
  FieldRef key = Ref("\xE4\xE4");
  vrn::ExpandKey(&key);
  EXPECT_EQ(vrn::ExpansionExtraCount(), 2);
  vrn::ExpandKey(nullptr);
  EXPECT_EQ(vrn::ExpansionExtraCount(), 0);
  vrn::RestoreKey(nullptr);  // nothing to do

  const char bytes[] = "\xE4";
  // The bytes hold an accented letter, yet a negative length leaves the reference as it is and
  // counts nothing.
  FieldRef negative{bytes, -5};
  vrn::ExpandKey(&negative);
  EXPECT_EQ(negative.length, -5);
  EXPECT_EQ(vrn::ExpansionExtraCount(), 0);
  vrn::RestoreKey(&negative);
  EXPECT_EQ(negative.bytes, bytes);
}

}  // namespace
