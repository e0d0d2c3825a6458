// Committed files and call results stay what they were: fixed workloads run
// through the exported calls, and a digest of every committed file and of
// every result (record delivered, match state left, error text) is compared
// with the digest this library gave before any change to how it reaches its
// results. A change in the bytes written, in an entry chosen or in a match
// state shows here even when the records read back the same.
//
// Built into both test programs; each flavor has its own digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "tests/support/api_workload.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::OpenDatabase;
using testing_support::ReadWholeFile;
using testing_support::Ref;
using testing_support::StoreRecord;

// FNV-1a, 64 bits: enough to tell one byte apart in a file.
struct Digest {
  uint64_t value = 0xcbf29ce484222325ull;
  void Add(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) value = (value ^ p[i]) * 0x100000001b3ull;
  }
  void AddNumber(int64_t n) { Add(&n, sizeof n); }
  void AddText(const char* text) {
    if (text == nullptr) {
      AddNumber(-1);
    } else {
      Add(text, std::char_traits<char>::length(text));
    }
  }
};

uint64_t FileDigest(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  Digest d;
  d.Add(bytes.data(), bytes.size());
  return d.value;
}

#if defined(VRN_FLAVOR_WEX)
constexpr int32_t kLongestKey = 1000;
#else
constexpr int32_t kLongestKey = 3054;
#endif

// Records and lookups with keys from 6 bytes to the longest a separator can
// be, and data up to what fills a page exactly.
class SeededWorkload {
 public:
  SeededWorkload(uint32_t seed, std::string path) : rng_(seed), path_(std::move(path)) {}

  // A key for record number i: most short, some of 1,000 bytes and more.
  std::string KeyFor(int32_t i) {
    char head[16];
    std::snprintf(head, sizeof head, "k%06d", i);
    std::string key = head;
    const uint32_t kind = static_cast<uint32_t>(i * 2654435761u) % 16;
    if (kind == 0) key.append(static_cast<size_t>(kLongestKey - key.size()), 'z');
    if (kind == 1 || kind == 2) {
      const int32_t length = 1000 + static_cast<int32_t>((i * 7919u) % (kLongestKey - 999));
      key.append(static_cast<size_t>(length - static_cast<int32_t>(key.size())),
                 static_cast<char>('a' + i % 26));
    }
    return key;
  }

  // Data drawn from the seed. The digests below hold these very bytes, so
  // this stays the workload's own.
  std::string DataFor(const std::string& key) {
    static const int32_t kLengths[] = {0, 1, 9, 40, 300, 1200, 3062};
    int32_t length = kLengths[rng_() % 7];
    // Now and then a leaf entry of exactly a page: 4 + key + data = 3066.
    if (rng_() % 9 == 0) length = 3062 - static_cast<int32_t>(key.size());
    if (static_cast<int32_t>(key.size()) + 4 + length > 3062) {
      length = 3062 - 4 - static_cast<int32_t>(key.size());
    }
    std::string data(static_cast<size_t>(length), '\0');
    for (char& c : data) c = static_cast<char>(rng_());
    return data;
  }

  void NoteView(const RecordView* view) {
    digest_.AddNumber(view == nullptr ? -7 : 7);
    digest_.AddNumber(vrn::g_record_view.match_state);
    if (view == nullptr) {
      digest_.AddText(vrn::LastFailure());
      return;
    }
    digest_.AddNumber(view->key.length);
    digest_.Add(view->key.bytes, static_cast<size_t>(std::max<int16_t>(view->key.length, 0)));
    digest_.AddNumber(view->data.length);
    digest_.Add(view->data.bytes, static_cast<size_t>(std::max<int16_t>(view->data.length, 0)));
  }

  void Store(int32_t db, int32_t i) {
    const std::string key = KeyFor(i);
    const std::string data = DataFor(key);
    digest_.AddNumber(StoreRecord(db, key, data));
    digest_.AddNumber(vrn::g_record_view.match_state);
  }

  void Delete(int32_t db, int32_t i) {
    const std::string key = KeyFor(i);
    const FieldRef k = Ref(key);
    digest_.AddNumber(VRN_EXPORT_NAME(Delete)(db, &k));
    digest_.AddNumber(vrn::g_record_view.match_state);
  }

