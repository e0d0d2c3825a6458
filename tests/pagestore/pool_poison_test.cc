// The poisoned buffer pool of the test builds (VRN_POOL_POISON): a buffer
// handed back to the pool is unusable until it is taken again. A write through
// a reference kept past its release kills the process when the buffer is next
// taken, by NewPageBuffer (which would zero the evidence) or by ReadPage (which
// would overwrite it); a read sees poison, not the page it held, and under
// AddressSanitizer either use is reported where it happens. That buffers come
// back zeroed or filled by the read is shown by the tests of the file slots,
// which run with the poison on in these builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pagestore/file_slots.h"
#include "tests/support/failure_cause.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// What the process reports when it dies of a write into a pooled buffer.
constexpr char kWrittenInPool[] = "use-after-poison|was written while in the pool";

class PoolPoisonTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
#if !defined(VRN_POOL_POISON)
    GTEST_SKIP() << "built without VRN_POOL_POISON";
#endif
    PageStoreTest::SetUp();
    path_ = dir_.File("pool.db");
    testing_support::WriteWholeFile(path_, std::string(2 * vrn::kPageSize, 'p'));
    slot_ = vrn::OpenFileSlot(path_.c_str(), platform::kOpenReadWrite, why);
    ASSERT_GE(slot_, 0);
  }

  // A buffer with page 1 of the file, released at once: it heads the pool.
  vrn::PageBuffer* ReleasedBuffer() {
    vrn::PageBuffer* buffer = vrn::ReadPage(slot_, 1, why);
    EXPECT_NE(buffer, nullptr);
    if (buffer != nullptr) vrn::ReleasePage(buffer);
    return buffer;
  }

  std::string path_;
  int32_t slot_ = -1;
};

TEST_F(PoolPoisonTest, WriteAfterReleaseKillsTheNextTake) {
  struct Case {
    const char* take;
    bool read;  // ReadPage, else NewPageBuffer
  };
  const Case cases[] = {{"NewPageBuffer", false}, {"ReadPage", true}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.take);
    EXPECT_DEATH(
        {
          vrn::PageBuffer* stale = ReleasedBuffer();
          stale->image[100] = 0x42;  // a write through a kept reference
          if (c.read) {
            vrn::ReadPage(slot_, 0, why);
          } else {
            vrn::NewPageBuffer(slot_, 5);
          }
        },
        kWrittenInPool);
  }
}

TEST_F(PoolPoisonTest, ReadAfterReleaseDoesNotSeeThePage) {
  vrn::PageBuffer* stale = ReleasedBuffer();
  ASSERT_NE(stale, nullptr);
  if (kAddressSanitizer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
          volatile uint8_t byte = stale->image[100];
          (void)byte;
        },
        "use-after-poison");
    return;
  }
  EXPECT_NE(stale->image[100], 'p');
  EXPECT_EQ(std::memchr(stale->image, 'p', vrn::kPageSize), nullptr);
}

}  // namespace
