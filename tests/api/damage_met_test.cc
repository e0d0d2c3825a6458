// Damage met in the middle of an update cycle. Another program that ignores
// the update lock writes over the file behind an update handle; the handle's
// next lookups read its garbage and report "Vrn file corrupted". A cycle that
// had already changed pages must then be refused at commit, so that the file
// keeps its last commit instead of a new header over a tree that mixes the
// cycle's pages with the garbage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "api/exports.h"
#include "api/failure_text.h"
#include "api/shared_state.h"
#include "pagestore/page.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"

namespace {

using testing_support::DataForKey;
using testing_support::OpenDatabase;
using testing_support::Ref;
using testing_support::StoreRecord;

constexpr int32_t kRecords = 600;
constexpr int32_t kUpdateMode = 0x22;

std::string KeyFor(int32_t i) { return "key" + std::to_string(100000 + i); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DamageMetTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
#if defined(VRN_CHECK_SEARCH)
    GTEST_SKIP() << "the checking build aborts on a file changed behind a kept page";
#endif
    path_ = dir_.File("damaged.db");
    const int32_t db = OpenDatabase(path_, 0x1020);
    ASSERT_GE(db, 0);
    for (int32_t i = 0; i < kRecords; ++i) {
      ASSERT_EQ(StoreRecord(db, KeyFor(i), DataForKey(KeyFor(i), 300)), 1);
    }
    ASSERT_EQ(VRN_EXPORT_NAME(Close)(db, 0x22), 0);
  }

  // Overwrites every page but the two headers with bytes no page holds,
  // through a descriptor of its own that takes no lock.
  void OverwriteTreeBehindTheHandle() {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    const std::string garbage(vrn::kPageSize, '\xEE');
    for (off_t at = 2 * vrn::kPageSize; at + vrn::kPageSize <= size; at += vrn::kPageSize) {
      ASSERT_EQ(pwrite(fd, garbage.data(), garbage.size(), at), vrn::kPageSize);
    }
    close(fd);
  }

  std::string path_;
};

TEST_F(DamageMetTest, CycleThatChangedPagesIsRefusedAtCommitAfterDamage) {
  const std::string headers_before = ReadFile(path_).substr(0, 2 * vrn::kPageSize);
  const int32_t db = OpenDatabase(path_, kUpdateMode);
  ASSERT_GE(db, 0);
  ASSERT_EQ(StoreRecord(db, KeyFor(3), "changed"), 0);  // the cycle has changed a page
  OverwriteTreeBehindTheHandle();

  // Lookups far from the changed leaf read pages of the old tree.
  int32_t damage_reports = 0;
  for (int32_t i = kRecords - 1; i > 0 && damage_reports == 0; i -= 37) {
    const std::string key = KeyFor(i);
    const FieldRef k = Ref(key);
    if (VRN_EXPORT_NAME(Get)(db, &k, 0) == nullptr && vrn::LastFailure() != nullptr &&
        std::string(vrn::LastFailure()) == vrn::kVrnFileCorrupted) {
      ++damage_reports;
    }
  }
  ASSERT_GT(damage_reports, 0) << "no lookup met the damage";

  // From then on the cycle is refused, and so is its commit.
  const std::string key = KeyFor(5);
  EXPECT_EQ(StoreRecord(db, key, "after the damage"), -1);
  EXPECT_STREQ(vrn::LastFailure(), vrn::kVrnFileCorrupted);
  EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, 0x22), -1);
  EXPECT_TRUE(ReadFile(path_).substr(0, 2 * vrn::kPageSize) == headers_before)
      << "a header was written over the damage";
}

}  // namespace
