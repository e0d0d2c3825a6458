// 200,000 records with random keys (mostly of 1 to 300 bytes, some of 1,000 to
// 3,054) and random data (mostly short, some up to the largest size, some
// filling a page exactly), stored through the index in update mode and in
// create mode. After the commit the consistency walk must find every record,
// in key order, with its data, and a fresh process must see the same.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <random>
#include <string>

#include "check/consistency.h"
#include "index/node_page.h"
#include "tests/support/index_tree.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"

// Stores every record twice, once through the index and once in a std::map that serves as the
// reference. After the commit the file is checked in two ways: a walk in this process steps an
// iterator through the map, and a spawned program gets the path, record count and digest as
// arguments. The map can vouch for order as well as content because std::string compares bytes as
// unsigned values.
extern char** environ;

namespace {

// The position in the model during a walk: `next` is the first model record not yet matched, so
// the model must stay unchanged until the walk ends.
struct Collector {
  std::map<std::string, std::string>::const_iterator next;
  std::map<std::string, std::string>::const_iterator end;
  int64_t records = 0;
  int64_t mismatches = 0;
};

void CompareWithModel(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
                      int16_t data_length) {
  auto* c = static_cast<Collector*>(context);
  ++c->records;
  const std::string k(reinterpret_cast<const char*>(key), static_cast<size_t>(key_length));
  const std::string d(reinterpret_cast<const char*>(data), static_cast<size_t>(data_length));
  // The end test comes first, so a surplus record in the file never dereferences the end iterator.
  if (c->next == c->end || c->next->first != k || c->next->second != d) {
    ++c->mismatches;
  } else {
    // Advancing only on a match makes one surplus record cost one mismatch, while a missing record
    // makes all later ones mismatch.
    ++c->next;
  }
}

class BulkStoreTest : public testing_support::PageStoreTest,
                      public ::testing::WithParamInterface<int32_t> {};

TEST_P(BulkStoreTest, EveryRecordIsFoundAfterCommitAndInAFreshProcess) {
  const int32_t mode = GetParam();
  const std::string path = dir_.File("bulk.db");
  std::mt19937 rng(20261220);
  std::map<std::string, std::string> model;

  // Update mode starts from an existing, committed empty database; the inner scope destroys that
  // tree before the path is opened again.
  if (mode != 0x1020) {
    testing_support::IndexTree empty(path, 0x1020);
    ASSERT_EQ(empty.Commit(), 0);
  }
  testing_support::IndexTree tree(path, mode);
  ASSERT_TRUE(tree.is_open());
  std::uniform_int_distribution<int> key_length(1, 300);
  std::uniform_int_distribution<int> long_key_length(1000, vrn::kMaxSeparator);
  std::uniform_int_distribution<int> short_data(0, 199);
  std::uniform_int_distribution<int> long_data(200, vrn::kMaxDataLength);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string key;
  std::string data;
  for (int i = 0; i < 200000; ++i) {
    key.resize(static_cast<size_t>(percent(rng) < 1 ? long_key_length(rng) : key_length(rng)));
    for (char& ch : key) ch = static_cast<char>(byte(rng));
    // Data of the largest length fits only as a page's keyless first entry,
    // which it fills exactly.
    const int pick = percent(rng);
    // Picks 0 to 93 give short data, 94 to 98 long and 99 the maximum, so about 2,000 of the
    // 200,000 records have the largest size.
    data.resize(static_cast<size_t>(pick < 94   ? short_data(rng)
                                    : pick < 99 ? long_data(rng)
                                                : vrn::kMaxDataLength));
    for (size_t j = 0; j < data.size(); j += 16) data[j] = static_cast<char>(byte(rng));
    // Looked up before the model is updated, since Store must return 1 for a new key and 0 for a
    // replaced one.
    const bool is_new = model.find(key) == model.end();
    ASSERT_EQ(tree.Store(key, data), is_new ? 1 : 0) << "record " << i;
    model[key] = data;
  }
  ASSERT_EQ(tree.Commit(), 0);

  Collector collector{model.begin(), model.end()};
  const vrn::ConsistencyReport report =
      vrn::WalkDatabaseFile(path.c_str(), CompareWithModel, &collector, vrn::CompareBytes);
  ASSERT_TRUE(report.ok) << report.problem;
  EXPECT_EQ(collector.mismatches, 0);
  EXPECT_EQ(collector.records, static_cast<int64_t>(model.size()));
  EXPECT_TRUE(collector.next == collector.end);
  EXPECT_GE(report.height, 3);

  testing_support::RecordDigest digest;
  for (const auto& [k, d] : model) digest.AddRecord(k.data(), k.size(), d.data(), d.size());
  // Named locals, because argv points into these strings until posix_spawn returns.
  const std::string records = std::to_string(digest.records);
  const std::string hex = digest.Hex();
  char* argv[] = {const_cast<char*>(VERIFY_FILE_PROGRAM), const_cast<char*>(path.c_str()),
                  const_cast<char*>(records.c_str()), const_cast<char*>(hex.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, VERIFY_FILE_PROGRAM, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Modes, BulkStoreTest, ::testing::Values(0x22, 0x1020),
                         [](const auto& info) {
                           return std::string(info.param == 0x1020 ? "Create" : "Update");
                         });

}  // namespace
