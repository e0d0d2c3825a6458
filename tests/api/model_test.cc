// Each library against the model of tests/support/model_run.h: five seeds of
// 200,000 operations each (this file is built into both test programs).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/model_run.h"
#include "tests/support/pagestore_fixture.h"

namespace {

// Drives one seeded model run per test parameter, with environment variables able to replace both
// the seed and the operation count. The seed in effect is printed ahead of the run, so that the
// same sequence can be requested again through the environment.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  // Unset and empty variables both give the fallback, but text without a leading number does not:
  // "abc" yields 0, and "12x" yields 12.
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

class ModelTest : public testing_support::PageStoreTest,
                  public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ModelTest, LibraryAgreesWithModel) {
  StubOutFlushes();  // commits are checked by the walk, not by the disk
  // A seed from the environment overrides the parameter in every instance, so all five then use
  // the same seed.
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("VRN_MODEL_SEED", GetParam()));
  const int64_t operations = EnvNumber("VRN_MODEL_OPERATIONS", 200000);
  std::printf("model seed %llu, %lld operations\n", static_cast<unsigned long long>(seed),
              static_cast<long long>(operations));
  model_run::ModelRun run(seed, dir_);
  // EXPECT rather than ASSERT lets the counters below print even when the run reports a
  // disagreement.
  EXPECT_TRUE(run.Run(operations));
  std::printf(
      "stored %lld, deleted %lld (%lld places predicted from the page, %lld of a record that "
      "ended its page), %lld commits, up to %d databases open, %lld injected failures "
      "reported, %lld of them failed their update cycle\n",
      static_cast<long long>(run.records_stored()), static_cast<long long>(run.records_deleted()),
      static_cast<long long>(run.delete_layouts_read()),
      static_cast<long long>(run.deletes_ending_page()), static_cast<long long>(run.commits()),
      run.most_open(), static_cast<long long>(run.failures_injected()),
      static_cast<long long>(run.cycles_failed()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::Values(1, 2, 3, 4, 5));

}  // namespace
