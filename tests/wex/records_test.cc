// The record operations of the collating library through its exports: keys
// stored, found and walked in collation order, records with an author and a
// date (what is stored, what is delivered, the length limits), match lengths
// of lookups and walks, the filter on real authors and dates, long keys that
// are not expanded, and the refusals that record no message. Every call is
// checked to leave the host's FieldRefs and their bytes as they were; one test
// hands the library FieldRefs in read-only memory, so that a write would fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "platform/platform.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using namespace std::string_literals;

// Any date other than 0 makes WexStore put a header before the data; 0 stands for a record without
// one, so this value must stay nonzero.
constexpr int32_t kDate = 1700000000;
// A message no call of these tests records, to tell "no message" apart.
const char* const kMarker = vrn::kOpenFileError;

// Builds the four date bytes at the head of a dated record, lowest byte first, whatever the byte
// order of the machine. 77 becomes 4D 00 00 00. The cast to unsigned makes the shifts work on the
// two's complement bits of a negative date: -86400 is FFFEAE80 and becomes 80 AE FE FF.
std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  for (int n = 0; n < 4; ++n) {
    bytes[n] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * n)) & 0xFF);
  }
  return bytes;
}

// Makes key or data bytes readable in failure messages. Past 40 bytes the text is cut and the full
// size appended, so two long strings that differ later on but have the same size print alike.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < 40; ++i) {
    // Without the unsigned type a byte such as 0xFC would be negative, and the format would print
    // it as eight hex digits, more than the buffer of five characters holds.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (bytes.size() > 40) out += "...(" + std::to_string(bytes.size()) + ")";
  return "\"" + out + "\"";
}

// A host's key or data: the FieldRef handed to the library, with copies of it
// and of its bytes to show afterwards that the library wrote neither.
class HostField {
 public:
  // The FieldRef points into the object's own string, so `bytes_` has to be initialised before
  // `ref_`, and `ref_` before `saved_ref_`; the order of the member declarations decides this. The
  // length is narrowed to 16 bits, which limits the keys and data of these tests to 32,767 bytes.
  explicit HostField(std::string bytes)
      : bytes_(std::move(bytes)),
        saved_bytes_(bytes_),
        ref_{bytes_.data(), static_cast<int16_t>(bytes_.size())},
        saved_ref_(ref_) {}
  // A FieldRef as a careless host may build it (null bytes, any length).
  HostField(const void* bytes, int16_t length) : ref_{bytes, length}, saved_ref_(ref_) {}
  // A copy would carry a FieldRef that still points into the string of the object it was copied
  // from.
  HostField(const HostField&) = delete;
  HostField& operator=(const HostField&) = delete;

  const FieldRef* ref() const { return &ref_; }
  // Compares pointer, length and contents separately, since a library that expands keys could
  // leave a changed pointer or length behind as well as changed bytes. For a field made from a raw
  // pointer both strings are empty, so there the pointer and length alone are tested.
  void ExpectUnchanged(const std::string& call) const {
    EXPECT_EQ(ref_.bytes, saved_ref_.bytes) << call << " rewrote the FieldRef's pointer";
    EXPECT_EQ(ref_.length, saved_ref_.length) << call << " rewrote the FieldRef's length";
    EXPECT_EQ(bytes_, saved_bytes_) << call << " wrote into the host's bytes";
  }

 private:
  // Keep this order of declarations: the constructor takes the address of `bytes_` for `ref_` and
  // then copies `ref_`.
  std::string bytes_;
  std::string saved_bytes_;
  FieldRef ref_;
  FieldRef saved_ref_;
};

// What a retrieval delivered, copied before the next call.
struct Delivered {
  // With `found` false the other fields keep these defaults, except `message`, which is filled for
  // failed calls too. Tests that expect a miss must therefore look at `found` or `message` and not
  // at the key.
  bool found = false;
  std::string key;
  std::string data;
  int16_t match_state = 0;
  int16_t first = 0;
  int16_t second = 0;
  bool has_author = false;
  std::string author;
  bool author_before_data = false;  // the author text ends right before the data
  int32_t date = 0;
  int32_t reserved = 0;
  const char* message = nullptr;  // the last error message after the call
};

// Turns the returned pointer into an independent copy. The library delivers through the one global
// g_record_view, which the next retrieval fills again, so a test that kept the pointer would
// compare the later record.
Delivered Capture(const RecordView* view) {
  Delivered d;
  d.message = vrn::LastFailure();
  if (view == nullptr) return d;
  EXPECT_EQ(view, &vrn::g_record_view);
  d.found = true;
  d.key = testing_support::KeyOfView(view);
  d.data = testing_support::DataOfView(view);
  d.match_state = view->match_state;
  d.first = view->first_match_length;
  d.second = view->second_match_length;
  d.has_author = view->record_author != nullptr;
  if (d.has_author) {
    d.author = view->record_author;
    // The author text is followed by its NUL and then by the data. For "Meier" the data must
    // therefore start 5 + 1 = 6 bytes after the author pointer, which shows that the author is
    // delivered from within the record.
    d.author_before_data =
        view->record_author + d.author.size() + 1 == static_cast<const char*>(view->data.bytes);
  }
  d.date = view->record_date;
  d.reserved = view->reserved;
  return d;
}

using RawRecords = std::vector<std::pair<std::string, std::string>>;

// Callback for WalkDatabaseFile: `context` must be the RawRecords that receives the pairs. Strings
// are built with explicit lengths, because stored keys end in NULs and dated records contain them.
void CollectRaw(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
                int16_t data_length) {
  static_cast<RawRecords*>(context)->emplace_back(
      std::string(reinterpret_cast<const char*>(key), key_length),
      std::string(reinterpret_cast<const char*>(data), data_length));
}

// Wraps the exports so that a test gets plain values and copies back. The wrappers that pass a key
// build a fresh HostField for it and check it right after the call, so a stray write is reported
// at the operation that made it.
class WexRecordsTest : public testing_support::PageStoreTest {
 protected:
  int32_t Open(const std::string& name, int32_t mode) {
    return WexOpen(dir_.File(name).c_str(), mode, 0, 0);
  }

  // WexClose with commit, then the consistency walk of the file: the records
  // as they lie in it (keys expanded, data with their headers).
  RawRecords CommitAndWalk(int32_t db) {
    // The path is fetched and copied while the database is still open, because the number no
    // longer names a database after WexClose, and the walk below needs the path of the committed
    // file.
    const char* name = WexFname(db, 0);
    const std::string path = name != nullptr ? name : "";
    EXPECT_EQ(WexClose(db, VRNWEX_CLOSE_COMMIT), 0);
    RawRecords raw;
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path.c_str(), &CollectRaw, &raw, testing_support::LibraryOrder());
    EXPECT_TRUE(report.ok) << path << ": " << report.problem;
    // The walk's own count must match the number of callbacks, or the records checked by the tests
    // would not be all that the file holds.
    EXPECT_EQ(report.records, static_cast<int64_t>(raw.size()));
    return raw;
  }

  // Returns the result of WexStore: 1 for a new record, 0 when a record with an equal key was
  // replaced, -1 for a refusal. Without author and date the record is stored without a header.
  int32_t Store(int32_t db, const std::string& key, const std::string& data,
                const char* author = nullptr, int32_t date = 0) {
    HostField k(key);
    HostField d(data);
    const int32_t result = WexStore(db, k.ref(), d.ref(), author, date);
    k.ExpectUnchanged("WexStore key " + Printable(key));
    d.ExpectUnchanged("WexStore data");
    return result;
  }
  // Returns the result of WexDelete: 0 when a record with an equal key was removed, -1 when none
  // was found or the call was refused. The tests tell those two apart by the recorded message.
  int32_t Delete(int32_t db, const std::string& key) {
    HostField k(key);
    const int32_t result = WexDelete(db, k.ref());
    k.ExpectUnchanged("WexDelete " + Printable(key));
    return result;
  }
  // The modes, as the tests below use them: 0, 10 and 11 look for an equal key, 1 takes the
  // nearest key at or after the given one, 2 the nearest after it, -1 the nearest at or before it,
  // and -2 the nearest before it.
  Delivered Get(int32_t db, const std::string& key, int32_t mode) {
    HostField k(key);
    const Delivered d = Capture(WexGet(db, k.ref(), mode));
    k.ExpectUnchanged("WexGet " + Printable(key));
    return d;
  }
  // Without a key the library gets a null FieldRef and has nothing to measure against. An empty
  // string is something else: it is passed as a key of length 0 and compared with the delivered
  // one.
  Delivered Next(int32_t db, const std::optional<std::string>& key = std::nullopt) {
    if (!key) return Capture(WexNext(db, nullptr));
    HostField k(*key);
    const Delivered d = Capture(WexNext(db, k.ref()));
    k.ExpectUnchanged("WexNext " + Printable(*key));
    return d;
  }
  // The counterpart of Next in the other direction, with the same difference between no key and an
  // empty key. A given key does not choose the record; it is measured against the one the step
  // arrives at.
  Delivered Prev(int32_t db, const std::optional<std::string>& key = std::nullopt) {
    if (!key) return Capture(WexPrev(db, nullptr));
    HostField k(*key);
    const Delivered d = Capture(WexPrev(db, k.ref()));
    k.ExpectUnchanged("WexPrev " + Printable(*key));
    return d;
  }

  // The keys and data of a walk with WexNext from where the database stands.
  RawRecords WalkForward(int32_t db) {
    RawRecords out;
    for (Delivered d = Next(db); d.found; d = Next(db)) out.emplace_back(d.key, d.data);
    // The loop stops at the first null view, which an error would cause too. The message makes
    // sure that the walk ended because no record was left.
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    return out;
  }
};

