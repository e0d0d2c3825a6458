// Power loss at the level of the disk's blocks. A disk keeps any subset of the
// blocks (or sectors) written since the last flush to stable storage, whatever
// path the bytes took: a write call or a store into the handle's mapping of
// the file. So nothing here follows the writes: the flush itself is replaced
// by one that copies the whole file (through the page cache, which the mapping
// shares) before it lets the flush through. Between two such copies, every
// unit of 4096 bytes (or 512) that differs may be old or new on its own, and a
// file that grew may end at any unit boundary from its old length on.
//
// A seeded workload through the exported calls (stores, replaces, deletes,
// keys up to the longest, data that fills a page exactly, bulk loads and
// wipes that free more pages in one cycle than the first page of the pending
// list holds, commits and discards) runs with that flush. At every flush, the
// files a power loss could leave are built and opened read-only: each must
// pass the consistency walk and hold exactly the records of the last
// acknowledged commit, or those of the commit whose close is running. Before
// the first acknowledged commit such a file must not open ("Not a Vrn file").
//
// Variants: the mapped write path (the default on ext4 and tmpfs) or write
// calls only (a write function that calls pwrite itself, so the mapping is
// never written); a directory under the temporary directory, or under
// /dev/shm (tmpfs); units of 4096 or 512 bytes. The normal run samples a few
// images per flush. VRN_BLOCK_LOSS_SWEEP=1 runs at least 2,000 flushes per
// variant with many images each (a number above 1: that many flushes);
// VRN_BLOCK_LOSS_SEED replays another workload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"
#include "tests/support/api_workload.h"
#include "tests/support/library_order.h"
#include "tests/support/limit_keys.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::LibraryRecords;
using testing_support::OpenDatabase;
using testing_support::ReadThroughLibrary;
using testing_support::RecordMap;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::Summary;

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

// ---------------------------------------------------------------------------
// The workload's keys and data

using testing_support::kKeyByteCount;
using testing_support::kKeyBytes;
using testing_support::kLargestData;
using testing_support::kLongestKey;
using testing_support::kShortestLongKey;
constexpr int32_t kRunLimit = 3068;
// Records of a bulk load: one page-filling record per leaf, more leaves than
// the first page of the pending list has entries.
constexpr int32_t kBulkRecords = 800;
const char kBulkDigits[] = {'a', 'b', 'm', 'z'};

class RecordGenerator {
 public:
  explicit RecordGenerator(uint64_t seed) : rng_(seed) {}

