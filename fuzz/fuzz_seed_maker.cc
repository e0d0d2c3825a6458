// Writes the seed corpora of the fuzz targets:
//   <out>/file_image/*.image  small database files made through the library
//                             (an empty one, a few records, split leaves,
//                             three levels, a free list, packed pages, the
//                             largest record), each at most 16 pages and sound
//                             by the consistency walk;
//   <out>/api_calls/*.calls   call sequences in the encoding of api_calls_fuzzer.
// Usage: fuzz_seed_maker OUT_DIR   (scripts/fuzz.sh does not run it; the
// seeds it wrote are kept in fuzz/corpus/).
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "fuzz/api_calls_format.h"
#include "fuzz/fuzz_support.h"
#include "index/key_order.h"
#include "pagestore/page.h"

namespace {

// The mode builders pass to Open to go back to a file that an earlier session committed; creating
// uses VRNWEX_OPEN_CREATE instead.
constexpr int32_t kUpdate = 0x22;
constexpr size_t kMaxSeedPages = 16;

// The FieldRefs point straight into the two strings and carry explicit lengths, so empty or binary
// contents need no terminator. Sizes are narrowed to int16_t, so a key or data must stay within
// 32767 bytes.
int32_t StoreText(int32_t db, const std::string& key, const std::string& data) {
  const FieldRef k{key.data(), static_cast<int16_t>(key.size())};
  const FieldRef d{data.data(), static_cast<int16_t>(data.size())};
  return VrnStore(db, &k, &d, nullptr, 0);
}

int32_t DeleteText(int32_t db, const std::string& key) {
  const FieldRef k{key.data(), static_cast<int16_t>(key.size())};
  return VrnDelete(db, &k);
}

// Starting at 1000 keeps four digits for i from 0 to 8999, so byte order equals number order.
// Width pads with dots but never cuts: ("f", 3, 6) gives "f1003.", while ("e", 3, 4) gives
// "e1003", one byte over the width.
std::string Numbered(const char* prefix, int i, size_t width) {
  std::string key = prefix + std::to_string(1000 + i);
  if (key.size() < width) key.append(width - key.size(), '.');
  return key;
}

// Does not return, whatever its type says. std::exit runs the exit handlers, so the work directory
// registered by fuzz_support::Initialize is removed here too.
bool Die(const std::string& what) {
  std::fprintf(stderr, "fuzz_seed_maker: %s\n", what.c_str());
  std::exit(1);
}

// Builds one database at `path` with `build` (which opens, changes and
// commits), checks it and copies it to `out`.
void MakeImage(const std::string& out, const std::string& name,
               const std::function<void(const std::string&)>& build) {
  // The image is built in the work directory and reaches the output directory only after the walk
  // and the size check, so a failed seed is not written there.
  const std::string path = fuzz_support::WorkFile(name);
  build(path);
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(path.c_str(), nullptr, nullptr, vrn::CompareBytes);
  // The walk reads the file by path, so build must have closed its database with a commit by now.
  if (!report.ok) Die(name + ": " + report.problem);
  const std::vector<uint8_t> bytes = fuzz_support::ReadFileBytes(path);
  if (bytes.size() > kMaxSeedPages * vrn::kPageSize) Die(name + ": more than 16 pages");
  if (!fuzz_support::WriteFileBytes(out + "/" + name, bytes.data(), bytes.size())) {
    Die("cannot write " + name);
  }
  std::printf("%s: %zu pages, height %d, %lld records, %lld free\n", name.c_str(),
              bytes.size() / vrn::kPageSize, report.height, static_cast<long long>(report.records),
              static_cast<long long>(report.free_pages));
  // Leaves no open database for the next image. It also compares the lowest free descriptor with
  // the one noted by BeginInput, so main must call that before the first image.
  fuzz_support::ResetLibrary();
}

// A negative number means that the open failed. The program then ends, so builders can use the
// result without a test.
int32_t Open(const std::string& path, int32_t mode) {
  const int32_t db = VrnOpen(path.c_str(), mode, 0);
  if (db < 0) Die("cannot open " + path);
  return db;
}

// Closing is what commits, so db must not be used afterwards; a later change needs a new Open.
void Commit(int32_t db) {
  if (VrnClose(db, VRNWEX_CLOSE_COMMIT) != 0) Die("commit failed");
}

void MakeImages(const std::string& out) {
  MakeImage(out, "empty.image",
            [](const std::string& path) { Commit(Open(path, VRNWEX_OPEN_CREATE)); });
  MakeImage(out, "few_records.image", [](const std::string& path) {
    const int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    // Six keys in scrambled order, one of them empty, so that the stores have to place records
    // before and between existing ones.
    for (const char* key : {"delta", "alpha", "echo", "", "charlie", "bravo"}) {
      StoreText(db, key, std::string("data of ") + key);
    }
    Commit(db);
  });
  MakeImage(out, "two_commits.image", [](const std::string& path) {
    int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    StoreText(db, "k1", "v1");
    Commit(db);
    db = Open(path, kUpdate);
    StoreText(db, "k2", "v2");
    // k1 was committed by the first session, so this store meets an existing key in a reopened
    // file.
    StoreText(db, "k1", "replaced");
    Commit(db);
    Commit(Open(path, kUpdate));  // no change: the headers alternate
  });
  MakeImage(out, "split_leaves.image", [](const std::string& path) {
    const int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    // 7 and 24 share no factor, so (i * 7) % 24 gives each number from 0 to 23 once, out of order:
    // 0, 7, 14, 21, 4 and so on. A changed count needs a multiplier that again shares no factor
    // with it.
    for (int i = 0; i < 24; ++i)
      StoreText(db, Numbered("r", (i * 7) % 24, 8), std::string(300, 'a' + i % 26));
    Commit(db);
  });
  MakeImage(out, "three_levels.image", [](const std::string& path) {
    // Keys of 900 bytes: three separators fill a branch page, so a few
    // leaves split the root.
    int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    // Committing the empty file first makes the stores below run in an update session and not in
    // create mode.
    Commit(db);
    db = Open(path, kUpdate);
    // The sixteen keys come out of order, each once: 0, 5, 10, 15, 4 and so on. They differ within
    // their first five bytes and are padded to 900, which makes the keys, not the one-byte data,
    // fill the pages.
    for (int i = 0; i < 16; ++i) StoreText(db, Numbered("t", (i * 5) % 16, 900), "d");
    Commit(db);
  });
  MakeImage(out, "free_list.image", [](const std::string& path) {
    int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    for (int i = 0; i < 20; ++i) StoreText(db, Numbered("f", i, 6), std::string(400, 'x'));
    Commit(db);
    db = Open(path, kUpdate);
    // Removes the ten even numbers of the twenty records in a second session, so the deletes work
    // on pages that are already committed. With "new" added, eleven records remain.
    for (int i = 0; i < 20; i += 2) DeleteText(db, Numbered("f", i, 6));
    StoreText(db, "new", "after the deletes");
    Commit(db);
  });
  MakeImage(out, "packed_create.image", [](const std::string& path) {
    // Ascending keys in create mode fill each page before the next begins.
    const int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    for (int i = 0; i < 60; ++i) StoreText(db, Numbered("p", i, 6), std::string(100, 'p'));
    Commit(db);
  });
  MakeImage(out, "largest_record.image", [](const std::string& path) {
    const int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    // Key and data together take 6116 bytes. The small record and the second long key, which has
    // empty data, follow it, so the tree mixes extreme and tiny entries.
    StoreText(db, std::string(3054, 'K'), std::string(3062, 'D'));
    StoreText(db, "small", "s");
    StoreText(db, std::string(3054, 'L'), "");
    Commit(db);
  });
  MakeImage(out, "emptied.image", [](const std::string& path) {
    // Every record deleted again: a tree of first entries, pages freed.
    int32_t db = Open(path, VRNWEX_OPEN_CREATE);
    for (int i = 0; i < 12; ++i) StoreText(db, Numbered("e", i, 4), std::string(900, 'e'));
    Commit(db);
    db = Open(path, kUpdate);
    // Uses the same prefix, range and width as the stores, so the generated keys match and all
    // twelve records are addressed.
    for (int i = 0; i < 12; ++i) DeleteText(db, Numbered("e", i, 4));
    Commit(db);
  });
}

// Writes api_calls inputs with the argument encoding spelled out.
class Calls {
 public:
  Calls& Op(api_calls::Op op) { return Byte(op); }
  // The other writers end here and return the same object, so calls chain and the bytes stand in
  // the order written. Nothing checks that a chain forms a complete call.
  Calls& Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  Calls& I32(int32_t v) {
    // Lowest byte first: 0x12345 becomes 45 23 01 00. The cast to unsigned keeps the shift well
    // defined for negative values such as INT32_MIN.
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  // The first open database (any selector below 0xE0 when one is open).
  Calls& Db(uint8_t index = 0) { return Byte(index); }
  Calls& SpecialDb(int which) { return Byte(static_cast<uint8_t>(0xE0 + which)); }
  // A short key of letters 'a'..'f'.
  Calls& Key(const std::string& letters) {
    // Selector 4, the length, then one byte per letter counted from 'a': "cab" becomes 4, 3, 2, 0,
    // 1. The length must fit in one byte.
    Byte(4).Byte(static_cast<uint8_t>(letters.size()));
    for (char c : letters) Byte(static_cast<uint8_t>(c - 'a'));
    return *this;
  }
  Calls& NullKey() { return Byte(0); }
  // Selector 4 here means length and fill byte, unlike selector 4 in Key, so the position in the
  // call decides how it is read.
  Calls& SmallData(uint8_t length, uint8_t fill) { return Byte(4).Byte(length).Byte(fill); }

  Calls& Open(uint8_t file, uint8_t mode_index) {
    return Op(api_calls::kOpOpen).Byte(file).Byte(mode_index);
  }
  // Mode index 3 needs an I32 appended by the caller, as in Close(0, 3).I32(0x12345).
  Calls& Close(uint8_t db, uint8_t mode_index) {
    return Op(api_calls::kOpClose).Db(db).Byte(mode_index);
  }
  // The database comes last as a parameter so that it can default to 0, but it is written before
  // the key.
  Calls& Store(const std::string& key, uint8_t length, uint8_t fill, uint8_t db = 0) {
    return Op(api_calls::kOpStore).Db(db).Key(key).SmallData(length, fill);
  }
  Calls& Get(const std::string& key, uint8_t mode_index) {
    return Op(api_calls::kOpGet).Db().Key(key).Byte(mode_index);
  }
  Calls& Next() { return Op(api_calls::kOpNext).Db().NullKey(); }
  Calls& Prev() { return Op(api_calls::kOpPrev).Db().NullKey(); }

  void Save(const std::string& path) const {
    if (!fuzz_support::WriteFileBytes(path, bytes_.data(), bytes_.size()))
      Die("cannot write " + path);
  }

 private:
  std::vector<uint8_t> bytes_;
};

void MakeCalls(const std::string& out) {
  using namespace api_calls;
  // Open modes by index: 0 create, 1 read-only, 2 update. Close modes: 0
  // commit, 1 discard, 2 delete. Get modes by index: 0, 1, 2, -1, -2, 10, 11, 3, -3.
  {
    Calls c;
    c.Open(0, 0);
    // Seven records, sorted as "", a, ace, bad, cab, dab, fed.
    for (const char* key : {"bad", "ace", "fed", "cab", "dab", "a", ""}) c.Store(key, 5, 'v');
    // "bb" is absent and falls between bad and cab, while "cab" exists, so each mode is tried with
    // and without an exact match. By the model in ExpectedGet, mode 1 gives cab for both, but mode
    // 2 gives cab for "bb" and dab for "cab".
    for (uint8_t mode = 0; mode < 9; ++mode) c.Get("bb", mode).Get("cab", mode);
    // Without a key, index 0 asks for the first record and index 4, mode -2, for the last.
    c.Op(kOpGet).Db().NullKey().Byte(0).Op(kOpGet).Db().NullKey().Byte(4);
    // Eight steps are more than the seven records, so the walks also ask beyond an end.
    for (int i = 0; i < 8; ++i) c.Next();
    for (int i = 0; i < 8; ++i) c.Prev();
    // The second delete asks for a key that the first has just removed.
    c.Op(kOpDelete).Db().Key("fed").Op(kOpDelete).Db().Key("fed");
    c.Get("ace", 0).Op(kOpDeleteDelivered).Db();
    // The file is committed and reopened read-only, so the store of "x" is tried on a database
    // that is not open for changes.
    c.Close(0, 0).Open(0, 1).Get("bad", 0).Next().Store("x", 1, 'x').Close(0, 0);
    c.Open(0, 2).Store("cab", 9, 'r').Close(0, 0);
    c.Save(out + "/store_get_walk_delete.calls");
  }
  {
    Calls c;
    // Runs before any Open in this sequence, so all eight special selectors, 0xE0 to 0xE7, are
    // used while no database is open.
    for (int which = 0; which < 8; ++which) {
      c.Op(kOpGet).SpecialDb(which).Key("a").Byte(0);
      c.Op(kOpStore).SpecialDb(which).Key("a").SmallData(1, 'a');
      c.Op(kOpClose).SpecialDb(which).Byte(0);
    }
    c.Open(1, 0);
    c.Op(kOpStore).Db().NullKey().SmallData(1, 'a');        // null key FieldRef
    c.Op(kOpStore).Db().Key("a").Byte(0);                   // null data FieldRef
    // Selector 1 gives null bytes with a length one above the byte that follows: 5 means 6, and 9
    // below means 10.
    c.Op(kOpStore).Db().Byte(1).Byte(5).SmallData(1, 'a');  // null key bytes, length 6
    c.Op(kOpStore).Db().Key("a").Byte(1).Byte(9);           // null data bytes, length 10
    c.Op(kOpStore).Db().Byte(2).Byte(0).SmallData(1, 'a');  // key length -1
    c.Op(kOpStore).Db().Byte(10).SmallData(1, 'a');         // key length -32768
    c.Op(kOpStore).Db().Key("a").Byte(2).Byte(0);           // data length -1
    for (uint8_t i = 0; i < 8; ++i) c.Op(kOpStore).Db().Byte(3).Byte(i).Byte('k').SmallData(1, 'a');
    for (uint8_t i = 0; i < 4; ++i) c.Op(kOpStore).Db().Key("b").Byte(3).Byte(i);
    c.Op(kOpGet).Db().Key("a").Byte(7).Op(kOpGet).Db().Key("a").Byte(8);  // modes 3, -3
    // Index 9 lies beyond the nine listed modes and takes its value from the I32 after it.
    c.Op(kOpGet).Db().Key("a").Byte(9).I32(INT32_MIN);
    c.Op(kOpGet).Db().Byte(1).Byte(3).Byte(0);  // null key bytes
    c.Op(kOpDelete).Db().Byte(2).Byte(7).Op(kOpDelete).Db().Byte(1).Byte(2);
    c.Op(kOpOpen).Byte(2).Byte(7).I32(0x7FFF);  // every low style bit
    // The kBadName values stand where a file number would, combined with create (0) or update (2).
    c.Op(kOpOpen).Byte(kBadNameNull).Byte(0).Op(kOpOpen).Byte(kBadNameEmpty).Byte(2);
    c.Op(kOpOpen).Byte(kBadNameTooLong).Byte(0).Op(kOpOpen).Byte(kBadNameDirectory).Byte(2);
    c.Op(kOpOpen).Byte(kBadNameMissingDir).Byte(0).Op(kOpOpen).Byte(kBadNameText).Byte(2);
    c.Close(0, 3).I32(0x12345);
    c.Save(out + "/bad_arguments.calls");
  }
  {
    Calls c;
    // The update open comes first, before this sequence has created the file.
    c.Open(0, 2).Open(0, 0);
    // 64 keys of 200 bytes with 400 bytes of data, then 40 long keys with large data.
    c.Op(kOpStoreMany).Db().Byte(64).Byte(49).Byte(50).Byte('m');
    c.Op(kOpStoreMany).Db().Byte(40).Byte(200).Byte(250).Byte('z');
    // Commits and reopens for update, so the deletes below work on a tree read back from the file.
    c.Close(0, 0).Open(0, 2);
    // Each delete removes the record just delivered, so the following Next has to go on from a
    // place whose record is gone. The Get with index 4 and the Prev calls do the same from the
    // last record backwards.
    for (int i = 0; i < 6; ++i) c.Next().Op(kOpDeleteDelivered).Db();
    c.Op(kOpGet).Db().NullKey().Byte(4).Op(kOpDeleteDelivered).Db();
    for (int i = 0; i < 6; ++i) c.Prev();
    c.Op(kOpStore)
        .Db()
        .Byte(7)
        .Byte(0xEE)
        .Byte(0x0B)
        .Byte('q')
        .Byte(1)
        .Byte(2)
        .Byte(7)
        .Byte(0)
        .Byte(0)
        .Byte('w');
    c.Close(0, 0);
    c.Save(out + "/splits_and_deletes.calls");
  }
  {
    Calls c;
    // File n is expected to be open database n - 1, so the store after each open goes to the file
    // just opened. The file number is also the fill byte, which makes the data of each database
    // different.
    for (uint8_t file = 1; file <= 11; ++file) c.Open(file, 0).Store("abc", 3, file, file - 1);
    for (uint8_t db = 0; db < 11; ++db) {
      // Next comes before any Get on that database, and Prev then starts from the record that Get
      // found.
      c.Op(kOpNext).Db(db).NullKey().Op(kOpGet).Db(db).Key("abc").Byte(0);
      c.Op(kOpPrev).Db(db).NullKey();
    }
    c.Open(1, 1).Open(2, 2);  // already open: refused, parked
    // Six closes for eleven databases leave some open for the calls after the loop.
    for (uint8_t db = 0; db < 11; db += 2) c.Close(db, 0);
    c.Next().Op(kOpPark).Db(1).Op(kOpGet).Db(1).NullKey().Byte(2);
    c.Save(out + "/many_databases.calls");
  }
  {
    Calls c;
    c.Open(0, 0).Store("a", 1, '1').Store("b", 1, '2').Store("c", 1, '3');
    c.Op(kOpSetFilter).Db().Byte(1).Op(kOpGetFilter).Db();
    c.Op(kOpAcceptFlag).Byte(0).Byte(0).Op(kOpSetFilter).Db().Byte(1);
    // Indexes 0 to 6 cover modes 0, 1, 2, -1, -2, 10 and 11 while the filter is set.
    for (uint8_t mode = 0; mode < 7; ++mode) c.Get("b", mode);
    c.Next().Prev();
    c.Op(kOpAcceptFlag).Byte(0).Byte(1).Get("a", 1).Next();
    c.Op(kOpSetFilter).Db().Byte(2).I32(0x10000).Op(kOpGetFilter).SpecialDb(1);
    c.Op(kOpPark).Db().Op(kOpPark).Db().Store("d", 2, '4');
    c.Op(kOpFname).Db().Byte(0).Op(kOpFname).Db().Byte(1).Op(kOpFname).SpecialDb(0).Byte(1);
    // "f" was never stored, so the second error call follows a failed Get.
    c.Op(kOpError).Byte(1).Get("f", 0).Op(kOpError).Byte(0);
    c.Op(kOpStubs).Byte(1).Byte(2).Byte(3).Byte(4);
    // The last close uses the delete mode on a database opened read-only.
    c.Close(0, 0).Open(0, 1).Close(0, 2);
    c.Save(out + "/filter_park_names.calls");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_maker OUT_DIR\n");
    // Status 2 marks wrong usage; Die ends with 1.
    return 2;
  }
  const std::string out = argv[1];
  fuzz_support::Initialize();
  // Must follow Initialize, which opens descriptors that stay open, and precede MakeImages, whose
  // ResetLibrary calls compare against the number noted here.
  fuzz_support::BeginInput();
  // Results are ignored so that existing directories are accepted. Only one level is made at a
  // time, so the parent of OUT_DIR must exist; a missing directory shows up when the first seed
  // cannot be written.
  mkdir(out.c_str(), 0777);
  mkdir((out + "/file_image").c_str(), 0777);
  mkdir((out + "/api_calls").c_str(), 0777);
  MakeImages(out + "/file_image");
  MakeCalls(out + "/api_calls");
  return 0;
}