// Looks for `actual` among the parts between the bars. For "abc|ABC|Abc" the parts start at 0, 4
// and 8. No bar follows the last one, so the length passed to substr is huge and is cut at the end
// of the string. A key that itself contains a bar cannot be listed this way.
bool IsOneOf(const std::string& alternatives, const std::string& actual) {
  size_t start = 0;
  while (true) {
    const size_t bar = alternatives.find('|', start);
    if (alternatives.substr(start, bar - start) == actual) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// ---------------------------------------------------------------------------
// Collated keys

TEST_F(WexRecordsTest, StoredKeysCollateAndReplaceTheirEquals) {
  // The results show which stores found an equal key, and the walk shows the data that survived.
  // Where keys are equal the walk lists several spellings, since the test leaves open which of
  // them the file keeps after a replacement.
  struct Case {
    const char* name;
    std::vector<std::string> keys;  // stored in order, the data "d<index>"
    std::vector<int32_t> results;
    std::vector<std::pair<std::string, std::string>> walk;  // key alternatives split by '|'
  };
  // Keys are compared in their expanded form. "M\xFCller" and "M\xFBller" have equal weights and
  // one appended NUL each, so the second store replaces the first. "\xE4b" becomes three bytes
  // ending in NUL, and at the third byte 0 is less than 'c', so it comes before "abc". "Stra\xDFe"
  // comes before "Strasse" because 'e' meets 's' at the sixth byte.
  const Case cases[] = {
      {"an accent for another is the same key",
       {"M\xFCller", "M\xFBller"},
       {1, 0},
       {{"M\xFCller|M\xFBller", "d1"}}},
      {"an accent against none: separate, the accented later",
       {"M\xFCller", "Muller"},
       {1, 1},
       {{"Muller", "d1"}, {"M\xFCller", "d0"}}},
      {"sharp s weighs as one s",
       {"Strasse",
        "Stra\xDF"
        "e"},
       {1, 1},
       {{"Stra\xDF"
         "e",
         "d1"},
        {"Strasse", "d0"}}},
      {"case is ignored", {"abc", "ABC", "Abc"}, {1, 0, 0}, {{"abc|ABC|Abc", "d2"}}},
      {"a host key ending in NUL equals the expanded key",
       {"M\xFCller", "Muller\0"s},
       {1, 0},
       {{"M\xFCller|Muller", "d1"}}},
      {"more accented letters sort later",
       {"M\xF6"
        "b\xE9l",
        "M\xF6"
        "bel",
        "Mobel"},
       {1, 1, 1},
       {{"Mobel", "d2"},
        {"M\xF6"
         "bel",
         "d1"},
        {"M\xF6"
         "b\xE9l",
         "d0"}}},
      {"the appended NUL sorts before letters",
       {"abc",
        "\xE4"
        "b"},
       {1, 1},
       {{"\xE4"
         "b",
         "d1"},
        {"abc", "d0"}}},
      {"separators count as one",
       {"a b", "a,b", "ab"},
       {1, 0, 1},
       {{"a b|a,b", "d1"}, {"ab", "d2"}}},
      {"trailing NULs of a host key are not delivered", {"abc\0\0"s}, {1}, {{"abc", "d0"}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "keys" + std::to_string(index++) + ".db";
    const int32_t db = Open(name, VRNWEX_OPEN_CREATE);
    ASSERT_GE(db, 0);
    for (size_t n = 0; n < c.keys.size(); ++n) {
      // The data carries the index of the store, so the walk can tell which store wrote last:
      // after "abc", "ABC", "Abc" the single record must hold "d2".
      EXPECT_EQ(Store(db, c.keys[n], 'd' + std::to_string(n)), c.results[n])
          << Printable(c.keys[n]);
    }
    CommitAndWalk(db);
    const int32_t again = Open(name, VRNWEX_OPEN_READ);
    ASSERT_GE(again, 0);
    // The walk runs on the reopened file and not on the database that did the storing, so it sees
    // what the commit wrote, starting at the first record.
    const RawRecords walk = WalkForward(again);
    ASSERT_EQ(walk.size(), c.walk.size());
    for (size_t n = 0; n < walk.size(); ++n) {
      EXPECT_TRUE(IsOneOf(c.walk[n].first, walk[n].first))
          << "record " << n << " has key " << Printable(walk[n].first);
      EXPECT_EQ(walk[n].second, c.walk[n].second) << "record " << n;
    }
    EXPECT_EQ(WexClose(again, VRNWEX_CLOSE_DISCARD), 0);
  }
}

TEST_F(WexRecordsTest, LookupsMeasureTheMatch) {
  const int32_t db = Open("lookup.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  const std::string strasse =
      "Stra\xDF"
      "e";
  for (const std::string& key : {"Muller"s, "M\xFCller"s, strasse}) {
    ASSERT_EQ(Store(db, key, "of " + key), 1);
  }
  // `state` is the search key measured against the delivered key, `first` the bytes matched of the
  // delivered key and `second` those of the host's key. The appended NULs count in neither, unless
  // the host's own key contains them.
  struct Row {
    std::string key;
    int32_t mode;
    const char* expect;  // null: "Record not found"
    int16_t state;
    int16_t first;
    int16_t second;
  };
  // Traces of the unequal rows: "M\xFCl" is expanded to four bytes, so its NUL meets the second
  // 'l' of "Muller", 0 - 108 = -108 after three equal bytes. "Mz" against "M\xFCller" differs at
  // the second byte, 'z' - 'u' = 122 - 117 = 5. Mode 2 steps from "M\xFCller" to "Stra\xDFe",
  // where 'm' - 's' = 109 - 115 = -6 with nothing matched.
  const Row rows[] = {
      // The stored key is 7 bytes long (one appended NUL), delivered as 6.
      {"M\xDCLLER", 0, "M\xFCller", 0, 6, 6},
      {"m\xFCller", 0, "M\xFCller", 0, 6, 6},
      {"M\xFCller", 10, "M\xFCller", 0, 6, 6},
      {"M\xFCller", 11, "M\xFCller", 0, 6, 6},
      {"M\xFCller", 1, "M\xFCller", 0, 6, 6},
      {"M\xFCller", -1, "M\xFCller", 0, 6, 6},
      // Seven bytes of the host's key match.
      {"Muller\0"s, 0, "M\xFCller", 0, 6, 7},
      {"MULLER", 0, "Muller", 0, 6, 6},
      {"STRA\xDF"
       "E",
       0,
       "Stra\xDF"
       "e",
       0, 6, 6},
      {"STRASSE", 0, nullptr, 0, 0, 0},
      {"MUELLER", 0, nullptr, 0, 0, 0},
      // The appended NUL of "M\xFCl" stops the match before the fourth letter.
      {"M\xFCl", 1, "Muller", -108, 3, 3},
      {"M\xFCller", 2,
       "Stra\xDF"
       "e",
       -6, 0, 0},
      {"M\xFCller", -2, "Muller", 1, 6, 6},
      {"Mz", -1, "M\xFCller", 5, 1, 1},
      {"Mz", -2, "M\xFCller", 5, 1, 1},
      {"Muller", -2, nullptr, 0, 0, 0},
      {"Stra\xDF"
       "e",
       2, nullptr, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Printable(row.key) + " mode " + std::to_string(row.mode));
    const Delivered d = Get(db, row.key, row.mode);
    // For a miss no view is delivered, so the row's numbers are placeholders and are not compared.
    if (row.expect == nullptr) {
      EXPECT_FALSE(d.found) << Printable(d.key);
      EXPECT_EQ(d.message, vrn::kRecordNotFound);
      continue;
    }
    ASSERT_TRUE(d.found) << d.message;
    EXPECT_EQ(d.message, nullptr);
    EXPECT_EQ(d.key, row.expect);
    EXPECT_EQ(d.data, "of " + std::string(row.expect));
    EXPECT_EQ(d.match_state, row.state);
    EXPECT_EQ(d.first, row.first);
    EXPECT_EQ(d.second, row.second);
  }
  // The lookups changed nothing, so this commit mainly runs the consistency walk over the three
  // stored keys.
  CommitAndWalk(db);
}

TEST_F(WexRecordsTest, DeleteFindsTheCollatedKey) {
  const int32_t db = Open("delete.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  ASSERT_EQ(Store(db, "Muller", "plain"), 1);
  ASSERT_EQ(Store(db, "M\xFCller", "accented"), 1);
  // The rows depend on their order, since `left` describes the database after this delete and
  // those before it. The third row fails because the second, spelled "M\xDCLLER", has already
  // removed the accented record.
  struct Row {
    std::string key;
    int32_t result;
    std::vector<std::string> left;  // data of the records left, in order
  };
  const Row rows[] = {
      {"MUELLER", -1, {"plain", "accented"}},
      {"M\xDCLLER", 0, {"plain"}},
      {"M\xFCller", -1, {"plain"}},
      {"MULLER", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Printable(row.key));
    // The marker is recorded before the call so that both outcomes can be told apart: a failed
    // delete replaces it with its own message, a successful one leaves it there.
    vrn::RecordFailure(kMarker);
    EXPECT_EQ(Delete(db, row.key), row.result);
    if (row.result < 0) {
      EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    } else {
      EXPECT_EQ(vrn::LastFailure(), kMarker) << "a successful delete keeps the message";
    }
    std::vector<std::string> left;
    // The empty key sorts before the stored ones, so mode 2, the nearest key after it, starts the
    // walk at the first record wherever the delete left the position.
    for (Delivered d = Get(db, "", 2); d.found; d = Next(db)) left.push_back(d.data);
    EXPECT_EQ(left, row.left);
  }
  // Same letters and as many accented ones, wherever they stand: the same key.
  ASSERT_EQ(Store(db, "Mull\xE9r", "again"), 1);
  EXPECT_EQ(Delete(db, "M\xFCller"), 0);
  EXPECT_TRUE(CommitAndWalk(db).empty());
}

// ---------------------------------------------------------------------------
// Attributed records

TEST_F(WexRecordsTest, AttributedRecordsAreStoredAndRecognised) {
  // The rows below hold pointers into these two strings, so both must live as long as the table.
  const std::string a25(25, 'w');
  const std::string a26(26, 'w');
  // `raw` is what must lie in the file, the `out_` fields what a retrieval makes of it. They part
  // where a header was written but is not recognised on reading: then the header bytes are
  // delivered as part of the data.
  struct Row {
    const char* name;
    const char* author;
    int32_t date;
    std::string data;
    std::string raw;         // the data as stored
    const char* out_author;  // delivered author; null: none
    int32_t out_date;        // delivered date
    std::string out_data;    // delivered data
  };
  const std::string digits = "0123456789";
  // A dated record is stored as four date bytes, the author, a NUL and the data. On reading the
  // bytes alone decide: the author may have up to 25 characters, and at least one data byte other
  // than NUL must follow. The smallest recognised record has 4 + 1 + 1 = 6 bytes. Undated data
  // that happen to have this form are therefore delivered with an author, as the row with 77 and
  // "Bob" shows.
  const Row rows[] = {
      {"no date: the author is not read", "Meier", 0, digits, digits, nullptr, 0, digits},
      {"no date, no author", nullptr, 0, "abc", "abc", nullptr, 0, "abc"},
      {"date and author", "Meier", kDate, digits, Le32(kDate) + "Meier\0"s + digits, "Meier", kDate,
       digits},
      {"a null author is stored empty", nullptr, kDate, "xyz", Le32(kDate) + "\0xyz"s, "", kDate,
       "xyz"},
      {"empty author", "", kDate, "xyz", Le32(kDate) + "\0xyz"s, "", kDate, "xyz"},
      {"six bytes in all", "", kDate, "z", Le32(kDate) + "\0z"s, "", kDate, "z"},
      {"negative date", "Ann", -86400, "q", Le32(-86400) + "Ann\0q"s, "Ann", -86400, "q"},
      {"25-character author", a25.c_str(), kDate, "x", Le32(kDate) + a25 + "\0x"s, a25.c_str(),
       kDate, "x"},
      {"26-character author: not recognised", a26.c_str(), kDate, "x", Le32(kDate) + a26 + "\0x"s,
       nullptr, 0, Le32(kDate) + a26 + "\0x"s},
      {"empty data: not recognised", "Meier", kDate, "", Le32(kDate) + "Meier\0"s, nullptr, 0,
       Le32(kDate) + "Meier\0"s},
      {"data beginning with NUL: not recognised", "Meier", kDate, "\0abc"s,
       Le32(kDate) + "Meier\0\0abc"s, nullptr, 0, Le32(kDate) + "Meier\0\0abc"s},
      {"undated data that look attributed", nullptr, 0, Le32(77) + "Bob\0hello"s,
       Le32(77) + "Bob\0hello"s, "Bob", 77, "hello"},
      {"undated five bytes", nullptr, 0, "abcd\0"s, "abcd\0"s, nullptr, 0, "abcd\0"s},
  };
  const int count = static_cast<int>(std::size(rows));
  // Gives "ka", "kb" and so on, one letter per row, so that the collation order is the order of
  // the table and the walks below can be compared by index. This holds for up to 26 rows.
  auto key_of = [](int n) { return "k" + std::string(1, static_cast<char>('a' + n)); };
  // The ASSERT in this lambda leaves the lambda and not the test, so the remaining rows are still
  // checked after a miss.
  auto check = [&](const Row& row, const Delivered& d) {
    ASSERT_TRUE(d.found) << d.message;
    EXPECT_EQ(d.data, row.out_data);
    EXPECT_EQ(d.date, row.out_date);
    EXPECT_EQ(d.reserved, 0);
    EXPECT_EQ(d.has_author, row.out_author != nullptr);
    if (row.out_author != nullptr && d.has_author) {
      EXPECT_EQ(d.author, row.out_author);
      EXPECT_TRUE(d.author_before_data) << "the author lies in the record, before the data";
    }
  };

  const int32_t db = Open("attributed.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(rows[n].name);
    ASSERT_EQ(Store(db, key_of(n), rows[n].data, rows[n].author, rows[n].date), 1);
    // Each record is checked three times: here before the commit, then raw in the file, and last
    // through a walk of the reopened database.
    check(rows[n], Get(db, key_of(n), 0));
  }
  const RawRecords raw = CommitAndWalk(db);
  ASSERT_EQ(static_cast<int>(raw.size()), count);
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(rows[n].name);
    EXPECT_EQ(raw[n].first, key_of(n));
    // Comparing the printable forms gives readable failures. It loses nothing here, because the
    // longest record has 4 + 26 + 1 + 1 = 32 bytes, below the 40 that are printed.
    EXPECT_EQ(Printable(raw[n].second), Printable(rows[n].raw));
  }
  const int32_t again = Open("attributed.db", VRNWEX_OPEN_READ);
  ASSERT_GE(again, 0);
  for (int n = 0; n < count; ++n) {
    SCOPED_TRACE(rows[n].name);
    check(rows[n], Next(again));
  }
}

TEST_F(WexRecordsTest, AttributedDataLengthLimits) {
  struct Row {
    const char* name;
    const char* author;
    int32_t date;
    int32_t data_length;
    int32_t result;
    const char* message;  // kMarker: none recorded
    int32_t stored_length;
  };
  // The limit of 3062 bytes applies to header and data together. "Meier" needs 4 + 5 + 1 = 10
  // bytes, so 3052 data bytes fit and 3053 do not; an empty or null author needs 5, which leaves
  // 3057. Data over 3062 bytes by themselves are refused without a message, while data that become
  // too long through the header are refused with kInvalidLengthOrMode.
  const Row rows[] = {
      {"header and data fill 3062 bytes", "Meier", kDate, 3052, 1, kMarker, 3062},
      {"one byte more", "Meier", kDate, 3053, -1, vrn::kInvalidLengthOrMode, 0},
      {"3062 data bytes with a date", "Meier", kDate, 3062, -1, vrn::kInvalidLengthOrMode, 0},
      {"empty author, 3062 in all", "", kDate, 3057, 1, kMarker, 3062},
      {"null author, 3063 in all", nullptr, kDate, 3058, -1, vrn::kInvalidLengthOrMode, 0},
      {"3062 data bytes without a date", "Meier", 0, 3062, 1, kMarker, 3062},
      {"3063 data bytes without a date", nullptr, 0, 3063, -1, kMarker, 0},
      {"3063 data bytes with a date", "Meier", kDate, 3063, -1, kMarker, 0},
  };
  const int32_t db = Open("limits.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  std::map<std::string, int32_t> expected;  // key -> stored data length
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string key = 'r' + std::to_string(n++);
    std::string data(static_cast<size_t>(row.data_length), 'v');
    vrn::RecordFailure(kMarker);
    EXPECT_EQ(Store(db, key, data, row.author, row.date), row.result);
    // Read before the Get below, which records its own message when the key was refused and is not
    // found.
    EXPECT_EQ(vrn::LastFailure(), row.message);
    const Delivered d = Get(db, key, 0);
    EXPECT_EQ(d.found, row.result == 1);
    if (row.result == 1) {
      expected[key] = row.stored_length;
      EXPECT_EQ(d.data, data);
      EXPECT_EQ(d.date, row.date);
    }
  }
  const RawRecords raw = CommitAndWalk(db);
  std::map<std::string, int32_t> stored;
  for (const auto& [key, data] : raw) stored[key] = static_cast<int32_t>(data.size());
  // Comparing the whole maps catches a refused record that reached the file as well as an accepted
  // one with a wrong length.
  EXPECT_EQ(stored, expected);
}

TEST_F(WexRecordsTest, HeaderBlockThatCannotBeAllocatedStoresNothing) {
  const int32_t db = Open("alloc.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  ASSERT_EQ(Store(db, "kept", "old"), 1);
  // "new" would add a record, while "kept" and "KEPT" would replace the existing one, being equal
  // to it in the collation. In none of the cases may the failed store have touched the old record.
  for (const char* key : {"new", "kept", "KEPT"}) {
    SCOPED_TRACE(key);
    platform::FaultPlan plan;
    // Makes the first allocation after arming fail. The store must carry a date, since the block
    // in question is the one that joins header and data.
    plan.fail_at[platform::kFaultAlloc] = 1;
    platform::ArmFaults(plan);
    EXPECT_EQ(Store(db, key, "replacement", "Meier", kDate), -1);
    // The count ties the -1 above to the armed allocation, as other refusals return the same
    // number. It is read before the faults are disarmed.
    EXPECT_EQ(platform::FaultCount(platform::kFaultAlloc), 1);
    platform::DisarmFaults();
    EXPECT_EQ(vrn::LastFailure(), vrn::kMemoryAllocationError);
  }
  EXPECT_FALSE(Get(db, "new", 0).found);
  const Delivered kept = Get(db, "kept", 0);
  // A replacement that removed the old record before it had its memory would show here as lost
  // data or a date other than 0.
  EXPECT_EQ(kept.data, "old");
  EXPECT_EQ(kept.date, 0);
  // Once memory is there again the same store goes through.
  EXPECT_EQ(Store(db, "new", "replacement", "Meier", kDate), 1);
  const RawRecords raw = CommitAndWalk(db);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], std::make_pair("kept"s, "old"s));
  EXPECT_EQ(raw[1].first, "new");
  EXPECT_EQ(raw[1].second, Le32(kDate) + "Meier\0replacement"s);
}

// ---------------------------------------------------------------------------
// Refusals

TEST_F(WexRecordsTest, StoreAndDeleteRefuseUnusableArgumentsWithoutMessage) {
  const std::string path = dir_.File("refuse.db");
  const int32_t db = Open("refuse.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  ASSERT_EQ(Store(db, "a", "x"), 1);
  const std::string k1001(1001, 'k');
  const std::string k3063(3063, 'k');
  const std::string k(4, 'k');
  const std::string v(4, 'v');
  // One database is open in this test, so the next number is in range but names no open database.
  const int32_t closed = db + 1;
  struct Row {
    const char* name;
    int32_t db;
    const void* key;
    int16_t key_length;
    const void* data;
    int16_t data_length;
    bool store;  // else delete
    int32_t date;
  };
  // Store and delete have different key limits: a store refuses 1001 bytes, a delete only from
  // 3063 on. Null bytes are refused even with length 0. Several rows carry a date because a dated
  // store has a header to build first, and it must refuse bad arguments just as silently, without
  // reading data of negative length.
  const Row rows[] = {
      {"store: key of 1001 bytes", db, k1001.data(), 1001, v.data(), 4, true, 0},
      {"store: key of 1001 bytes, dated", db, k1001.data(), 1001, v.data(), 4, true, kDate},
      {"store: negative key length", db, k.data(), -1, v.data(), 4, true, 0},
      {"store: negative key length, dated", db, k.data(), -4, v.data(), 4, true, kDate},
      {"store: negative data length", db, k.data(), 4, v.data(), -1, true, 0},
      {"store: negative data length, dated", db, k.data(), 4, v.data(), -2, true, kDate},
      {"store: key bytes null", db, nullptr, 4, v.data(), 4, true, 0},
      {"store: empty key with null bytes", db, nullptr, 0, v.data(), 4, true, 0},
      {"store: data bytes null", db, k.data(), 4, nullptr, 0, true, kDate},
      {"store: data bytes null, length 4", db, k.data(), 4, nullptr, 4, true, 0},
      {"store: database out of range", 16, k.data(), 4, v.data(), 4, true, 0},
      {"store: database negative", -1, k.data(), 4, v.data(), 4, true, 0},
      {"store: database not open", closed, k.data(), 4, v.data(), 4, true, kDate},
      {"delete: key of 3063 bytes", db, k3063.data(), 3063, nullptr, 0, false, 0},
      {"delete: negative key length", db, k.data(), -1, nullptr, 0, false, 0},
      {"delete: key bytes null", db, nullptr, 1, nullptr, 0, false, 0},
      {"delete: empty key with null bytes", db, nullptr, 0, nullptr, 0, false, 0},
      {"delete: database out of range", 16, k.data(), 4, nullptr, 0, false, 0},
      {"delete: database not open", closed, k.data(), 4, nullptr, 0, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The raw constructor passes pointer and length on as they are, which lets a row combine a
    // null pointer or a negative length that a string could not produce.
    HostField key(row.key, row.key_length);
    HostField data(row.data, row.data_length);
    vrn::RecordFailure(kMarker);
    const int32_t result = row.store ? WexStore(row.db, key.ref(), data.ref(), "Meier", row.date)
                                     : WexDelete(row.db, key.ref());
    EXPECT_EQ(result, -1);
    // The marker still being there shows that the refusal recorded nothing, not even "Record not
    // found".
    EXPECT_EQ(vrn::LastFailure(), kMarker);
    key.ExpectUnchanged(row.name);
    data.ExpectUnchanged(row.name);
  }
  // Null FieldRefs.
  HostField key("a");
  HostField data("y");
  vrn::RecordFailure(kMarker);
  EXPECT_EQ(WexStore(db, nullptr, data.ref(), nullptr, 0), -1);
  EXPECT_EQ(WexStore(db, key.ref(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(WexStore(db, key.ref(), nullptr, "Meier", kDate), -1);
  EXPECT_EQ(WexDelete(db, nullptr), -1);
  EXPECT_EQ(vrn::LastFailure(), kMarker);

  // The limits themselves pass: a key of 1000 bytes is stored, a delete key
  // of 3062 bytes is looked for.
  const std::string k1000(1000, 'k');
  EXPECT_EQ(Store(db, k1000, "long"), 1);
  EXPECT_EQ(Get(db, k1000, 0).key, k1000);
  // Here -1 comes with a message: the key passed the length check and was looked up, though no key
  // this long can be stored. For 3063 bytes the same number comes without one.
  EXPECT_EQ(Delete(db, std::string(3062, 'k')), -1);
  EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);

  const RawRecords raw = CommitAndWalk(db);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], std::make_pair("a"s, "x"s));
  EXPECT_EQ(raw[1].first, k1000);

  // A read-only database refuses both without a message.
  const int32_t ro = WexOpen(path.c_str(), VRNWEX_OPEN_READ, 0, 0);
  ASSERT_GE(ro, 0);
  vrn::RecordFailure(kMarker);
  // Store with and without a date are both tried, so the read-only check is shown to hold on both
  // paths. The Get at the end shows that reading still works after the refusals.
  EXPECT_EQ(Store(ro, "b", "y"), -1);
  EXPECT_EQ(Store(ro, "b", "y", "Meier", kDate), -1);
  EXPECT_EQ(Delete(ro, "a"), -1);
  EXPECT_EQ(vrn::LastFailure(), kMarker);
  EXPECT_EQ(Get(ro, "a", 0).data, "x");
}

TEST_F(WexRecordsTest, RefusedRetrievalsLeaveMessageAndPosition) {
  const int32_t db = Open("get.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(Store(db, key, key), 1);
  // Puts the position on "b" and fills the global view, which gives the refusals below something
  // to disturb.
  ASSERT_EQ(Get(db, "b", 0).key, "b");
  // Copied by value, since the global itself is what the later comparison looks at.
  const RecordView before = vrn::g_record_view;

  // WexGet refuses this field, while WexNext further down accepts it. Null bytes with a length of
  // 3 are refused by both.
  HostField null_bytes(nullptr, 0);
  HostField null_bytes_with_length(nullptr, 3);
  // A negative length would be delivered as a negative match length.
  HostField negative_length("b", -1);
  HostField key("b");
  // The list includes 3, which is not among the lookup modes; with bad arguments it too returns
  // without a message.
  for (int32_t mode : {0, 1, 2, -1, -2, 10, 11, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    vrn::RecordFailure(kMarker);
    EXPECT_EQ(WexGet(db, nullptr, mode), nullptr);
    EXPECT_EQ(WexGet(db, null_bytes.ref(), mode), nullptr);
    EXPECT_EQ(WexGet(db, null_bytes_with_length.ref(), mode), nullptr);
    EXPECT_EQ(WexGet(db, negative_length.ref(), mode), nullptr);
    for (int32_t other : {-1, 16, db + 1}) EXPECT_EQ(WexGet(other, key.ref(), mode), nullptr);
    EXPECT_EQ(vrn::LastFailure(), kMarker);
  }
  vrn::RecordFailure(kMarker);
  EXPECT_EQ(WexNext(db, null_bytes_with_length.ref()), nullptr);
  EXPECT_EQ(WexPrev(db, null_bytes_with_length.ref()), nullptr);
  EXPECT_EQ(WexNext(db, negative_length.ref()), nullptr);
  EXPECT_EQ(WexPrev(db, negative_length.ref()), nullptr);
  for (int32_t other : {-1, 16, db + 1}) {
    EXPECT_EQ(WexNext(other, key.ref()), nullptr);
    EXPECT_EQ(WexPrev(other, nullptr), nullptr);
  }
  EXPECT_EQ(vrn::LastFailure(), kMarker);
  null_bytes.ExpectUnchanged("refused retrievals");
  null_bytes_with_length.ExpectUnchanged("refused retrievals");
  negative_length.ExpectUnchanged("refused retrievals");
  key.ExpectUnchanged("refused retrievals");
  const RecordView& after = vrn::g_record_view;
  // The fields are compared one by one because the struct has no comparison of its own, and
  // pointers are compared as pointers: a refilled view would differ even where the text is the
  // same.
  EXPECT_TRUE(after.key.bytes == before.key.bytes && after.key.length == before.key.length &&
              after.data.bytes == before.data.bytes && after.data.length == before.data.length &&
              after.match_state == before.match_state &&
              after.first_match_length == before.first_match_length &&
              after.second_match_length == before.second_match_length &&
              after.record_author == before.record_author &&
              after.record_date == before.record_date)
      << "a refused retrieval fills nothing";

  // The walk goes on from "b".
  EXPECT_EQ(Next(db).key, "c");
  EXPECT_EQ(Prev(db).key, "b");
  // An empty key without bytes is a key: it matches nothing.
  const Delivered d = Capture(WexNext(db, null_bytes.ref()));
  EXPECT_EQ(d.key, "c");
  // The length of 0 ends the comparison before the first byte, so the key is less than "c" and
  // neither count rises.
  EXPECT_LT(d.match_state, 0);
  EXPECT_EQ(d.first, 0);
  EXPECT_EQ(d.second, 0);
  CommitAndWalk(db);
}

// ---------------------------------------------------------------------------
// Match lengths of walks

TEST_F(WexRecordsTest, WalksMeasureTheGivenKeyAndKeepTheLastLengthsWithoutOne) {
  enum Op { kGet, kNext, kPrev };
  // kNoKey passes a null FieldRef, kGiven a key with bytes, and kEmptyNullBytes a FieldRef with a
  // null pointer and length 0, which a std::string could not supply.
  enum KeyKind { kNoKey, kGiven, kEmptyNullBytes };
  struct Step {
    Op op;
    KeyKind kind;
    std::string key;
    int32_t mode;
    const char* expect;  // null: "Record not found"
    int16_t state;
    int16_t first;
    int16_t second;
  };
  struct Sequence {
    const char* name;
    std::vector<std::string> keys;
    std::vector<Step> steps;
  };
  const std::string strasse =
      "Stra\xDF"
      "e";
  // A step without a key has nothing to measure: the state only tells the direction, -1 after Next
  // and 1 after Prev, and the lengths stay those of the call before. The steps of a sequence
  // therefore build on each other. After "abcdefgh" with 8 and 8, Next to "Abd" cuts the first
  // length to 3. Going back to "Abcdefgh" leaves it at 3, and "Ab" cuts it to 2, while the second
  // stays 8. "ABCD" against "Abcdefgh" then gives 4 - 8 = -4.
  const Sequence sequences[] = {
      {"Muller, M\xFCller, Stra\xDF"
       "e",
       {"Muller", "M\xFCller", strasse},
       {
           {kGet, kGiven, "Muller", 0, "Muller", 0, 6, 6},
           {kNext, kGiven, "M\xFCl", 0, "M\xFCller", -108, 3, 3},
           {kPrev, kGiven, "M\xFCl", 0, "Muller", -108, 3, 3},
           {kNext, kNoKey, "", 0, "M\xFCller", -1, 3, 3},
           {kNext, kNoKey, "", 0, strasse.c_str(), -1, 3, 3},
           {kPrev, kNoKey, "", 0, "M\xFCller", 1, 3, 3},
           {kGet, kGiven, strasse, 0, strasse.c_str(), 0, 6, 6},
           {kPrev, kNoKey, "", 0, "M\xFCller", 1, 6, 6},
           {kPrev, kNoKey, "", 0, "Muller", 1, 6, 6},
           {kPrev, kNoKey, "", 0, nullptr, 0, 0, 0},
       }},
      {"keys of different lengths",
       {"a ", "Ab", "Abcdefgh", "Abd"},
       {
           {kGet, kGiven, "abcdefgh", 0, "Abcdefgh", 0, 8, 8},
           // The first length is cut to the shorter key, the second kept.
           {kNext, kNoKey, "", 0, "Abd", -1, 3, 8},
           {kPrev, kNoKey, "", 0, "Abcdefgh", 1, 3, 8},
           {kPrev, kNoKey, "", 0, "Ab", 1, 2, 8},
           {kNext, kGiven, "ABCD", 0, "Abcdefgh", -4, 4, 4},
           {kPrev, kGiven, "x", 0, "Ab", 23, 0, 0},
           {kNext, kEmptyNullBytes, "", 0, "Abcdefgh", -8, 0, 0},
           // A trailing byte 31 consumed against the space counts one byte
           // past the host's key; the second length is capped at 2.
           {kGet, kGiven, "a\x1F", 1, "a ", -1, 2, 2},
           {kGet, kGiven, "a\x1F", 2, "a ", -1, 2, 2},
           {kGet, kGiven, "a\x1F", 0, nullptr, 0, 0, 0},
       }},
  };
  int index = 0;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const int32_t db = Open("walk" + std::to_string(index++) + ".db", VRNWEX_OPEN_CREATE);
    ASSERT_GE(db, 0);
    for (const std::string& key : sequence.keys) ASSERT_EQ(Store(db, key, "of " + key), 1);
    int number = 0;
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE("step " + std::to_string(number++));
      Delivered d;
      // Handled apart from Next and Prev, because their HostField would be made from a string and
      // have a non-null pointer.
      if (step.kind == kEmptyNullBytes) {
        HostField empty(nullptr, 0);
        d = Capture(step.op == kNext ? WexNext(db, empty.ref()) : WexPrev(db, empty.ref()));
        empty.ExpectUnchanged("walk with an empty key");
      } else if (step.op == kGet) {
        d = Get(db, step.key, step.mode);
      } else {
        // For kNoKey the step's key text is ignored and no value is passed, so the wrapper calls
        // the library with a null FieldRef.
        const std::optional<std::string> key =
            step.kind == kGiven ? std::optional<std::string>(step.key) : std::nullopt;
        d = step.op == kNext ? Next(db, key) : Prev(db, key);
      }
      if (step.expect == nullptr) {
        EXPECT_FALSE(d.found) << Printable(d.key);
        EXPECT_EQ(d.message, vrn::kRecordNotFound);
        continue;
      }
      ASSERT_TRUE(d.found) << d.message;
      EXPECT_EQ(d.key, step.expect);
      EXPECT_EQ(d.data, "of " + std::string(step.expect));
      EXPECT_EQ(d.match_state, step.state);
      EXPECT_EQ(d.first, step.first);
      EXPECT_EQ(d.second, step.second);
    }
    CommitAndWalk(db);
  }
}

// ---------------------------------------------------------------------------
// The filter on authors and dates

TEST_F(WexRecordsTest, FilterTestsTheDeliveredAuthorsAndDates) {
  struct Record {
    const char* key;
    const char* author;
    int32_t date;
    const char* data;
  };
  // The dates lie on and beside the limits used below: 999 and 1000, 1500, 2000 and 3000. "Meier"
  // and "meier" differ in case alone. k1 and k8 are the two records that are delivered without
  // author and date.
  const Record records[] = {
      {"k1", nullptr, 0, "no header"}, {"k2", "Meier", 1000, "d2"},  {"k3", "meier", 2000, "d3"},
      {"k4", "Meier", 3000, "d4"},     {"k5", "Schulz", 2000, "d5"}, {"k6", "Meier", 999, "d6"},
      {"k7", nullptr, 1500, "d7"},  // stored with an empty author
      {"k8", "Meier", 2000, ""},    // a header without data is not recognised
  };
  const int32_t db = Open("filter.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  for (const Record& r : records) ASSERT_EQ(Store(db, r.key, r.data, r.author, r.date), 1);
  CommitAndWalk(db);

  struct Setting {
    const char* author;
    int32_t since;
    int32_t before;
    uint16_t accept;
    std::set<std::string> pass;
  };
  // Both limits are inclusive and 0 means no limit: since 1000 and before 2000 let 1000, 1500 and
  // 2000 pass. The author must match exactly, in full and in the same case, although keys ignore
  // case. Records without a recognised header pass by `accept` alone, whatever author and dates
  // are set, so even the empty range from 2001 to 1999 lets k1 and k8 through.
  const Setting settings[] = {
      {"Meier", 0, 0, 1, {"k1", "k2", "k4", "k6", "k8"}},
      {"Meier", 0, 0, 0, {"k2", "k4", "k6"}},
      {"meier", 0, 0, 0, {"k3"}},
      {"Meie", 0, 0, 0, {}},
      {"", 1000, 2000, 0, {"k2", "k3", "k5", "k7"}},
      {"", 1000, 0, 1, {"k1", "k2", "k3", "k4", "k5", "k7", "k8"}},
      {"", 0, 999, 0, {"k6"}},
      {"", 3000, 3000, 0, {"k4"}},
      {"", 2001, 1999, 1, {"k1", "k8"}},
      {"", 0, 0, 0, {"k2", "k3", "k4", "k5", "k6", "k7"}},
      {"Meier", 1000, 2999, 1, {"k1", "k2", "k8"}},
  };
  std::vector<std::string> keys;
  for (const Record& r : records) keys.push_back(r.key);

  for (const Setting& s : settings) {
    SCOPED_TRACE(std::string("author \"") + s.author + "\" since " + std::to_string(s.since) +
                 " before " + std::to_string(s.before) + " accept " + std::to_string(s.accept));
    // The file is opened anew for each setting, so neither the filter nor the position of the
    // setting before it carries over.
    const int32_t ro = Open("filter.db", VRNWEX_OPEN_READ);
    ASSERT_GE(ro, 0);
    vrn::DatabaseSlot& slot = vrn::g_databases[ro];
    // The filter is written into the slot directly, without the dialog, and WexSetFilter then
    // switches it on.
    std::snprintf(slot.author, sizeof slot.author, "%s", s.author);
    slot.since = s.since;
    slot.before = s.before;
    slot.accept_without_data = s.accept;
    ASSERT_EQ(WexSetFilter(ro, 1), 1);

    std::vector<std::string> passing;
    for (const std::string& k : keys) {
      if (s.pass.count(k) != 0) passing.push_back(k);
    }
    std::vector<std::string> forward;
    // "k" sorts before "k1", so mode 2 starts at the first record that passes. Below, "z" with
    // mode -2 does the same from the other end, and the keys are inserted at the front to compare
    // in ascending order.
    for (Delivered d = Get(ro, "k", 2); d.found; d = Next(ro)) forward.push_back(d.key);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    EXPECT_EQ(forward, passing);
    std::vector<std::string> backward;
    for (Delivered d = Get(ro, "z", -2); d.found; d = Prev(ro))
      backward.insert(backward.begin(), d.key);
    EXPECT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
    EXPECT_EQ(backward, passing);

    // Every mode from every key: an exact lookup is not filtered; the others
    // step to the nearest passing record in their direction.
    for (size_t n = 0; n < keys.size(); ++n) {
      const std::string& k = keys[n];
      // Computes the expected neighbours from the list of keys alone. For "k3" with the filter
      // that passes k2, k4 and k6, the modes 1 and 2 must give "k4" and the modes -1 and -2 "k2",
      // while mode 0 still gives "k3" itself.
      std::optional<std::string> at_or_after, after, at_or_before, before;
      for (size_t m = 0; m < keys.size(); ++m) {
        if (s.pass.count(keys[m]) == 0) continue;
        // The two forward neighbours are set once and so keep the first passing key. The two
        // backward ones below are overwritten and end up with the last.
        if (m >= n && !at_or_after) at_or_after = keys[m];
        if (m > n && !after) after = keys[m];
        if (m <= n) at_or_before = keys[m];
        if (m < n) before = keys[m];
      }
      const std::pair<int32_t, std::optional<std::string>> expectations[] = {
          {0, k}, {10, k}, {11, k}, {1, at_or_after}, {2, after}, {-1, at_or_before}, {-2, before},
      };
      for (const auto& [mode, expect] : expectations) {
        const Delivered d = Get(ro, k, mode);
        if (expect) {
          EXPECT_TRUE(d.found) << k << " mode " << mode;
          EXPECT_EQ(d.key, *expect) << k << " mode " << mode;
        } else {
          // A missing neighbour means that no passing record lies in that direction; the call must
          // then report a miss and not fall back to the record of the key.
          EXPECT_FALSE(d.found) << k << " mode " << mode << " delivered " << d.key;
          EXPECT_EQ(d.message, vrn::kRecordNotFound) << k << " mode " << mode;
        }
      }
    }
    EXPECT_EQ(WexClose(ro, VRNWEX_CLOSE_DISCARD), 0);
  }
}

// ---------------------------------------------------------------------------
// Long keys

TEST_F(WexRecordsTest, KeysOf512BytesAndMoreAreNotExpanded) {
  struct Row {
    char lead;
    int length;
    int accents;        // bytes \xE9 from the second byte on
    int32_t result;     // 0: replaces the record of the row before
    int stored_length;  // of the record's key in the file
  };
  // A key under 512 bytes gets one NUL per accent until it reaches 512. With 506 letters, 5 and 4
  // accents give 511 and 510 bytes, two records. With 511 letters there is room for one NUL, so 5
  // and 4 accents give equal keys, while none at all gives 511 bytes and a separate record. At 600
  // bytes nothing is appended, and the accented key equals the plain one.
  const Row rows[] = {
      {'a', 505, 5, 1, 510},   {'b', 506, 5, 1, 511},
      {'b', 506, 4, 1, 510},  // 511 against 510 bytes: separate records
      {'c', 507, 5, 1, 512},   {'d', 510, 5, 1, 512},
      {'e', 511, 5, 1, 512},   {'e', 511, 4, 0, 512},  // both expanded to 512 bytes: the same key
      {'e', 511, 0, 1, 511},   {'f', 512, 5, 1, 512},
      {'g', 600, 5, 1, 600},   {'g', 600, 0, 0, 600},  // not expanded: \xE9 weighs as e
      {'h', 1000, 5, 1, 1000},
  };
  // The filler 'e' and the accented \xE9 have the same weight, so two keys with the same lead and
  // length can differ in the appended NULs alone. The lead letter keeps the other rows apart.
  auto key_of = [](const Row& row) {
    std::string key(static_cast<size_t>(row.length), 'e');
    key[0] = row.lead;
    for (int n = 1; n <= row.accents; ++n) key[n] = '\xE9';
    key.back() = 'x';
    return key;
  };
  const int32_t db = Open("long.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  // Per record, the keys the file may hold for it: a replacement may keep
  // either spelling.
  std::vector<std::set<std::string>> expected;
  std::vector<std::string> spellings;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(1, row.lead) + " " + std::to_string(row.length) + "/" +
                 std::to_string(row.accents));
    const std::string key = key_of(row);
    const std::string data = std::string(1, row.lead) + std::to_string(row.accents);
    EXPECT_EQ(Store(db, key, data), row.result);
    // A result of 1 opens a new group of spellings, and a result of 0 adds to the group of the row
    // before. The first row must therefore have the result 1, and rows that replace each other
    // must be neighbours.
    if (row.result == 1) {
      expected.emplace_back();
      spellings.clear();
    }
    spellings.push_back(key);
    // The set holds the key as it lies in the file, with its NULs, while `spellings` holds it as
    // it is delivered, without them.
    expected.back().insert(key +
                           std::string(static_cast<size_t>(row.stored_length - row.length), '\0'));
    const Delivered d = Get(db, key, 0);
    ASSERT_TRUE(d.found) << d.message;
    EXPECT_NE(std::find(spellings.begin(), spellings.end(), d.key), spellings.end())
        << Printable(d.key) << " of " << d.key.size() << " bytes";
    EXPECT_EQ(d.data, data);
    EXPECT_EQ(d.match_state, 0);
    // Both lengths are those of the host's key: the NULs appended to either key take part in the
    // comparison but are taken off what is delivered.
    EXPECT_EQ(d.first, row.length);
    EXPECT_EQ(d.second, row.length);
  }
  const RawRecords raw = CommitAndWalk(db);
  EXPECT_EQ(raw.size(), expected.size());
  for (const std::set<std::string>& keys : expected) {
    int found = 0;
    // Counts the file's keys that belong to this group. Two would mean that a replacement added a
    // second record, and zero that the record was lost or stored with a wrong number of NULs.
    for (const auto& [key, data] : raw) found += static_cast<int>(keys.count(key));
    EXPECT_EQ(found, 1) << "a record with a key of " << keys.begin()->size() << " bytes, "
                        << Printable(*keys.begin());
  }
}

// The collation of keys made of letters and digits, from the classes of
// equal letters: the base letters, and after them one NUL per accented
// letter, compared as bytes.
struct LetterClass {
  // `base` stands for the class in a sort key. `plain` has at least one member in each class
  // below; `accented` may be empty, which code that picks a member has to check first.
  char base;
  std::string plain;
  std::string accented;
};
const std::vector<LetterClass>& LetterClasses() {
  // Built once and kept for the whole run, so references to its strings stay valid.
  static const std::vector<LetterClass> classes = {
      {'a', "aA", "\xE4\xC4\xE0\xE1"},
      {'o', "oO", "\xF6\xD6\xF4"},
      {'u', "uU", "\xFC\xDC\xFB"},
      {'e', "eE", "\xE9\xC9\xE8"},
      {'s', "sS", "\xDF"},
      {'c', "cC", "\xE7\xC7"},
      {'n', "nN", "\xF1\xD1"},
      {'m', "mM", ""},
      {'l', "lL", ""},
      {'r', "rR", ""},
      {'1', "1", ""},
      {'7', "7", ""},
  };
  return classes;
}

// The model's own version of the collation, independent of the library: "\xC4ns" becomes "ans" and
// one NUL. Two keys are the same record exactly when these strings are equal. Compared as bytes,
// the NUL puts an accented key after the plain one and before any longer key that goes on with a
// letter.
std::string SortKey(const std::string& key) {
  std::string base;
  size_t accents = 0;
  for (char c : key) {
    for (const LetterClass& lc : LetterClasses()) {
      if (lc.plain.find(c) != std::string::npos) base += lc.base;
      if (lc.accented.find(c) != std::string::npos) {
        base += lc.base;
        ++accents;
      }
    }
  }
  // A character outside the classes adds nothing to `base` and would give a wrong sort key
  // unnoticed; the sizes reveal it. New letters in the tests need an entry in LetterClasses.
  EXPECT_EQ(base.size(), key.size()) << Printable(key);
  return base + std::string(accents, '\0');
}

TEST_F(WexRecordsTest, ManyCollatedKeysCommitAndWalkInCollationOrder) {
  // The seed is fixed and the generator's output is laid down by the C++ standard. The remainder
  // is taken by hand because the results of the standard distributions may differ between
  // libraries.
  std::mt19937 rng(20240611);
  auto uniform = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  // A key as classes and accentedness; a variant picks other members.
  struct Shape {
    // Pairs of an index into LetterClasses and whether the letter is accented. This is what
    // determines the sort key; which member of the class gets written is left open.
    std::vector<std::pair<size_t, bool>> letters;
  };
  // Picks a random member for each letter, so repeated calls for one shape give different
  // spellings of the same key. The accented flag must not be set for a class without accented
  // members, or the remainder would be taken by zero.
  auto spell = [&](const Shape& shape) {
    std::string key;
    for (const auto& [index, accented] : shape.letters) {
      const std::string& members =
          accented ? LetterClasses()[index].accented : LetterClasses()[index].plain;
      key += members[uniform(members.size())];
    }
    return key;
  };
  auto random_shape = [&]() {
    Shape shape;
    const size_t length = 1 + uniform(9);
    for (size_t n = 0; n < length; ++n) {
      const size_t index = uniform(LetterClasses().size());
      // The test for an empty list comes first, which keeps the rule that spell relies on.
      // Otherwise about one letter in three is accented.
      const bool accented = !LetterClasses()[index].accented.empty() && uniform(3) == 0;
      shape.letters.emplace_back(index, accented);
    }
    return shape;
  };
  struct Entry {
    // The last shape stored under the sort key; accents may stand on other letters than in an
    // earlier one, as their number alone counts.
    Shape shape;
    std::set<std::string> spellings;  // every spelling stored under it
    std::string data;
  };
  std::map<std::string, Entry> model;  // by sort key

  // Runs random operations on the database and the model together: about 20 in 100 delete a known
  // record, 5 try an unknown key, 15 store over a known record and 60 store a random key. The
  // counter is shared between the cycles, so that data from different stores differ.
  auto run_cycle = [&](int32_t db, int operations, int& counter) {
    for (int op = 0; op < operations; ++op) {
      const uint32_t r = static_cast<uint32_t>(uniform(100));
      // While the model is empty, such a draw falls through to the next branch and becomes a
      // delete of an unknown key.
      if (r < 20 && !model.empty()) {
        // Delete some stored key, spelled differently.
        auto it = model.begin();
        std::advance(it, uniform(model.size()));
        const std::string key = spell(it->second.shape);
        ASSERT_EQ(Delete(db, key), 0) << Printable(key);
        model.erase(it);
      } else if (r < 25) {
        const std::string key = spell(random_shape());
        // A random key may happen to be stored; it is then skipped, as deleting it would succeed
        // and leave the model behind.
        if (model.count(SortKey(key)) == 0) {
          ASSERT_EQ(Delete(db, key), -1) << Printable(key);
          ASSERT_EQ(vrn::LastFailure(), vrn::kRecordNotFound);
        }
      } else {
        Shape shape;
        if (r < 40 && !model.empty()) {
          auto it = model.begin();
          std::advance(it, uniform(model.size()));
          shape = it->second.shape;
        } else {
          shape = random_shape();
        }
        const std::string key = spell(shape);
        std::string data = 'v' + std::to_string(counter++);
        data.resize(24, '.');
        const std::string sort = SortKey(key);
        // Must be settled before `model[sort]` below, which creates the entry and would make the
        // key look known.
        const bool known = model.count(sort) != 0;
        ASSERT_EQ(Store(db, key, data), known ? 0 : 1) << Printable(key);
        Entry& entry = model[sort];
        entry.shape = shape;
        // Earlier spellings stay in the set, since a replacement may leave the old key in the
        // file; the data must be the latest. A delete drops the entry with its spellings.
        entry.spellings.insert(key);
        entry.data = data;
      }
    }
  };
  auto check_walks = [&](const std::string& name) {
    const int32_t db = Open(name, VRNWEX_OPEN_READ);
    ASSERT_GE(db, 0);
    std::vector<std::string> forward;
    // The database has just been opened, so the first Next delivers the first record.
    for (Delivered d = Next(db); d.found; d = Next(db)) {
      const auto it = model.find(SortKey(d.key));
      ASSERT_NE(it, model.end()) << Printable(d.key) << " is not stored";
      // The sort key alone would also accept a spelling that nobody stored, such as a key folded
      // to its base letters.
      EXPECT_EQ(it->second.spellings.count(d.key), 1u) << Printable(d.key) << " was never stored";
      EXPECT_EQ(d.data, it->second.data) << Printable(d.key);
      forward.push_back(it->first);
    }
    std::vector<std::string> order;
    // The map is ordered by sort key, byte by byte, so listing it gives the collation order the
    // walk must follow.
    for (const auto& [sort, entry] : model) order.push_back(sort);
    EXPECT_EQ(forward, order) << "the walk is not in collation order";
    EXPECT_EQ(WexClose(db, VRNWEX_CLOSE_DISCARD), 0);

    const int32_t again = Open(name, VRNWEX_OPEN_READ);
    ASSERT_GE(again, 0);
    // Backward from above every key (the base letters end at u).
    std::vector<std::string> backward;
    // The delivered keys are inserted at the front, so the result of the backward walk can be
    // compared with the same ascending list.
    for (Delivered d = Get(again, "zz", -2); d.found; d = Prev(again)) {
      backward.insert(backward.begin(), SortKey(d.key));
    }
    EXPECT_EQ(backward, order);
    // Every record is found under another spelling.
    for (const auto& [sort, entry] : model) {
      // Spells the key anew, so the lookup depends on the weights and on the number of accents and
      // not on the bytes that were stored.
      const Delivered d = Get(again, spell(entry.shape), 0);
      EXPECT_TRUE(d.found && d.data == entry.data) << Printable(*entry.spellings.begin());
    }
    EXPECT_EQ(WexClose(again, VRNWEX_CLOSE_DISCARD), 0);
  };
  // Goes through the file and the model in step, which tests order and contents at once. The sizes
  // are compared first, because the iterator would otherwise run past the end of the model.
  auto check_file = [&](const RawRecords& raw) {
    ASSERT_EQ(raw.size(), model.size());
    auto it = model.begin();
    for (const auto& [key, data] : raw) {
      // The stored key is a spelling with its appended NULs.
      std::string host = key;
      while (!host.empty() && host.back() == '\0') host.pop_back();
      EXPECT_EQ(SortKey(host), it->first) << Printable(key);
      // A stored key has one NUL per accented letter, and so has the sort key, so their sizes must
      // agree. With at most nine letters the limit of 512 bytes plays no part here.
      EXPECT_EQ(key.size(), it->first.size()) << Printable(key);
      EXPECT_EQ(data, it->second.data);
      ++it;
    }
  };

  int counter = 0;
  const int32_t db = Open("many.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  // The first cycle works on a new file. The second one below opens the committed file for update,
  // so its deletes and replacements meet records read back from disk.
  run_cycle(db, 3000, counter);
  check_file(CommitAndWalk(db));
  check_walks("many.db");

  const int32_t update = Open("many.db", VRNWEX_OPEN_UPDATE);
  ASSERT_GE(update, 0);
  run_cycle(update, 3000, counter);
  check_file(CommitAndWalk(update));
  check_walks("many.db");
  // Guards the test itself: with few records left, the walks and lookups would prove little about
  // the order across a larger file.
  EXPECT_GT(model.size(), 500u);
}

// ---------------------------------------------------------------------------
// Host FieldRefs

TEST_F(WexRecordsTest, FieldRefsInReadOnlyMemoryAreOnlyRead) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // The page is mapped writable so that it can be filled, and is made read-only before the first
  // library call.
  void* block = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto* bytes = static_cast<char*>(block);
  // FieldRefs at the front, their bytes behind them.
  auto* refs = reinterpret_cast<FieldRef*>(bytes);
  // The offsets must not overlap: the long key takes 600 bytes from 512 and ends at 1112, before
  // the data at 1536. The page has to hold all of it.
  char* short_key = bytes + 256;
  char* long_key = bytes + 512;
  char* data = bytes + 1536;
  std::memcpy(short_key, "M\xFCller", 6);
  std::memset(long_key, 'z', 600);
  // The long key has an accent but more than 511 bytes, so it is used in place without expansion.
  // The short one has to be expanded elsewhere, as its own memory cannot take the NUL.
  long_key[1] = '\xFC';
  std::memcpy(data, "0123456789", 10);
  refs[0] = {short_key, 6};
  refs[1] = {long_key, 600};
  refs[2] = {data, 10};
  refs[3] = {nullptr, 6};
  // From here on a write to a key, the data or a FieldRef ends the process with a fault.
  ASSERT_EQ(mprotect(block, page, PROT_READ), 0);
  const FieldRef* key = &refs[0];
  const FieldRef* long_ref = &refs[1];
  const FieldRef* data_ref = &refs[2];
  const FieldRef* null_bytes = &refs[3];

  const int32_t db = Open("readonly.db", VRNWEX_OPEN_CREATE);
  ASSERT_GE(db, 0);
  EXPECT_EQ(WexStore(db, key, data_ref, "Meier", kDate), 1);
  // The same key again, this time without a date: it replaces the dated record, so both ways of
  // storing have read the fields.
  EXPECT_EQ(WexStore(db, key, data_ref, nullptr, 0), 0);
  EXPECT_EQ(WexStore(db, long_ref, data_ref, "Meier", kDate), 1);
  EXPECT_EQ(WexStore(db, null_bytes, data_ref, nullptr, 0), -1);
  for (int32_t mode : {0, 1, 2, -1, -2, 10, 11, 3}) {
    // The results are ignored here; what counts is that no mode writes to the fields, including 3,
    // which is not among the lookup modes.
    WexGet(db, key, mode);
    WexGet(db, long_ref, mode);
    EXPECT_EQ(WexGet(db, null_bytes, mode), nullptr);
  }
  const RecordView* view = WexGet(db, key, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->key.length, 6);
  view = WexNext(db, key);  // the long key, which begins with z
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->key.length, 600);
  EXPECT_EQ(view->first_match_length, 0);
  // Steps back from the long key to "M\xFCller", the first record. The Prev after it therefore
  // finds nothing and returns null.
  EXPECT_NE(WexPrev(db, key), nullptr);
  EXPECT_EQ(WexPrev(db, long_ref), nullptr);
  EXPECT_EQ(WexNext(db, null_bytes), nullptr);
  EXPECT_EQ(WexPrev(db, null_bytes), nullptr);

  // Deletes, and a store that fails for want of memory.
  EXPECT_EQ(WexDelete(db, long_ref), 0);
  platform::FaultPlan plan;
  // The store below has a date and so needs a block for header and data. The failure path, too,
  // must leave the host's fields alone.
  plan.fail_at[platform::kFaultAlloc] = 1;
  platform::ArmFaults(plan);
  EXPECT_EQ(WexStore(db, long_ref, data_ref, "Meier", kDate), -1);
  platform::DisarmFaults();
  EXPECT_EQ(WexDelete(db, key), 0);
  EXPECT_EQ(WexDelete(db, key), -1);
  EXPECT_EQ(WexDelete(db, null_bytes), -1);

  // Nothing moved (a write would have faulted already).
  EXPECT_EQ(key->bytes, short_key);
  EXPECT_EQ(key->length, 6);
  EXPECT_EQ(long_ref->bytes, long_key);
  EXPECT_EQ(long_ref->length, 600);
  EXPECT_EQ(data_ref->bytes, data);
  EXPECT_EQ(data_ref->length, 10);
  EXPECT_TRUE(CommitAndWalk(db).empty());
  // Released after the last call that uses the fields and after the checks that read them.
  ASSERT_EQ(munmap(block, page), 0);
}

// ---------------------------------------------------------------------------
// Open and close

TEST_F(WexRecordsTest, OpenIgnoresItsExtraArgumentsAndCloseRefusesBadNumbers) {
  const std::string path = dir_.File("open.db");
  // Extreme numbers for the two extra arguments; the file must open as with zeros, both here and
  // when it is reopened for reading.
  const int32_t db = WexOpen(path.c_str(), VRNWEX_OPEN_CREATE, INT32_MIN, -1);
  ASSERT_GE(db, 0);
  ASSERT_EQ(Store(db, "M\xFCller", "x", "Meier", kDate), 1);
  vrn::RecordFailure(kMarker);
  for (int32_t bad : {-1, 16}) {
    EXPECT_EQ(WexClose(bad, VRNWEX_CLOSE_COMMIT), -1) << bad;
    EXPECT_EQ(WexClose(bad, VRNWEX_CLOSE_DISCARD), -1) << bad;
  }
  EXPECT_EQ(vrn::LastFailure(), kMarker);
  // Refusing bad numbers must not close or disturb the database that is open; the commit that
  // follows still finds its one record.
  EXPECT_TRUE(vrn::IsOpenDatabase(db));
  ASSERT_EQ(CommitAndWalk(db).size(), 1u);
  const int32_t again = WexOpen(path.c_str(), VRNWEX_OPEN_READ, 12345, INT32_MAX);
  ASSERT_GE(again, 0);
  // "MULLER" has six bytes and the stored key seven with its NUL, so an exact lookup misses.
  // "M\xDCLLER" expands to the same weights as the stored key and finds it.
  const Delivered d = Get(again, "MULLER", 0);
  EXPECT_FALSE(d.found) << "MULLER has no accent";
  const Delivered e = Get(again, "M\xDCLLER", 0);
  EXPECT_EQ(e.author, "Meier");
  EXPECT_EQ(e.date, kDate);
}

}  // namespace