  uint32_t Uniform(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // A fresh key: short, medium or long, up to the longest the library takes.
  std::string NewKey() {
    const uint32_t r = Uniform(10);
    if (r < 3) return KeyOfLength(1 + Uniform(12));
    if (r < 5) return KeyOfLength(13 + Uniform(400));
    if (r == 5) return KeyOfLength(kLongestKey);
    return KeyOfLength(kShortestLongKey + Uniform(kLongestKey - kShortestLongKey + 1));
  }

  // The key of bulk record `i`: distinct in its first bytes, 32 to 331 long
  // (short enough that the branch pages above the bulk stay few).
  std::string BulkKey(int32_t i) {
    std::string key = "z";
    for (int32_t digit = 0, rest = i; digit < 5; ++digit, rest /= 4) key += kBulkDigits[rest % 4];
    key.resize(32 + Uniform(300), kBulkDigits[i % 4]);
    return key;
  }

  // Data for `key`: often a length that makes the entry fill a page exactly
  // beside what it is likely to meet, else anything up to the largest.
  std::string DataFor(const std::string& key) {
    const auto k = static_cast<int32_t>(key.size());
    int32_t length = 0;
    switch (Uniform(10)) {
      case 0:  // alone as a page's first entry, key given up
        length = kLargestData;
        break;
      case 1:  // with its key as the only entry of a page
        length = kLargestData - k;
        break;
      case 2:  // beside the sentinel in the leftmost leaf
        length = kRunLimit - 2 - 8 - 4 - k;
        break;
      case 3:  // half a page
        length = (kRunLimit - 2) / 2 - 4 - k;
        break;
      case 4:
        length = 0;
        break;
      case 5:
      case 6:
        length = static_cast<int32_t>(Uniform(200));
        break;
      default:
        length = static_cast<int32_t>(Uniform(kLargestData + 1));
        break;
    }
    return Bytes(std::clamp(length, 0, kLargestData));
  }

  // Data that makes a record with `key` the only entry of its page.
  std::string PageFillingData(const std::string& key) {
    return Bytes(std::clamp(kLargestData - static_cast<int32_t>(key.size()), 0, kLargestData));
  }

 private:
  std::string KeyOfLength(uint32_t length) {
    return testing_support::KeyOfLength([this](uint32_t n) { return Uniform(n); }, length);
  }

  // No NUL bytes: in the collating library they could pass for attributes.
  std::string Bytes(int32_t length) {
    std::string data(static_cast<size_t>(length), static_cast<char>('A' + Uniform(26)));
    for (size_t i = 0; i < data.size(); i += 1 + Uniform(97)) {
      data[i] = static_cast<char>(1 + Uniform(255));
    }
    return data;
  }

  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------
// The flush that copies the file first

// The whole file behind `fd`, read with pread (which sees the stores into a
// shared mapping of it, as the page cache is one).
bool ReadDescriptor(int fd, std::string& bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  bytes.assign(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Whether this process maps `path` shared and writable.
bool HasWritableSharedMapping(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.size() > path.size() &&
        line.compare(line.size() - path.size(), path.size(), path) == 0 &&
        line.find(" rw-s ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

struct SyncRecorder {
  dev_t device = 0;
  ino_t inode = 0;
  std::string mapped_name;             // the file's name as /proc/self/maps shows it
  std::vector<std::string> snapshots;  // taken since the last look, in order
  int64_t syncs = 0;
  bool writable_mapping_seen = false;
  std::string error;
};
SyncRecorder* g_recorder = nullptr;

int32_t SnapshottingSync(platform::FileHandle file) {
  struct stat info;
  if (g_recorder != nullptr && fstat(file, &info) == 0 && info.st_dev == g_recorder->device &&
      info.st_ino == g_recorder->inode) {
    std::string bytes;
    if (!ReadDescriptor(file, bytes)) g_recorder->error = "the file could not be copied at a flush";
    g_recorder->snapshots.push_back(std::move(bytes));
    ++g_recorder->syncs;
    if (!g_recorder->writable_mapping_seen) {
      g_recorder->writable_mapping_seen = HasWritableSharedMapping(g_recorder->mapped_name);
    }
  }
  return platform::PosixFileOps().sync_file(file);
}

// A write that never goes through the mapping.
int64_t g_write_calls = 0;
int32_t WriteCallOnly(platform::FileHandle file, int64_t offset, const void* buffer,
                      int32_t count) {
  if (file < 0 || offset < 0 || buffer == nullptr || count < 0) return -1;
  ++g_write_calls;
  const char* bytes = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(file, bytes + done, static_cast<size_t>(count - done),
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int32_t>(n);
  }
  return done;
}

// ---------------------------------------------------------------------------
// The files a power loss can leave between two copies

// Which of the differing units are old (true) and where the file ends.
struct LossChoice {
  std::vector<bool> old_units;
  int64_t length;
  bool operator<(const LossChoice& other) const {
    return std::tie(length, old_units) < std::tie(other.length, other.old_units);
  }
};

// Writes `count` bytes of `bytes` at `offset` of `fd`; false on failure.
bool WriteFully(int fd, int64_t offset, const char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, bytes + done, count - done,
                             static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The files between two copies. A scratch file holds the new copy; each image
// is made by writing its old units over it and cutting its length, and is
// undone again after it was looked at, so that only the differing units are
// written per image.
class LossImages {
 public:
  LossImages(const std::string& before, const std::string& after, int64_t unit)
      : old_length_(static_cast<int64_t>(before.size())),
        new_length_(static_cast<int64_t>(after.size())),
        unit_(unit) {
    const size_t span = std::max(before.size(), after.size());
    old_ = before;
    old_.resize(span, '\0');  // past the old end, a unit kept old reads as zeros
    new_ = after;
    new_.resize(span, '\0');
    for (size_t start = 0; start < span; start += static_cast<size_t>(unit)) {
      const size_t count = std::min(span - start, static_cast<size_t>(unit));
      if (old_.compare(start, count, new_, start, count) != 0) {
        differing_.push_back(static_cast<int64_t>(start) / unit);
      }
    }
  }

  size_t differing() const { return differing_.size(); }
  int64_t old_length() const { return old_length_; }
  int64_t new_length() const { return new_length_; }

  // The lengths a grown file may be left with: its old length, every unit
  // boundary past it, its new length.
  std::vector<int64_t> Lengths() const {
    if (new_length_ <= old_length_) return {new_length_};
    std::vector<int64_t> lengths = {old_length_};
    for (int64_t at = (old_length_ / unit_ + 1) * unit_; at < new_length_; at += unit_) {
      lengths.push_back(at);
    }
    lengths.push_back(new_length_);
    return lengths;
  }

  // Makes `fd` the new copy.
  bool Start(int fd) const {
    return ftruncate(fd, 0) == 0 &&
           WriteFully(fd, 0, new_.data(), static_cast<size_t>(new_length_));
  }

  // Turns the new copy in `fd` into the image `choice` describes, or back.
  bool Apply(int fd, const LossChoice& choice) const { return Patch(fd, choice, old_); }
  bool Undo(int fd, const LossChoice& choice) const {
    if (choice.length < new_length_ &&
        !WriteFully(fd, choice.length, new_.data() + choice.length,
                    static_cast<size_t>(new_length_ - choice.length))) {
      return false;
    }
    return Patch(fd, choice, new_) && ftruncate(fd, static_cast<off_t>(new_length_)) == 0;
  }

  // "old units [3,5,6] (3 of 12 differing units of 512 bytes)" and the length.
  std::string Describe(const LossChoice& choice) const {
    std::string old;
    size_t count = 0;
    for (size_t d = 0; d < differing_.size(); ++d) {
      if (!choice.old_units[d]) continue;
      ++count;
      if (count <= 12) old += (old.empty() ? "" : ",") + std::to_string(differing_[d]);
    }
    if (count > 12) old += ",...";
    return "old units [" + old + "] (" + std::to_string(count) + " of " +
           std::to_string(differing_.size()) + " differing units of " + std::to_string(unit_) +
           " bytes), length " + std::to_string(choice.length) + " (old " +
           std::to_string(old_length_) + ", new " + std::to_string(new_length_) + ")";
  }

 private:
  // Writes the units `choice` keeps old, from `source`, below its length;
  // then cuts the file there.
  bool Patch(int fd, const LossChoice& choice, const std::string& source) const {
    const bool undoing = &source == &new_;
    for (size_t d = 0; d < differing_.size(); ++d) {
      if (!choice.old_units[d]) continue;
      const int64_t start = differing_[d] * unit_;
      const int64_t end =
          std::min({start + unit_, choice.length, static_cast<int64_t>(source.size())});
      if (end > start &&
          !WriteFully(fd, start, source.data() + start, static_cast<size_t>(end - start))) {
        return false;
      }
    }
    return undoing || ftruncate(fd, static_cast<off_t>(choice.length)) == 0;
  }

  int64_t old_length_;
  int64_t new_length_;
  int64_t unit_;
  std::string old_;  // both copies as long as the longer one
  std::string new_;
  std::vector<int64_t> differing_;  // unit numbers
};

// How many images each flush gets.
struct ImageBudget {
  size_t exhaustive_units;  // every subset when no more units differ
  size_t single_units;      // each unit alone old, and alone new, up to this many differing
  int32_t random_images;    // random subsets at the new length
  int32_t cut_images;       // random subsets at a shorter length (when the file grew)
};
constexpr ImageBudget kSampleBudget = {3, 12, 3, 2};
constexpr ImageBudget kSweepBudget = {5, 24, 6, 64};

std::set<LossChoice> ChooseImages(const LossImages& images, const ImageBudget& budget,
                                  std::mt19937_64& rng) {
  const size_t k = images.differing();
  std::set<LossChoice> choices;
  choices.insert({std::vector<bool>(k, false), images.new_length()});
  choices.insert({std::vector<bool>(k, true), images.old_length()});
  if (k == 0) return choices;
  if (k <= budget.exhaustive_units) {
    for (uint32_t bits = 0; bits < (1u << k); ++bits) {
      std::vector<bool> old(k);
      for (size_t d = 0; d < k; ++d) old[d] = (bits >> d & 1) != 0;
      choices.insert({old, images.new_length()});
    }
  }
  if (k <= budget.single_units) {
    for (size_t d = 0; d < k; ++d) {
      std::vector<bool> alone_old(k, false);
      alone_old[d] = true;
      choices.insert({alone_old, images.new_length()});
      std::vector<bool> alone_new(k, true);
      alone_new[d] = false;
      choices.insert({alone_new, images.new_length()});
    }
  }
  auto random_subset = [&] {
    static const uint32_t kOldPercent[] = {50, 10, 90};
    const uint32_t percent = kOldPercent[rng() % 3];
    std::vector<bool> old(k);
    for (size_t d = 0; d < k; ++d) old[d] = rng() % 100 < percent;
    return old;
  };
  for (int32_t n = 0; n < budget.random_images; ++n) {
    choices.insert({random_subset(), images.new_length()});
  }
  const std::vector<int64_t> lengths = images.Lengths();
  if (lengths.size() > 1) {
    std::vector<int64_t> cuts(lengths.begin(), lengths.end() - 1);
    std::shuffle(cuts.begin(), cuts.end(), rng);
    cuts.resize(std::min(cuts.size(), static_cast<size_t>(budget.cut_images)));
    for (const int64_t cut : cuts) choices.insert({random_subset(), cut});
  }
  return choices;
}

// ---------------------------------------------------------------------------
// The test

enum class WritePath { kMapped, kWriteCalls };
enum class FileSystem { kTemporary, kShm };

struct Variant {
  WritePath path;
  FileSystem fs;
  int32_t unit;
};

std::string VariantName(const testing::TestParamInfo<Variant>& info) {
  const Variant& v = info.param;
  return std::string(v.path == WritePath::kMapped ? "Mapped" : "WriteCalls") +
         (v.fs == FileSystem::kTemporary ? "Tmp" : "Shm") + std::to_string(v.unit);
}

// A directory under /dev/shm, removed with its contents.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/vrnblock-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// File systems on which the library writes through its mapping.
bool OverwritesInPlace(const std::string& dir) {
  struct statfs info;
  if (statfs(dir.c_str(), &info) != 0) return false;
  const auto type = static_cast<uint64_t>(info.f_type);
  return type == 0xEF53 || type == 0x58465342 || type == 0x01021994;
}

struct LossCounts {
  int64_t crash_points = 0;
  int64_t grown_points = 0;  // flushes after which the file was longer
  int64_t images = 0;
  int64_t bad = 0;
  int64_t bad_points = 0;  // crash points with a bad image
  std::vector<std::string> first_failures;
};

class BlockLossTest : public testing_support::PageStoreTest,
                      public testing::WithParamInterface<Variant> {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    saved_ops_ = platform::CurrentFileOps();
    if (GetParam().fs == FileSystem::kShm) {
      if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
      shm_ = std::make_unique<ShmDir>();
      ASSERT_FALSE(shm_->path().empty()) << "no directory under /dev/shm";
      dir_path_ = shm_->path();
    } else {
      dir_path_ = dir_.path();
    }
    path_ = dir_path_ + "/loss.db";
    image_path_ = dir_path_ + "/image.db";
    image_fd_ = open(image_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(image_fd_, 0) << image_path_;
    const int64_t sweep = EnvNumber("VRN_BLOCK_LOSS_SWEEP", 0);
    sweeping_ = sweep > 0;
    target_points_ = sweep > 1 ? sweep : sweep == 1 ? 2000 : 0;
    budget_ = sweeping_ ? kSweepBudget : kSampleBudget;
    const auto seed = static_cast<uint64_t>(EnvNumber("VRN_BLOCK_LOSS_SEED", 11));
    generator_ =
        std::make_unique<RecordGenerator>(seed * 4 + static_cast<uint64_t>(GetParam().unit));
    rng_.seed(seed);
    image_rng_.seed(seed + 1);
  }

  void TearDown() override {
    platform::CurrentFileOps() = saved_ops_;
    g_recorder = nullptr;
    if (image_fd_ >= 0) close(image_fd_);
    PageStoreTest::TearDown();
  }

  // Installs the copying flush (and, for that variant, the write that avoids
  // the mapping) once the file exists, so that it is known by its inode.
  void StartRecording() {
    struct stat info;
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    recorder_.device = info.st_dev;
    recorder_.inode = info.st_ino;
    char resolved[PATH_MAX];
    recorder_.mapped_name = realpath(path_.c_str(), resolved) != nullptr ? resolved : path_;
    g_recorder = &recorder_;
    g_write_calls = 0;
    platform::CurrentFileOps().sync_file = SnapshottingSync;
    if (GetParam().path == WritePath::kWriteCalls)
      platform::CurrentFileOps().write_at = WriteCallOnly;
  }

  // Checks one file a power loss could leave; "" when it holds an allowed
  // state, else what is wrong.
  std::string CheckImage(const RecordMap* acknowledged, const RecordMap* in_progress) {
    const LibraryRecords read = ReadThroughLibrary(image_path_);
    if (!read.opened) {
      const char* message = read.open_message != nullptr ? read.open_message : "no message";
      if (acknowledged == nullptr && read.open_message == vrn::kNotAVrnFile) return "";
      return std::string("open failed: ") + message;
    }
    if (!read.walk_problem.empty()) return "walk through the library: " + read.walk_problem;
    const RecordMap* held = nullptr;
    if (acknowledged != nullptr && read.records == *acknowledged) held = acknowledged;
    if (held == nullptr && in_progress != nullptr && read.records == *in_progress)
      held = in_progress;
    if (held == nullptr) {
      std::string expected = acknowledged != nullptr ? Summary(*acknowledged) : "no database";
      if (in_progress != nullptr) expected += " or " + Summary(*in_progress);
      return "holds " + Summary(read.records) + ", expected " + expected;
    }
    testing_support::RecordDigest walked;
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(image_path_.c_str(), &testing_support::RecordDigest::Visit, &walked,
                              testing_support::LibraryOrder());
    if (!report.ok) return "consistency walk: " + report.problem;
    testing_support::RecordDigest model;
    for (const auto& [key, data] : *held) {
      model.AddRecord(key.data(), key.size(), data.data(), data.size());
    }
    if (walked.hash != model.hash || walked.records != model.records) {
      return "the consistency walk sees other records than the library";
    }
    return "";
  }

  // The crash point between the copy at the previous flush and `after`.
  void CheckCrashPoint(const std::string& label, const std::string& after,
                       const RecordMap* acknowledged, const RecordMap* in_progress) {
    const LossImages images(previous_, after, GetParam().unit);
    ++counts_.crash_points;
    if (images.new_length() > images.old_length()) ++counts_.grown_points;
    ASSERT_TRUE(images.Start(image_fd_)) << "writing " << image_path_;
    const int64_t bad_before = counts_.bad;
    for (const LossChoice& choice : ChooseImages(images, budget_, image_rng_)) {
      ASSERT_TRUE(images.Apply(image_fd_, choice)) << "writing " << image_path_;
      const std::string problem = CheckImage(acknowledged, in_progress);
      ASSERT_TRUE(images.Undo(image_fd_, choice)) << "writing " << image_path_;
      ++counts_.images;
      if (problem.empty()) continue;
      ++counts_.bad;
      if (counts_.first_failures.size() < 5) {
        counts_.first_failures.push_back(label + ", " + images.Describe(choice) + ": " + problem);
      }
    }
    if (counts_.bad > bad_before) ++counts_.bad_points;
    previous_ = after;
  }

  // Looks at the flushes of the close just made.
  void CheckFlushes(const RecordMap* acknowledged, const RecordMap* in_progress) {
    ASSERT_TRUE(recorder_.error.empty()) << recorder_.error;
    const int64_t first = recorder_.syncs - static_cast<int64_t>(recorder_.snapshots.size());
    for (size_t i = 0; i < recorder_.snapshots.size(); ++i) {
      const std::string label = "flush " + std::to_string(first + static_cast<int64_t>(i) + 1) +
                                " (flush " + std::to_string(i + 1) + " of the close of cycle " +
                                std::to_string(cycle_) + ")";
      CheckCrashPoint(label, recorder_.snapshots[i], acknowledged, in_progress);
    }
    recorder_.snapshots.clear();
  }

  void Store(int32_t db, const std::string& key, const std::string& data) {
    const int32_t expected = current_.count(key) != 0 ? 0 : 1;
    ASSERT_EQ(StoreRecord(db, key, data), expected)
        << "store in cycle " << cycle_ << ": " << (vrn::LastFailure() ? vrn::LastFailure() : "");
    current_[key] = data;
  }

  void Delete(int32_t db, const std::string& key) {
    const FieldRef k = Ref(key);
    const bool stored = current_.erase(key) != 0;
    ASSERT_EQ(VRN_EXPORT_NAME(Delete)(db, &k), stored ? 0 : -1) << "delete in cycle " << cycle_;
  }

  std::string StoredKey() {
    auto it = current_.begin();
    std::advance(it, static_cast<long>(rng_() % current_.size()));
    return it->first;
  }

  // One update cycle; its kind follows from its number.
  void RunCycle() {
    const bool create = cycle_ == 0;
    const int32_t db = OpenDatabase(path_, create ? VRNWEX_OPEN_CREATE : VRNWEX_OPEN_UPDATE);
    ASSERT_GE(db, 0) << "open in cycle " << cycle_;
    if (create) {
      ASSERT_NO_FATAL_FAILURE(StartRecording());
    }
    current_ = committed_;
    const int64_t phase = cycle_ % 40;
    bool may_discard = !create;
    if (phase == 3) {
      // A bulk load: a page per record.
      for (int32_t i = 0; i < kBulkRecords; ++i) {
        const std::string key = generator_->BulkKey(i);
        ASSERT_NO_FATAL_FAILURE(Store(db, key, generator_->PageFillingData(key)));
      }
      may_discard = false;
    } else if (phase == 5 || phase == 9) {
      // Every bulk record rewritten, then deleted: more pages go to the
      // pending list than its first page holds.
      std::vector<std::string> bulk;
      for (const auto& entry : current_) {
        if (entry.first.size() >= 32 && entry.first[0] == 'z') bulk.push_back(entry.first);
      }
      for (const std::string& key : bulk) {
        if (phase == 5) {
          ASSERT_NO_FATAL_FAILURE(Store(db, key, generator_->PageFillingData(key)));
        } else {
          ASSERT_NO_FATAL_FAILURE(Delete(db, key));
        }
      }
      may_discard = false;
    } else {
      const int32_t operations = create ? 40 : 8 + static_cast<int32_t>(rng_() % 30);
      for (int32_t n = 0; n < operations; ++n) {
        const uint32_t r = static_cast<uint32_t>(rng_() % 100);
        // Over 300 records the cycle leans to deletes.
        const uint32_t store_below = current_.size() > 300 ? 25 : 50;
        if (current_.empty() || r < store_below) {
          const std::string key = generator_->NewKey();
          ASSERT_NO_FATAL_FAILURE(Store(db, key, generator_->DataFor(key)));
        } else if (r < store_below + 20) {
          const std::string key = StoredKey();
          ASSERT_NO_FATAL_FAILURE(Store(db, key, generator_->DataFor(key)));
        } else if (r < 97) {
          ASSERT_NO_FATAL_FAILURE(Delete(db, StoredKey()));
        } else {
          ASSERT_NO_FATAL_FAILURE(Delete(db, generator_->NewKey()));  // stored or not
        }
      }
    }
    if (may_discard && rng_() % 10 == 0) {
      ASSERT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD), 0);
      current_ = committed_;
      ASSERT_NO_FATAL_FAILURE(CheckFlushes(has_commit_ ? &committed_ : nullptr, nullptr));
      return;
    }
    vrn::ClearFailure();
    ASSERT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT), 0)
        << "commit of cycle " << cycle_ << ": " << (vrn::LastFailure() ? vrn::LastFailure() : "");
    ASSERT_NO_FATAL_FAILURE(CheckFlushes(has_commit_ ? &committed_ : nullptr, &current_));
    committed_ = current_;
    has_commit_ = true;
    ++commits_;
    // The free list of the new state spans more than the header page: the
    // pending list outgrew its first page in this cycle.
    const testing_support::PageFile file = testing_support::PageFile::Load(path_);
    const int32_t header = file.CurrentHeader();
    ASSERT_GE(header, 0);
    if (file.Word(header, vrn::kHeaderFreeTop) > 1) ++overflowed_commits_;
  }

  platform::FileOps saved_ops_{};
  std::unique_ptr<ShmDir> shm_;
  std::string dir_path_;
  std::string path_;
  std::string image_path_;
  int image_fd_ = -1;  // the images are made in this file, one after another
  bool sweeping_ = false;
  int64_t target_points_ = 0;
  ImageBudget budget_{};
  std::unique_ptr<RecordGenerator> generator_;
  std::mt19937_64 rng_;        // the workload's choices
  std::mt19937_64 image_rng_;  // the images', apart so that the workload does not depend on them
  SyncRecorder recorder_;

  int64_t cycle_ = 0;
  int64_t commits_ = 0;
  int64_t overflowed_commits_ = 0;
  bool has_commit_ = false;
  RecordMap committed_;   // the last acknowledged commit
  RecordMap current_;     // the open cycle
  std::string previous_;  // the file as copied at the last flush
  LossCounts counts_;
};

TEST_P(BlockLossTest, EveryLossLeavesTheLastCommitOrTheOneInProgress) {
  const auto started = std::chrono::steady_clock::now();
  const int64_t sample_cycles = 24;
  for (cycle_ = 0; sweeping_ ? counts_.crash_points < target_points_ : cycle_ < sample_cycles;
       ++cycle_) {
    ASSERT_NO_FATAL_FAILURE(RunCycle());
  }
  // After the last close: what its cycle wrote since the last flush.
  ASSERT_NO_FATAL_FAILURE(CheckCrashPoint(
      "after the last close", testing_support::ReadWholeFile(path_), &committed_, nullptr));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "block loss (%s): %lld cycles, %lld commits (%lld with the pending list past its first "
      "page), %lld crash points (%lld after growth), %lld images, %lld bad (at %lld crash points), "
      "%.1f s\n",
      VariantName({GetParam(), 0}).c_str(), static_cast<long long>(cycle_),
      static_cast<long long>(commits_), static_cast<long long>(overflowed_commits_),
      static_cast<long long>(counts_.crash_points), static_cast<long long>(counts_.grown_points),
      static_cast<long long>(counts_.images), static_cast<long long>(counts_.bad),
      static_cast<long long>(counts_.bad_points), seconds);
  std::string failures;
  for (const std::string& f : counts_.first_failures) failures += "\n  " + f;
  EXPECT_EQ(counts_.bad, 0) << "first failures:" << failures;
  EXPECT_GE(overflowed_commits_, 1) << "no cycle overflowed the first page of the pending list";
  EXPECT_GT(counts_.grown_points, 0);
  if (GetParam().path == WritePath::kMapped && OverwritesInPlace(dir_path_)) {
    EXPECT_TRUE(recorder_.writable_mapping_seen) << "the library did not map the file for writing";
  }
  if (GetParam().path == WritePath::kWriteCalls) {
    EXPECT_GT(g_write_calls, 0) << "the write calls were not replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, BlockLossTest,
    testing::Values(Variant{WritePath::kMapped, FileSystem::kTemporary, 4096},
                    Variant{WritePath::kMapped, FileSystem::kTemporary, 512},
                    Variant{WritePath::kMapped, FileSystem::kShm, 4096},
                    Variant{WritePath::kMapped, FileSystem::kShm, 512},
                    Variant{WritePath::kWriteCalls, FileSystem::kTemporary, 4096},
                    Variant{WritePath::kWriteCalls, FileSystem::kTemporary, 512},
                    Variant{WritePath::kWriteCalls, FileSystem::kShm, 4096},
                    Variant{WritePath::kWriteCalls, FileSystem::kShm, 512}),
    VariantName);

}  // namespace
