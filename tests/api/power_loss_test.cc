// Power loss at every write of a workload through the exported operations. The
// workload runs once with every write and every flush to stable storage logged;
// then, for each write n, the file a power loss could leave is rebuilt from the
// log in five ways:
//   - lost after n: writes 1..n reached the file, later ones did not;
//   - torn: writes before n reached it, write n only in part, later ones not:
//     its start kept (as a disk writes sectors in order), or its end kept and
//     its start lost (as a power loss keeps the second block of a page that
//     spans two); a write within one sector is never torn;
//   - unflushed lost: only what the last flush before n made durable;
//   - reordered: what the last flush made durable, plus a random subset of the
//     writes since then up to n, as a disk that reorders its queue could leave.
// Each file must open, pass the consistency walk, and hold exactly the records
// of the last commit that is durable in it (the previous one when the commit's
// last write is missing), read both by the walk and through the library. A
// commit ends with the write of a header page, or with the write of the
// header's generation stamp alone once the page itself (with its old stamp)
// was written and flushed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "pagestore/page.h"
#include "platform/platform.h"
#include "tests/support/api_workload.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"

namespace {

using testing_support::LibraryRecords;
using testing_support::ReadThroughLibrary;
using testing_support::RecordMap;
using testing_support::Summary;
using testing_support::WorkloadRun;

struct LoggedWrite {
  int64_t offset;
  std::string bytes;
  int64_t flushed_before;  // writes made durable by the last flush before this one
};

struct WriteLog {
  std::vector<LoggedWrite> writes;
  int64_t flushed = 0;
};

WriteLog* g_log = nullptr;

int32_t LoggingWrite(platform::FileHandle file, int64_t offset, const void* buffer, int32_t count) {
  g_log->writes.push_back(
      LoggedWrite{offset, std::string(static_cast<const char*>(buffer), static_cast<size_t>(count)),
                  g_log->flushed});
  return platform::PosixFileOps().write_at(file, offset, buffer, count);
}

int32_t LoggingSync(platform::FileHandle) {
  g_log->flushed = static_cast<int64_t>(g_log->writes.size());
  return 0;
}

// Applies bytes [from, from + length) of the write.
void Apply(std::string& image, const LoggedWrite& write, size_t from, size_t length) {
  const auto start = static_cast<size_t>(write.offset) + from;
  if (image.size() < start + length) image.resize(start + length, '\0');
  std::memcpy(image.data() + start, write.bytes.data() + from, length);
}

void ApplyWhole(std::string& image, const LoggedWrite& write) {
  Apply(image, write, 0, write.bytes.size());
}

// A disk writes a sector whole or not at all.
constexpr int64_t kSectorSize = 512;
bool WithinOneSector(const LoggedWrite& write) {
  return write.offset / kSectorSize ==
         (write.offset + static_cast<int64_t>(write.bytes.size()) - 1) / kSectorSize;
}

class PowerLossTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    path_ = dir_.File("workload.db");
    saved_ops_ = platform::CurrentFileOps();
    g_log = &log_;
    platform::CurrentFileOps().write_at = LoggingWrite;
    platform::CurrentFileOps().sync_file = LoggingSync;
    platform::ResetFaultCounts();
    run_ = testing_support::RunApiWorkload(path_);
    platform::CurrentFileOps() = saved_ops_;
    g_log = nullptr;
    ASSERT_TRUE(run_.completed) << run_.failed_step << run_.divergence;
    ASSERT_GE(run_.commits.size(), 5u);
    ASSERT_EQ(static_cast<int64_t>(log_.writes.size()), run_.commits.back().writes_after);
    for (const testing_support::WorkloadCommit& c : run_.commits) {
      ASSERT_NO_FATAL_FAILURE(ExpectCommitEndsWithItsHeader(c));
    }
    cut_path_ = dir_.File("cut.db");
  }

  // The commit's last write is a whole header page, or the generation stamp
  // of a header page alone, after that page was written with another stamp
  // and flushed.
  void ExpectCommitEndsWithItsHeader(const testing_support::WorkloadCommit& c) const {
    const LoggedWrite& last = log_.writes[static_cast<size_t>(c.writes_after - 1)];
    const auto page_size = static_cast<size_t>(vrn::kPageSize);
    if ((last.offset == 0 || last.offset == vrn::kPageSize) && last.bytes.size() == page_size) {
      return;
    }
    const int64_t stamp_offset = 4 * vrn::kStampWord;
    ASSERT_TRUE(last.offset == stamp_offset || last.offset == vrn::kPageSize + stamp_offset)
        << "a commit ends with a write at " << last.offset;
    ASSERT_EQ(last.bytes.size(), 4u) << "a commit ends with a write at " << last.offset;
    ASSERT_GE(c.writes_after - c.writes_before, 2);
    const LoggedWrite& page = log_.writes[static_cast<size_t>(c.writes_after - 2)];
    ASSERT_EQ(page.offset, last.offset - stamp_offset) << "the stamp's header page is not written";
    ASSERT_EQ(page.bytes.size(), page_size);
    EXPECT_NE(page.bytes.substr(static_cast<size_t>(stamp_offset)), last.bytes)
        << "the header page was written with its new stamp";
    EXPECT_EQ(last.flushed_before, c.writes_after - 1)
        << "the header page was not flushed before its stamp";
  }

  // The records of the last commit whose last write is among `kept` (a
  // predicate on write numbers counted from 1); null for none.
  template <typename Kept>
  const RecordMap* DurableState(int64_t up_to, Kept kept) const {
    const RecordMap* state = nullptr;
    for (const testing_support::WorkloadCommit& c : run_.commits) {
      if (c.writes_after <= up_to && kept(c.writes_after)) state = &c.records;
    }
    return state;
  }

  // Writes `image` as the file and checks it against `expected`; "" when it
  // agrees, else what is wrong.
  std::string CheckImage(const std::string& image, const RecordMap* expected) {
    {
      std::ofstream out(cut_path_, std::ios::binary | std::ios::trunc);
      out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    const LibraryRecords read = ReadThroughLibrary(cut_path_);
    if (expected == nullptr) {
      // Before the first commit there is no database in the file.
      if (read.opened) return "a file without a commit opened";
      if (read.open_message != vrn::kNotAVrnFile) {
        return std::string("open of an uncommitted file: ") +
               (read.open_message ? read.open_message : "no message");
      }
      return "";
    }
    if (!read.opened) {
      return std::string("open failed: ") + (read.open_message ? read.open_message : "no message");
    }
    if (!read.walk_problem.empty()) return read.walk_problem;
    testing_support::RecordDigest walked;
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(cut_path_.c_str(), &testing_support::RecordDigest::Visit, &walked,
                              testing_support::LibraryOrder());
    if (!report.ok) return "consistency walk: " + report.problem;
    if (read.records != *expected) {
      return "holds " + Summary(read.records) + ", expected " + Summary(*expected);
    }
    testing_support::RecordDigest model;
    for (const auto& [key, data] : *expected) {
      model.AddRecord(key.data(), key.size(), data.data(), data.size());
    }
    if (walked.hash != model.hash || walked.records != model.records) {
      return "the walk sees other records than the library";
    }
    return "";
  }

  std::string path_;
  std::string cut_path_;
  WriteLog log_;
  WorkloadRun run_;
  platform::FileOps saved_ops_{};
};

