// The prepared search key: the comparison with the expanded key that ExpandKey
// prepares must give the plain walk's result and counts for every pair of
// keys, and a prepared key is never used once its bytes are another key's.
//
// Keys are expanded as the library expands them: the entry as it was stored,
// the search key last, so that it is the prepared one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "collate/collation.h"
#include "tests/support/plain_collation.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::PlainCollate;
using testing_support::Ref;

constexpr int32_t kMaxHostKey = 1000;

// Letters of both cases and their accented forms (umlauts, sharp s),
// digits, separators, apostrophe, hyphen, byte 31, NUL and the two signs
// among the accented letters.
const std::string kAlphabet = std::string("aAeEoOsSzZ0159 .,;'-/\x1f") + '\0' +
                              "\xc4\xe4\xd6\xf6\xdc\xfc\xdf\xe9\xd7\xf7\xbf\xb2";

// The key as the library stores it: expanded, copied out of the buffer.
std::string Stored(const std::string& key) {
  FieldRef ref = Ref(key);
  vrn::ExpandKey(&ref);
  return std::string(static_cast<const char*>(ref.bytes), static_cast<size_t>(ref.length));
}

// Compares the expanded search key `key` (the prepared one, when it fits the
// buffer) with `entry` against the plain walk over the same bytes.
void ExpectPlainAnswer(const FieldRef& key, const std::string& entry) {
  const std::string search(static_cast<const char*>(key.bytes), static_cast<size_t>(key.length));
  int32_t left_search = 0;
  int32_t left_entry = 0;
  const int32_t expected = PlainCollate(search, entry, &left_search, &left_entry);
  const auto* entry_bytes = reinterpret_cast<const uint8_t*>(entry.data());
  const auto entry_length = static_cast<int16_t>(entry.size());
  vrn::MatchLengths consumed{};
  ASSERT_EQ(vrn::CollateKeysMeasured(&key, entry_bytes, entry_length, &consumed), expected)
      << testing::PrintToString(search) << " vs " << testing::PrintToString(entry);
  ASSERT_EQ(consumed.first, entry_length - left_entry) << testing::PrintToString(search);
  ASSERT_EQ(consumed.second, key.length - left_search) << testing::PrintToString(search);
  ASSERT_EQ(vrn::CollateKeys(&key, entry_bytes, entry_length), expected);
}

class RandomKeys {
 public:
  explicit RandomKeys(uint32_t seed) : random_(seed) {}
  uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }
  std::string Text(uint32_t length) {
    std::string text;
    for (uint32_t n = 0; n < length; ++n) text += kAlphabet[Below(kAlphabet.size())];
    return text;
  }
  // Mostly short keys, some up to the host key limit.
  uint32_t Length() {
    switch (Below(4)) {
      case 0:
        return 1 + Below(kMaxHostKey);
      case 1:
        return 1 + Below(64);
      default:
        return 1 + Below(20);
    }
  }

 private:
  std::mt19937 random_;
};

// Pairs that share a prefix of random length, up to the whole of one key:
// the shared bytes may end anywhere in a run of separators or bytes 31.
TEST(PreparedSearchKeyTest, GivesThePlainAnswerForRandomPairs) {
  RandomKeys keys(20261221);
  for (int round = 0; round < 60000; ++round) {
    const std::string search = keys.Text(keys.Length());
    std::string entry;
    switch (keys.Below(3)) {
      case 0:  // independent keys
        entry = keys.Text(keys.Length());
        break;
      case 1: {  // a prefix of the search key, then other bytes
        const uint32_t shared = keys.Below(static_cast<uint32_t>(search.size()) + 1);
        entry = search.substr(0, shared) + keys.Text(keys.Below(8));
        break;
      }
      default: {  // the search key with one byte changed, or its case
        entry = search;
        char& byte = entry[keys.Below(static_cast<uint32_t>(entry.size()))];
        byte = keys.Below(2) == 0 ? kAlphabet[keys.Below(kAlphabet.size())]
                                  : static_cast<char>(byte ^ 0x20);
        break;
      }
    }
    if (entry.size() > kMaxHostKey) entry.resize(kMaxHostKey);
    const std::string stored = Stored(entry);
    FieldRef key = Ref(search);
    vrn::ExpandKey(&key);
    ExpectPlainAnswer(key, stored);
    // Unexpanded entries too: the comparison must not rely on entries being
    // expanded.
    ExpectPlainAnswer(key, entry);
    vrn::RestoreKey(&key);
    if (HasFatalFailure()) return;
  }
}