  void Lookups(int32_t db, int32_t count, int32_t range) {
    static const int32_t kModes[] = {0, 1, 2, -1, -2};
    for (int32_t n = 0; n < count; ++n) {
      const int32_t i = static_cast<int32_t>(rng_() % static_cast<uint32_t>(range));
      std::string key = KeyFor(i);
      // Keys between stored ones too: shortened, lengthened, changed at the end.
      switch (rng_() % 4) {
        case 1:
          key.resize(key.size() / 2);
          break;
        case 2:
          if (key.size() < static_cast<size_t>(kLongestKey)) key.push_back('m');
          break;
        case 3:
          key.back() = static_cast<char>(key.back() + 1);
          break;
      }
      const FieldRef k = Ref(key);
      vrn::ClearFailure();
      NoteView(VRN_EXPORT_NAME(Get)(db, &k, kModes[rng_() % 5]));
      if (rng_() % 8 == 0) {
        vrn::ClearFailure();
        NoteView(VRN_EXPORT_NAME(Next)(db, nullptr));
        vrn::ClearFailure();
        NoteView(VRN_EXPORT_NAME(Prev)(db, nullptr));
      }
    }
  }

  // Three update cycles (the second parked half-way, the last discarded);
  // the digest of the file after each commit.
  std::vector<uint64_t> Run() {
    std::vector<uint64_t> files;
    constexpr int32_t kRecords = 2500;
    int32_t db = OpenDatabase(path_, VRNWEX_OPEN_CREATE);
    EXPECT_GE(db, 0);
    for (int32_t i = 0; i < kRecords; ++i) Store(db, static_cast<int32_t>((i * 1543) % kRecords));
    Lookups(db, 1500, kRecords + 50);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0);
    files.push_back(FileDigest(path_));

    db = OpenDatabase(path_, VRNWEX_OPEN_UPDATE);
    EXPECT_GE(db, 0);
    Lookups(db, 1500, kRecords + 50);
    for (int32_t i = 0; i < kRecords; i += 3) Delete(db, i);
    digest_.AddNumber(VRN_EXPORT_NAME(Park)(db));
    Lookups(db, 500, kRecords + 50);
    for (int32_t i = 0; i < kRecords; i += 5) Store(db, i);
    for (int32_t i = kRecords; i < kRecords + 400; ++i) Store(db, i);
    Lookups(db, 1500, kRecords + 450);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0);
    files.push_back(FileDigest(path_));

    db = OpenDatabase(path_, VRNWEX_OPEN_UPDATE);
    EXPECT_GE(db, 0);
    for (int32_t i = 0; i < kRecords; i += 2) Delete(db, i);
    Lookups(db, 500, kRecords + 450);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD), 0);
    files.push_back(FileDigest(path_));

    db = OpenDatabase(path_, VRNWEX_OPEN_READ);
    EXPECT_GE(db, 0);
    Lookups(db, 1000, kRecords + 450);
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0);
    return files;
  }

  uint64_t results() const { return digest_.value; }

 private:
  std::mt19937 rng_;
  std::string path_;
  Digest digest_;
};

class FileBytesTest : public testing_support::PageStoreTest {};

struct Golden {
  uint64_t files[3];
  uint64_t results;
};

// Recorded from the library as it was before branch pages were kept between
// calls and searched by bisection.
#if defined(VRN_FLAVOR_WEX)
constexpr uint64_t kApiWorkloadFile = 0xe14c26876989461eull;
constexpr Golden kSeeded = {{0x320a282e5ad63f75ull, 0x493dbf8c49c6daa7ull, 0xba0de32cc8a1ee8cull},
                            0xcc4b694a6a1e851cull};
#else
constexpr uint64_t kApiWorkloadFile = 0xe8d083f69e156c96ull;
constexpr Golden kSeeded = {{0x09b158fba5a19755ull, 0xf590d8b307767dcaull, 0xc99cf163c53b0ccbull},
                            0x568b8dfb6893926aull};
#endif

TEST_F(FileBytesTest, FixedWorkloadWritesTheSameFile) {
  const std::string path = dir_.File("fixed.db");
  const testing_support::WorkloadRun run = testing_support::RunApiWorkload(path);
  ASSERT_TRUE(run.completed) << run.failed_step << run.divergence;
  std::printf("fixed workload file 0x%016llxull\n",
              static_cast<unsigned long long>(FileDigest(path)));
  EXPECT_EQ(FileDigest(path), kApiWorkloadFile);
}

TEST_F(FileBytesTest, SeededWorkloadWritesTheSameFilesAndResults) {
  SeededWorkload workload(20240611u, dir_.File("seeded.db"));
  const std::vector<uint64_t> files = workload.Run();
  ASSERT_EQ(files.size(), 3u);
  std::printf("seeded workload {{0x%016llxull, 0x%016llxull, 0x%016llxull}, 0x%016llxull}\n",
              static_cast<unsigned long long>(files[0]), static_cast<unsigned long long>(files[1]),
              static_cast<unsigned long long>(files[2]),
              static_cast<unsigned long long>(workload.results()));
  for (size_t n = 0; n < files.size(); ++n) {
    EXPECT_EQ(files[n], kSeeded.files[n]) << "commit " << n;
  }
  EXPECT_EQ(workload.results(), kSeeded.results);
}

}  // namespace