TEST_F(PowerLossTest, EveryCutLeavesTheLastDurableCommit) {
  const auto writes = static_cast<int64_t>(log_.writes.size());
  std::mt19937 rng(7);
  std::string before_n;  // writes 1..n-1
  std::string durable;   // writes up to the last flush before n
  int64_t durable_upto = 0;
  int64_t cuts = 0;
  int32_t failures = 0;
  for (int64_t n = 1; n <= writes && failures < 5; ++n) {
    const LoggedWrite& write = log_.writes[static_cast<size_t>(n - 1)];
    while (durable_upto < write.flushed_before) {
      ApplyWhole(durable, log_.writes[static_cast<size_t>(durable_upto)]);
      ++durable_upto;
    }
    auto all = [](int64_t) { return true; };

    struct Variant {
      const char* name;
      std::string image;
      const RecordMap* expected;
    };
    std::vector<Variant> variants;

    std::string lost = before_n;
    ApplyWhole(lost, write);
    variants.push_back({"lost after", lost, DurableState(n, all)});

    if (!WithinOneSector(write)) {
      static const size_t kStartTears[] = {1, 8, 511, 512, 1536, 2560, 3068, 3071};
      static const size_t kEndTears[] = {1, 4, 512, 1024, 2048, 2560, 3064, 3071};
      const size_t size = write.bytes.size();
      std::string start_kept = before_n;
      Apply(start_kept, write, 0, std::min(kStartTears[rng() % 8], size - 1));
      const size_t end_length = std::min(kEndTears[rng() % 8], size - 1);
      std::string end_kept = before_n;
      Apply(end_kept, write, size - end_length, end_length);
      // A tear that happens to leave the page as the whole write would (the
      // missing bytes already held those values) is no tear.
      auto durable_after_tear = [&](const std::string& torn) {
        const bool tear_is_whole =
            torn.compare(static_cast<size_t>(write.offset), size, write.bytes) == 0;
        return DurableState(tear_is_whole ? n : n - 1, all);
      };
      variants.push_back({"torn, start kept", start_kept, durable_after_tear(start_kept)});
      variants.push_back({"torn, end kept", end_kept, durable_after_tear(end_kept)});
    }

    variants.push_back({"unflushed lost", durable, DurableState(durable_upto, all)});

    std::string reordered = durable;
    std::vector<bool> kept(static_cast<size_t>(n + 1), true);
    for (int64_t w = durable_upto + 1; w <= n; ++w) {
      kept[static_cast<size_t>(w)] = rng() % 2 == 0;
      if (kept[static_cast<size_t>(w)]) {
        ApplyWhole(reordered, log_.writes[static_cast<size_t>(w - 1)]);
      }
    }
    variants.push_back({"reordered", reordered,
                        DurableState(n, [&](int64_t w) { return kept[static_cast<size_t>(w)]; })});

    for (const Variant& v : variants) {
      const std::string problem = CheckImage(v.image, v.expected);
      ++cuts;
      if (!problem.empty()) {
        ADD_FAILURE() << v.name << " at write " << n << " of " << writes << ": " << problem;
        ++failures;
      }
    }
    before_n = lost;
  }
  std::printf("power loss: %lld writes, %lld cut files checked (%zu commits)\n",
              static_cast<long long>(writes), static_cast<long long>(cuts), run_.commits.size());
}

}  // namespace