// Keys at the lengths where the expansion changes: the buffer's size (a key
// expanded to exactly 512 bytes; one of 512 bytes or more is left as it is
// and compared unprepared) and the host key limit.
TEST(PreparedSearchKeyTest, GivesThePlainAnswerAtTheExpansionLimits) {
  struct Case {
    int32_t plain_bytes;  // bytes of the key before its accented letters
    int32_t accented;     // accented letters at its end
    int32_t changed_at;   // where the entry differs from it
  };
  const Case cases[] = {
      {1, 0, 0},     {0, 1, 0},     {255, 256, 510}, {256, 256, 511},
      {0, 300, 299}, {510, 1, 510}, {511, 0, 510},   {512, 0, 511},
      {500, 13, 3},  {999, 1, 998}, {1000, 0, 999},  {0, 1000, 999},
  };
  for (const Case& c : cases) {
    const std::string search = std::string(static_cast<size_t>(c.plain_bytes), 'k') +
                               std::string(static_cast<size_t>(c.accented), '\xfc');
    for (const char other : {'a', 'z', 'U', '\xdc', '-', ' ', '\x1f', '\0'}) {
      std::string entry = search;
      entry[static_cast<size_t>(c.changed_at)] = other;
      const std::string stored = Stored(entry);
      FieldRef key = Ref(search);
      vrn::ExpandKey(&key);
      ExpectPlainAnswer(key, stored);
      ExpectPlainAnswer(key, stored.substr(0, stored.size() / 2));
      ExpectPlainAnswer(key, stored + "0");
    }
  }
}

// The rules the shortcuts pass over: runs of separators and bytes 31 across
// the end of the shared bytes, NUL bytes ending a run, bytes 31 running to a
// key's end, case and accents that weigh alike.
TEST(PreparedSearchKeyTest, GivesThePlainAnswerOnTheRulesItPassesOver) {
  struct Pair {
    std::string search;
    std::string entry;
  };
  const Pair pairs[] = {
      {"ab  cd", "ab cd"},
      {"ab - cd", "ab -cd"},
      {"ab -", "ab - x"},
      {"ab\x1f\x1f", "ab\x1f"},
      {"ab\x1f", "ab"},
      {"ab", "ab\x1f\x1f"},
      {"a. b", std::string("a.\0b", 4)},
      {std::string("a \0b", 4), "a  b"},
      {"Strasse",
       "stra\xdf"
       "e"},
      {"M\xfcller", "Muller"},
      {"m\xfcller", "M\xdcLLER"},
      {"o'neil", "oneil"},
      {"o-neil", "o'neil"},
      {"12-3", "12 3"},
      {"x\xd7y", "x\xf7y"},
      {"\x1f", "\x1f\x1f"},
      {" ", "."},
  };
  for (const Pair& p : pairs) {
    for (const bool swapped : {false, true}) {
      const std::string& search = swapped ? p.entry : p.search;
      const std::string stored = Stored(swapped ? p.search : p.entry);
      FieldRef key = Ref(search);
      vrn::ExpandKey(&key);
      ExpectPlainAnswer(key, stored);
    }
  }
}

// A key expanded later into the same buffer replaces the prepared one: a
// FieldRef left over from the earlier key names the new bytes and is compared
// by them. A key left outside the buffer, and one whose preparation was
// forgotten before its bytes changed, are compared by their bytes too.
TEST(PreparedSearchKeyTest, IsNeverUsedForBytesItWasNotMadeFrom) {
  const std::string entry = Stored("kaese");
  const std::string first = "k\xe4se";
  const std::string second = "kz\xe4s";  // the same length and expansion
  FieldRef earlier = Ref(first);
  vrn::ExpandKey(&earlier);
  ExpectPlainAnswer(earlier, entry);
  FieldRef later = Ref(second);
  vrn::ExpandKey(&later);
  ASSERT_EQ(earlier.bytes, later.bytes);
  ASSERT_EQ(earlier.length, later.length);
  ExpectPlainAnswer(earlier, entry);
  EXPECT_GT(vrn::CollateKeys(&earlier, reinterpret_cast<const uint8_t*>(entry.data()),
                             static_cast<int16_t>(entry.size())),
            0);

  const std::string long_key(600, 'k');
  FieldRef outside = Ref(long_key);
  vrn::ExpandKey(&outside);
  EXPECT_EQ(outside.bytes, long_key.data());
  ExpectPlainAnswer(earlier, entry);  // the buffer still holds the second key
  ExpectPlainAnswer(outside, entry);

  std::string own = "kaese";
  FieldRef own_key = Ref(own);
  vrn::PrepareSearchKey(&own_key);
  ExpectPlainAnswer(own_key, entry);
  vrn::ForgetSearchKey();
  own[1] = 'z';
  ExpectPlainAnswer(own_key, entry);
}

}  // namespace
