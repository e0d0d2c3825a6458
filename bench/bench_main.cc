// The benchmark driver: runs the same workloads on our two libraries and on
// the peer stores, each (store, setting, workload set) in a child process of
// its own so that peak heap and resident memory belong to that store alone,
// and prints the results as Markdown tables (results.md), a raw table
// (results.tsv) and gnuplot charts (ops.png, scaling.png) in the output
// directory.
//
// Keys are zero-padded decimal numbers, so byte order and the dictionary
// collation agree: stored keys are the even numbers 2i, absent ones the odd
// numbers 2i+1, which makes "the first key at or after an absent key" the next
// stored one. Keys longer than 16 bytes are the number followed by letters.
// Values are slices of one block of random bytes (nothing to compress). Every
// phase is one transaction and every result is checked (counts, seek targets)
// so a store that silently does less is reported, not timed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/heap_hook.h"
#include "bench/store.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- options

struct Options {
  // Each count becomes one 16-byte-key, 100-byte-value run per store and setting. Main takes the
  // last entry as the largest for the ops chart, so the list belongs in ascending order.
  std::vector<uint64_t> counts = {10000, 100000, 1000000};
  std::vector<uint64_t> wide_counts = {10000, 100000};  // 8-byte keys, 1000-byte values
  uint64_t big_count = 10000;                           // 500- and 3000-byte keys
  uint64_t reuse_count = 100000;
  // Used both as the number of delete-and-refill cycles in a reuse run and as the number of rows
  // in its table.
  int reuse_rounds = 10;
  uint64_t commit_count = 500;      // transactions of one put each
  std::vector<std::string> stores;  // empty: all
  // Which settings of the peers to run. A store that has no tuning runs once whatever these say.
  bool defaults = true, tuned = true;
  std::string out = "bench-results";
  std::string tmp;   // parent of the scratch directory; TMPDIR or /tmp
  int limit = 1800;  // seconds one store's run may take before it is stopped
};

// Splits a comma-separated list. Empty items are skipped, so "10,,20" gives 10 and 20; text that
// is not a number parses as 0, which ParseOptions later drops.
std::vector<uint64_t> ParseCounts(const std::string& text) {
  std::vector<uint64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
  }
  return out;
}

const char kUsage[] =
    "usage: vrn_bench [--counts=N,N,..] [--wide-counts=N,..] [--big-count=N]\n"
    "                 [--reuse-count=N] [--reuse-rounds=N] [--commit-count=N]\n"
    "                 [--stores=a,b,..]\n"
    "                 [--settings=default|tuned|both] [--out=DIR] [--tmp=DIR] [--smoke]\n"
    "                 [--limit=SECONDS]\n"
    "  --smoke: 10^4 records (wide values 2000, large keys 500, reuse 5000, commits 100),\n"
    "  every store\n"
    "  a count of 0 leaves that run out; stores: vrn wex lmdb sqlite kc leveldb bdb\n"
    "  --limit: a store's run that takes longer is stopped and reported (default 1800)\n";

// Applies the options from left to right, so a later one wins: "--smoke --counts=500" runs 500
// records, while the reverse order runs 10000. The first unknown argument prints the usage and
// returns false.
bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Returns the text after the given prefix, or null when the argument does not start with it.
    // The names include the "=", so "--limit=60" yields "60". The pointer reaches into this
    // iteration's string a, so whatever is kept must be copied or parsed before the next argument.
    auto value = [&](const char* name) -> const char* {
      const size_t n = std::strlen(name);
      return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
    };
    if (a == "--smoke") {
      // Only the record counts shrink; the number of reuse rounds, the time limit and the store
      // list keep what they had.
      o->counts = {10000};
      o->wide_counts = {2000};
      o->big_count = 500;
      o->reuse_count = 5000;
      o->commit_count = 100;
    } else if (const char* v = value("--counts=")) {
      o->counts = ParseCounts(v);
    } else if (const char* v = value("--wide-counts=")) {
      o->wide_counts = ParseCounts(v);
    } else if (const char* v = value("--big-count=")) {
      o->big_count = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--reuse-count=")) {
      o->reuse_count = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--commit-count=")) {
      o->commit_count = std::strtoull(v, nullptr, 10);
    } else if (const char* v = value("--reuse-rounds=")) {
      o->reuse_rounds = std::atoi(v);
    } else if (const char* v = value("--stores=")) {
      // Names are appended, so giving the option twice adds to the selection, whereas the count
      // lists are replaced.
      std::stringstream in(v);
      std::string s;
      while (std::getline(in, s, ',')) o->stores.push_back(s);
    } else if (const char* v = value("--settings=")) {
      // Each word switches the other setting off: "tuned" clears defaults, "default" clears tuned,
      // and any other word, "both" included, leaves the two on.
      o->defaults = std::strcmp(v, "tuned") != 0;
      o->tuned = std::strcmp(v, "default") != 0;
    } else if (const char* v = value("--limit=")) {
      // Zero or a negative number means no limit, since RunChild sets the alarm only for a
      // positive value.
      o->limit = std::atoi(v);
    } else if (const char* v = value("--out=")) {
      o->out = v;
    } else if (const char* v = value("--tmp=")) {
      o->tmp = v;
    } else {
      std::fputs(kUsage, stderr);
      return false;
    }
  }
  // A count of 0 means no run. Removing it here lets the later loops, and the test for whether
  // there is anything to chart, rely on the entries being positive.
  std::erase(o->counts, 0);
  std::erase(o->wide_counts, 0);
  return true;
}

// ---------------------------------------------------------------- stores

struct StoreEntry {
  // The name matched against --stores; tables and progress lines print ops().name instead.
  const char* id;
  const StoreOps& (*ops)();
};

// The index into this array identifies a store throughout the driver and fixes the column order.
// Entry 0 must stay vrn: the tables look up store 0 for the numerator of their ratios and treat
// index 0 as our own column.
const StoreEntry kStores[] = {
    {"vrn", VrnStore},       {"wex", WexStore},      {"lmdb", LmdbStore},
    {"sqlite", SqliteStore}, {"kc", KyotoTreeStore}, {"leveldb", LevelDbStore},
    {"bdb", BerkeleyStore},
};

// ---------------------------------------------------------------- data

// Key i of a run: the number 2i (present) or 2i+1 (absent), zero-padded to
// the key size (at most 16 digits), then letters up to the key size.
class Keys {
 public:
  // The tail from byte 16 on is written once and is the same for every key, so order is decided by
  // the digits alone. Byte 16 is 'q', since 16 % 26 is 16.
  explicit Keys(size_t size) : size_(size), buffer_(size, 'a') {
    for (size_t j = 16; j < size; ++j) buffer_[j] = static_cast<char>('a' + j % 26);
  }
  // Rewrites the digits in the one shared buffer and returns a slice into it, so a slice is good
  // only until the next key is made from this object. With 8-byte keys the number 42 becomes
  // "00000042".
  Slice Make(uint64_t number) {
    const size_t digits = std::min<size_t>(size_, 16);
    // Digits are laid down from the right, which supplies the leading zeros. A number with more
    // digits than fit loses its high ones and would collide with another key, so 2n+1 must fit in
    // the key size.
    for (size_t j = digits; j-- > 0;) {
      buffer_[j] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    return Slice{reinterpret_cast<const uint8_t*>(buffer_.data()), size_};
  }
  // Present(3) is number 6 and Absent(3) is 7, which falls between stored keys 6 and 8.
  Slice Present(uint64_t i) { return Make(2 * i); }
  Slice Absent(uint64_t i) { return Make(2 * i + 1); }

 private:
  size_t size_;
  std::string buffer_;
};

// Values are windows into one random block, shifted per record and per
// generation (an overwrite stores other bytes than the fill did). They hold no
// zero byte: WEX32 reads a NUL early in the data as the end of an author
// header, and the benchmark stores plain records.
class Values {
 public:
  // The extra 2^20 bytes let a window begin at any offset below 2^20 and still end inside the
  // block.
  explicit Values(size_t size) : size_(size), block_(size + (1 << 20)) {
    // The fixed seed gives every child process the same bytes, so all stores are handed identical
    // values.
    std::mt19937_64 rng(301);
    for (auto& b : block_) b = static_cast<uint8_t>(rng() % 255 + 1);
  }
  // Copies nothing: the slice stays good as long as this object lives, and several may be held at
  // once. Record 1 starts at offset 7919 in generation 0 and at 112648 in generation 1; record 200
  // wraps, 1583800 becoming 535224.
  Slice Make(uint64_t i, uint64_t generation) const {
    const size_t offset = static_cast<size_t>((i * 7919 + generation * 104729) % (1 << 20));
    return Slice{block_.data() + offset, size_};
  }

 private:
  size_t size_;
  std::vector<uint8_t> block_;
};

// Returns the numbers 0 to n-1 in an order fixed by the seed, so every store in this program meets
// the same sequence. Entries are 32 bits wide, which limits n to 2^32.
std::vector<uint32_t> Shuffled(uint64_t n, uint64_t seed) {
  std::vector<uint32_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::mt19937_64 rng(seed);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// ---------------------------------------------------------------- measures

uint64_t DiskBytes(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    struct stat st;
    // lstat does not follow symbolic links, so a link's target is not counted, and directories are
    // passed over.
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Allocated blocks, not the apparent size: a store may map a sparse file.
      total += static_cast<uint64_t>(st.st_blocks) * 512;
    }
  }
  return total;
}

// VmHWM or VmRSS of this process in bytes.
uint64_t ProcStatus(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    // The field is passed with its colon, as "VmRSS:", and the number follows after blanks that
    // strtoull skips. The kernel gives it in units of 1024 bytes, hence the shift: 2048 becomes
    // 2097152. A field that is not there gives 0.
    if (line.compare(0, n, field) == 0)
      return std::strtoull(line.c_str() + n + 1, nullptr, 10) << 10;
  }
  return 0;
}

// Seconds on a clock that is never set back. Only the difference of two readings means anything.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- child side

enum class Kind { kMain, kBig, kReuse, kCommits };

// These names go into the progress lines and the kind column of results.tsv.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kMain:
      return "main";
    case Kind::kBig:
      return "large";
    case Kind::kReuse:
      return "reuse";
    case Kind::kCommits:
      return "commits";
  }
  return "?";
}

// Everything that tells one child process what to run. Main copies the same six values into a Key
// to file the outcome.
struct Job {
  Kind kind;
  uint64_t n;
  size_t key_size, value_size;
  size_t store;  // index into kStores
  bool tuned;
};

// Writes result lines to the parent; the protocol is tab-separated text.
class Report {
 public:
  // Takes over the descriptor, which the destructor closes with the stream.
  explicit Report(int fd) : out_(fdopen(fd, "w")) {}
  ~Report() { std::fclose(out_); }
  // Each line is flushed at once, so a child that is killed later has already handed over the
  // phases it finished. The ops count and the seconds travel separately, and RunChild divides
  // them.
  void Timed(const char* workload, uint64_t ops, double seconds) {
    std::fprintf(out_, "W\t%s\t%" PRIu64 "\t%.9f\n", workload, ops, seconds);
    std::fflush(out_);
  }
  // The text becomes one tab-separated field on one line, so it must hold neither a tab nor a
  // newline: the parent would keep only the part before it.
  void Note(const char* workload, const std::string& text) {
    std::fprintf(out_, "X\t%s\t%s\n", workload, text.c_str());
    std::fflush(out_);
  }
  // Labels share names with workloads ("fillseq") or stand alone ("heap", "round3"). The tables
  // look them up by exactly these strings.
  void Size(const std::string& label, uint64_t bytes) {
    std::fprintf(out_, "F\t%s\t%" PRIu64 "\n", label.c_str(), bytes);
    std::fflush(out_);
  }
  void Flush() { std::fflush(out_); }

 private:
  FILE* out_;
};

// The driver's thread counts its heap only for the length of a store call
// (heap_hook.c): the record orders, paths, directory walks and reports it makes
// itself stay out of every store's peak.
struct StoreCall {
  StoreCall() { BenchHeapCountThisThread(1); }
  ~StoreCall() { BenchHeapCountThisThread(0); }
  StoreCall(const StoreCall&) = delete;
  StoreCall& operator=(const StoreCall&) = delete;
};

// Calls a store function with heap counting on. The arguments, keys and values among them, are
// evaluated before the guard exists and so stay uncounted; the guard goes out of scope only after
// the function has returned, on an exception too.
template <typename Fn, typename... Args>
auto InStore(Fn fn, Args&&... args) {
  const StoreCall counted;
  return fn(std::forward<Args>(args)...);
}

// Runs one job's phases against one store. Each phase has the same shape: begin, one store call
// per record (a single call for a scan), commit, then a check of the totals, and a time is
// reported only when the check holds. The first failed phase ends the run, because later phases
// depend on the contents the earlier ones left.
class Runner {
 public:
  Runner(const Job& job, const fs::path& dir, Report* report)
      : job_(job),
        ops_(kStores[job.store].ops()),
        dir_(dir),
        report_(report),
        keys_(job.key_size),
        values_(job.value_size) {}

  // Returns false when a phase failed; the failure is reported.
  bool Run() {
    switch (job_.kind) {
      case Kind::kMain:
        return RunMain();
      case Kind::kBig:
        return RunBig();
      case Kind::kReuse:
        return RunReuse();
      case Kind::kCommits:
        return RunCommits();
    }
    // Reached only if kind holds a value outside the enumeration.
    return false;
  }

 private:
  OpenHints Hints() const { return OpenHints{job_.tuned, job_.n, job_.key_size + job_.value_size}; }

  // Opens a store in an empty directory, clearing what an earlier one of that name left. It also
  // sets current_, which the callers measure and delete afterwards. On null the reason is already
  // reported, and the caller returns with nothing to close.
  void* OpenFresh(const char* name) {
    const fs::path d = dir_ / name;
    fs::remove_all(d);
    fs::create_directories(d);
    std::string error;
    void* s = InStore(ops_.open, d.c_str(), Hints(), &error);
    if (s == nullptr) report_->Note("open", error);
    current_ = d;
    return s;
  }

  // Reports a failure, adding the store's own message if it has one, and returns false so that
  // callers can return its result directly. No commit follows: the Run methods go straight on to
  // closing the store.
  bool Fail(const char* workload, void* s, const std::string& what) {
    std::string text = what;
    if (s != nullptr && *ops_.last_error(s) != '\0') text += std::string(": ") + ops_.last_error(s);
    report_->Note(workload, text);
    return false;
  }

  // Puts records `order` (generation g) in one write phase.
  bool Fill(const char* workload, void* s, const std::vector<uint32_t>& order, uint64_t g,
            bool timed, bool refusable = false) {
    // The clock covers begin and commit as well as the puts, so the cost of making the transaction
    // durable is part of the rate.
    const double t0 = Now();
    if (!InStore(ops_.begin, s, true)) return Fail(workload, s, "begin failed");
    for (size_t j = 0; j < order.size(); ++j) {
      if (InStore(ops_.put, s, keys_.Present(order[j]), values_.Make(order[j], g)) != 0) {
        // Only the first record may be refused, and only where the caller allows it, as RunBig
        // does. That means the store cannot hold records of this size at all. Main recognizes the
        // "refused: " prefix and does not count the run as failed, and the table prints the note
        // in place of a rate. An error on a later record is a real failure.
        if (refusable && j == 0) {
          report_->Note(workload, std::string("refused: ") + ops_.limit_note);
          return false;
        }
        return Fail(workload, s, "put failed at record " + std::to_string(j));
      }
    }
    if (!InStore(ops_.commit, s)) return Fail(workload, s, "commit failed");
    if (timed) report_->Timed(workload, order.size(), Now() - t0);
    return true;
  }

  // Deletes the first count entries of order in one write phase, which lets RunReuse pass half of
  // a shuffle.
  bool Delete(const char* workload, void* s, const std::vector<uint32_t>& order, size_t count,
              bool timed) {
    const double t0 = Now();
    if (!InStore(ops_.begin, s, true)) return Fail(workload, s, "begin failed");
    uint64_t deleted = 0;
    for (size_t j = 0; j < count; ++j) {
      // A negative result is an error; otherwise the results are summed, so a key that was not
      // there adds 0 and shows up as a shortfall after the commit.
      const int rc = InStore(ops_.del, s, keys_.Present(order[j]));
      if (rc < 0) return Fail(workload, s, "delete failed");
      deleted += static_cast<uint64_t>(rc);
    }
    if (!InStore(ops_.commit, s)) return Fail(workload, s, "commit failed");
    if (deleted != count) {
      return Fail(workload, s,
                  "deleted " + std::to_string(deleted) + " of " + std::to_string(count));
    }
    if (timed) report_->Timed(workload, count, Now() - t0);
    return true;
  }

  // Exact reads of present (or absent) keys; every one must be found (or not).
  bool Read(const char* workload, void* s, const std::vector<uint32_t>& order, bool present,
            bool timed = true) {
    const double t0 = Now();
    if (!InStore(ops_.begin, s, false)) return Fail(workload, s, "begin failed");
    uint64_t found = 0, bytes = 0;
    for (uint32_t i : order) {
      size_t size = 0;
      const int rc = InStore(ops_.get, s, present ? keys_.Present(i) : keys_.Absent(i), &size);
      if (rc < 0) return Fail(workload, s, "get failed");
      found += static_cast<uint64_t>(rc);
      bytes += size;
    }
    if (!InStore(ops_.commit, s)) return Fail(workload, s, "end of read phase failed");
    const uint64_t want = present ? order.size() : 0;
    // For present keys the value sizes must add up too: 100000 reads of 100-byte values have to
    // give 10000000 bytes, so a store that finds a key but returns a short value fails. For absent
    // keys the expected number found is 0.
    if (found != want || (present && bytes != want * job_.value_size)) {
      return Fail(workload, s,
                  "found " + std::to_string(found) + ", expected " + std::to_string(want));
    }
    if (timed) report_->Timed(workload, order.size(), Now() - t0);
    return true;
  }

  // Nearest-key seeks from absent keys: the answer is the next present key.
  bool Seek(const char* workload, void* s, const std::vector<uint32_t>& order) {
    const double t0 = Now();
    if (!InStore(ops_.begin, s, false)) return Fail(workload, s, "begin failed");
    uint64_t right = 0;
    std::string found;
    // Made here, outside the count; a found key never outgrows it.
    found.reserve(job_.key_size);
    for (uint32_t i : order) {
      const int rc = InStore(ops_.seek, s, keys_.Absent(i), &found);
      if (rc < 0) return Fail(workload, s, "seek failed");
      // The absent key of the last record lies beyond every stored key and has no answer, so it is
      // left out of the count. With n = 3 the keys are 0, 2 and 4: seeks from 1 and 3 must find 2
      // and 4, while the seek from 5 is not judged.
      if (rc == 1 && i + 1 < job_.n) {
        const Slice want = keys_.Present(i + 1);
        right += found.size() == want.size && std::memcmp(found.data(), want.data, want.size) == 0;
      }
    }
    if (!InStore(ops_.commit, s)) return Fail(workload, s, "end of read phase failed");
    // Holds only if order is a permutation of all n records, each searched from once; n = 3 then
    // requires 2 right answers.
    if (right != job_.n - 1) {
      return Fail(workload, s,
                  std::to_string(right) + " of " + std::to_string(job_.n - 1) +
                      " seeks found the next key");
    }
    report_->Timed(workload, order.size(), Now() - t0);
    return true;
  }

  // The whole walk is one store call, so the loop runs inside the store and not in the driver. The
  // count and the total bytes must both match: 10000 records of 16 + 100 bytes make 1160000.
  bool Scan(const char* workload, void* s, bool forward) {
    const double t0 = Now();
    if (!InStore(ops_.begin, s, false)) return Fail(workload, s, "begin failed");
    uint64_t bytes = 0;
    const int64_t count = InStore(ops_.scan, s, forward, &bytes);
    if (!InStore(ops_.commit, s)) return Fail(workload, s, "end of read phase failed");
    if (count != static_cast<int64_t>(job_.n) ||
        bytes != job_.n * (job_.key_size + job_.value_size)) {
      return Fail(workload, s, "walked " + std::to_string(count) + " of " + std::to_string(job_.n));
    }
    report_->Timed(workload, job_.n, Now() - t0);
    return true;
  }

  std::vector<uint32_t> Ascending() const {
    std::vector<uint32_t> order(job_.n);
    for (uint64_t i = 0; i < job_.n; ++i) order[i] = static_cast<uint32_t>(i);
    return order;
  }

  bool RunMain() {
    // Each phase has its own seed, so reads do not follow the order of the fill. The orders are
    // built before Start, which puts them among the resident pages that the rss-base figure
    // already includes.
    const std::vector<uint32_t> fill = Shuffled(job_.n, 1), reads = Shuffled(job_.n, 2),
                                misses = Shuffled(job_.n, 3), seeks = Shuffled(job_.n, 4),
                                rewrite = Shuffled(job_.n, 5), drop = Shuffled(job_.n, 6);
    Start();
    void* s = OpenFresh("seq");
    if (s == nullptr) return false;
    bool ok = Fill("fillseq", s, Ascending(), 0, true);
    // The store is closed before the size is taken here, because nothing more is done with it. The
    // sizes after fillrandom and overwrite below are taken while the store is open, since the same
    // store goes on to the next phase.
    InStore(ops_.close, s);
    if (ok) report_->Size("fillseq", DiskBytes(current_));
    // Frees the disk before the second store is filled, so the two never take up space together.
    fs::remove_all(current_);
    if (!ok) return false;

    s = OpenFresh("random");
    if (s == nullptr) return false;
    ok = Fill("fillrandom", s, fill, 0, true);
    if (ok) report_->Size("fillrandom", DiskBytes(current_));
    // The order matters: the reads need the full set of generation 0, overwrite stores generation
    // 1 under the same keys, and the delete comes last because it empties the store. The chain
    // stops at the first phase that fails, and those after it report nothing.
    ok = ok && Read("readrandom", s, reads, true) && Read("readmissing", s, misses, false) &&
         Seek("seekrandom", s, seeks) && Scan("readseq", s, true) &&
         Scan("readreverse", s, false) && Fill("overwrite", s, rewrite, 1, true);
    if (ok) report_->Size("overwrite", DiskBytes(current_));
    ok = ok && Delete("deleterandom", s, drop, drop.size(), true);
    // Closed on failure too, and always before its directory is removed.
    InStore(ops_.close, s);
    if (ok) report_->Size("deleterandom", DiskBytes(current_));
    fs::remove_all(current_);
    return ok;
  }

  // Large keys and values. The fill may be refused at its first record, in which case the reads
  // and the scan are skipped and no size is reported.
  bool RunBig() {
    const std::vector<uint32_t> fill = Shuffled(job_.n, 1), reads = Shuffled(job_.n, 2);
    Start();
    void* s = OpenFresh("big");
    if (s == nullptr) return false;
    bool ok = Fill("fillrandom", s, fill, 0, true, true);
    if (ok) report_->Size("fillrandom", DiskBytes(current_));
    ok = ok && Read("readrandom", s, reads, true) && Scan("readseq", s, true);
    InStore(ops_.close, s);
    fs::remove_all(current_);
    return ok;
  }

  // Space reuse: fill, then rounds of deleting a random half and storing it
  // again, each a committed phase, with the disk size after every round.
  bool RunReuse() {
    const std::vector<uint32_t> fill = Shuffled(job_.n, 1);
    Start();
    void* s = OpenFresh("reuse");
    if (s == nullptr) return false;
    bool ok = Fill("reuse-fill", s, fill, 0, false);
    if (ok) report_->Size("round0", DiskBytes(current_));
    double seconds = 0;
    // An odd count rounds down; the odd record is simply left alone in that round.
    const size_t half = job_.n / 2;
    for (int r = 1; ok && r <= rounds_; ++r) {
      // The seed changes with the round, so each deletes a different random half, but every store
      // sees the same halves in the same order.
      std::vector<uint32_t> order = Shuffled(job_.n, 100 + r);
      order.resize(half);
      const double t0 = Now();
      // The deleted records come back with values of generation r, so every round ends with n
      // records again and any growth on disk is space the store did not reuse.
      ok = Delete("reuse", s, order, half, false) &&
           Fill("reuse", s, order, static_cast<uint64_t>(r), false);
      // Adds up only the two write phases with their commits; making the shuffle and walking the
      // directory are outside the clock.
      seconds += Now() - t0;
      if (ok) report_->Size("round" + std::to_string(r), DiskBytes(current_));
    }
    // A round makes half deletes and half puts: 100000 records over 10 rounds give 2 * 50000 * 10
    // = 1000000 operations.
    if (ok) report_->Timed("reuse", 2 * half * static_cast<uint64_t>(rounds_), seconds);
    InStore(ops_.close, s);
    fs::remove_all(current_);
    return ok;
  }

  // Commits: many transactions of one put each, every one committed durably,
  // so the time is what a commit costs (and one small put). A first cycle,
  // not timed, makes the store; a read phase afterwards, not timed either,
  // checks that every record is there.
  bool RunCommits() {
    const std::vector<uint32_t> order = Shuffled(job_.n, 1);
    Start();
    void* s = OpenFresh("commits");
    if (s == nullptr) return false;
    // Record n lies just past the n records that are timed, so the warm-up put does not turn one
    // of them into an overwrite. With n = 500 it is record 500, key number 1000.
    std::vector<uint32_t> one = {static_cast<uint32_t>(job_.n)};
    bool ok = Fill("commits", s, one, 0, false);
    const double t0 = Now();
    for (size_t j = 0; ok && j < order.size(); ++j) {
      one[0] = order[j];
      // Filling from a one-entry order makes a complete begin, put and commit, which is the cycle
      // being measured.
      ok = Fill("commits", s, one, 0, false);
    }
    const double seconds = Now() - t0;
    if (ok) report_->Size("commits", DiskBytes(current_));
    std::vector<uint32_t> all = Ascending();
    // The warm-up record is checked as well, so 500 timed commits are followed by 501 reads.
    all.push_back(static_cast<uint32_t>(job_.n));
    ok = ok && Read("commits", s, all, true, false);
    // Reported only after the read check, so commits that lost a record give no rate.
    if (ok) report_->Timed("commits", job_.n, seconds);
    InStore(ops_.close, s);
    fs::remove_all(current_);
    return ok;
  }

  // Heap and resident peaks count from here. The heap counts only what the
  // store's calls allocate (InStore); the driver's own data stays out.
  void Start() {
    // Each Run method calls this after building its first orders and before opening a store.
    // Memory later subtracts the base taken here, so bytes already live do not count as the
    // store's.
    BenchHeapResetPeak();
    heap_base_ = BenchHeapCurrent();
    // Writing 5 to clear_refs resets the resident high-water mark.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    rss_base_ = ProcStatus("VmRSS:");
  }

 public:
  // Called once after Run, whether or not it succeeded, so a failed run still shows its memory
  // use.
  void Memory() {
    report_->Size("heap",
                  static_cast<uint64_t>(std::max<int64_t>(0, BenchHeapPeak() - heap_base_)));
    report_->Size("rss", ProcStatus("VmHWM:"));
    report_->Size("rss-base", rss_base_);
  }
  // Set by RunChild before Run and read only by RunReuse.
  int rounds_ = 10;

 private:
  Job job_;
  const StoreOps& ops_;
  fs::path dir_, current_;
  Report* report_;
  Keys keys_;
  Values values_;
  int64_t heap_base_ = 0;
  uint64_t rss_base_ = 0;
};

// ---------------------------------------------------------------- parent side

struct Outcome {
  std::map<std::string, double> ops_per_second;  // workload -> ops/s
  std::map<std::string, double> seconds;
  std::map<std::string, std::string> notes;  // workload -> refusal or failure
  std::map<std::string, uint64_t> sizes;     // label -> bytes
  std::string exit;                          // abnormal end of the child
};

// Forks a child for one job and gathers what it writes to a pipe. The parent reads while the child
// works, so the child cannot stall on a full pipe, and it waits for the exit status only after the
// pipe has ended.
Outcome RunChild(const Job& job, const fs::path& scratch, int rounds, int limit) {
  Outcome o;
  int fds[2];
  if (::pipe(fds) != 0) {
    o.exit = "pipe failed";
    return o;
  }
  // Empties all output buffers before the fork, because text still waiting in them would be copied
  // into the child and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A run past the limit ends here (SIGALRM's default action); the
    // results reported so far stand, the rest is marked unfinished.
    if (limit > 0) ::alarm(static_cast<unsigned>(limit));
    BenchHeapCountThisThread(0);  // from here on, only store calls count
    Report report(fds[1]);
    // The process id keeps the directory apart from those of other children. When a child is
    // killed before it can remove it, Main clears it away with the scratch directory.
    const fs::path dir = scratch / ("child-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    Runner runner(job, dir, &report);
    runner.rounds_ = rounds;
    runner.Run();
    runner.Memory();
    report.Flush();
    fs::remove_all(dir);
    // Ends the child at once, without running destructors or exit handlers for the state it
    // inherited from the parent. Everything reported must therefore be flushed by now.
    std::_Exit(0);
  }
  ::close(fds[1]);
  // The parent's own write end has to be closed before reading: while it stayed open, the loop
  // below would never see the end of the pipe, even with the child gone.
  FILE* in = fdopen(fds[0], "r");
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '\t')) f.push_back(item);
    // A line with fewer than three fields carries no usable result, such as one cut off when the
    // child was killed.
    if (f.size() < 3) continue;
    if (f[0] == "W") {
      const double ops = std::strtod(f[2].c_str(), nullptr);
      const double sec = f.size() > 3 ? std::strtod(f[3].c_str(), nullptr) : 0;
      o.seconds[f[1]] = sec;
      // "W", "fillseq", "10000", "0.5" becomes 20000 ops/s. A time of zero is stored as rate 0 to
      // avoid dividing by it, and Cell then leaves out the ratio.
      o.ops_per_second[f[1]] = sec > 0 ? ops / sec : 0;
    } else if (f[0] == "X") {
      o.notes[f[1]] = f[2];
    } else if (f[0] == "F") {
      o.sizes[f[1]] = std::strtoull(f[2].c_str(), nullptr, 10);
    }
  }
  std::fclose(in);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that ends by itself leaves exit empty, even when a phase failed, since failures arrive
  // as notes. Only death by a signal is recorded here, with the time limit told apart by its
  // SIGALRM.
  if (WIFSIGNALED(status)) {
    o.exit = WTERMSIG(status) == SIGALRM ? "not done in " + std::to_string(limit) + " s"
                                         : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return o;
}

// ---------------------------------------------------------------- formatting

std::string Rate(double ops) {
  // Shortens a rate for a table cell: 1234567 becomes "1.23M", 45600 becomes "45.6k" and 999 stays
  // "999".
  char b[32];
  if (ops >= 1e6) {
    std::snprintf(b, sizeof b, "%.2fM", ops / 1e6);
  } else if (ops >= 1e3) {
    std::snprintf(b, sizeof b, "%.1fk", ops / 1e3);
  } else {
    std::snprintf(b, sizeof b, "%.0f", ops);
  }
  return b;
}

std::string Mib(uint64_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", bytes / 1048576.0);
  return b;
}

// Writes powers of ten from 1000 up as exponents: 100000 gives "10^5". For 2000 the division stops
// at 2, so it is printed in full. The test n >= 1000 also keeps 0 out of the loop, which would not
// end for it.
std::string Count(uint64_t n) {
  if (n >= 1000 && n % 1000 == 0) {
    uint64_t e = 0, m = n;
    while (m % 10 == 0) m /= 10, ++e;
    if (m == 1) return "10^" + std::to_string(e);
  }
  return std::to_string(n);
}

struct Column {
  size_t store;
  bool tuned;
};

// Identifies one run in the results. The order of the fields is the order of comparison and so the
// row order of results.tsv: by kind first, then count, sizes, store and setting.
struct Key {
  Kind kind;
  uint64_t n;
  size_t key_size, value_size;
  size_t store;
  bool tuned;
  auto operator<=>(const Key&) const = default;
};

class Results {
 public:
  std::map<Key, Outcome> all;

  // Returns null for a run that was not made, which the cell functions show as "-". The pointer
  // leads into the map, so it lasts only as long as the entry does.
  const Outcome* Find(Kind kind, uint64_t n, size_t k, size_t v, size_t store, bool tuned) const {
    // A store with one setting: its one run stands in both tables.
    if (!kStores[store].ops().has_tuning) tuned = false;
    auto it = all.find(Key{kind, n, k, v, store, tuned});
    return it == all.end() ? nullptr : &it->second;
  }
};

// A cell: ops/s, and for every store but VRN32 the ratio VRN32 / that store.
std::string Cell(const Outcome* o, const Outcome* ours, const std::string& w, bool is_ours) {
  // The first thing known decides: a missing run gives "-", a note is shown as it is, then comes a
  // rate, and last the abnormal end of the child. So after a timeout the finished phases keep
  // their rates, and the unfinished ones show "not done in 1800 s".
  if (o == nullptr) return "-";
  auto note = o->notes.find(w);
  if (note != o->notes.end()) return note->second;
  auto it = o->ops_per_second.find(w);
  if (it == o->ops_per_second.end()) return o->exit.empty() ? "-" : o->exit;
  std::string cell = Rate(it->second);
  if (!is_ours && ours != nullptr) {
    auto mine = ours->ops_per_second.find(w);
    // A store at 150000 ops/s against our 300000 prints "150.0k (2.00)". A rate of 0 gets no
    // ratio, which would divide by zero.
    if (mine != ours->ops_per_second.end() && it->second > 0) {
      char b[32];
      std::snprintf(b, sizeof b, " (%.2f)", mine->second / it->second);
      cell += b;
    }
  }
  return cell;
}

// Looks up a size by the label the child reported. A heap of 40 KiB prints as "0.04" instead of
// "0.0".
std::string SizeCell(const Outcome* o, const std::string& label) {
  if (o == nullptr) return "-";
  auto it = o->sizes.find(label);
  if (it == o->sizes.end()) return "-";
  // Our libraries' heap is some KiB, which a tenth of a MiB would round away.
  if (label == "heap" && it->second < 1048576) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", it->second / 1048576.0);
    return b;
  }
  return Mib(it->second);
}

// The table rows, and also the rows of the ops charts. The strings must equal those RunMain
// reports under, or the row would show "-" for every store.
const char* const kMainWorkloads[] = {"fillseq",     "fillrandom", "readrandom",
                                      "readmissing", "seekrandom", "readseq",
                                      "readreverse", "overwrite",  "deleterandom"};
// Must match the names used in RunBig in the same way.
const char* const kBigWorkloads[] = {"fillrandom", "readrandom", "readseq"};

// Writes the heading and the alignment row, one right-aligned column per store. Every row built
// afterwards has to walk the same store list in the same order.
std::string Header(const std::vector<size_t>& stores, const char* first) {
  std::string h = std::string("| ") + first;
  std::string rule = "| ---";
  for (size_t s : stores) {
    h += std::string(" | ") + kStores[s].ops().name;
    rule += " | ---:";
  }
  return h + " |\n" + rule + " |\n";
}

std::string MainTable(const Results& r, const std::vector<size_t>& stores, uint64_t n, size_t k,
                      size_t v, bool tuned) {
  std::string t = "### " + Count(n) + " records, key " + std::to_string(k) + " B, value " +
                  std::to_string(v) + " B, peers " + (tuned ? "tuned" : "at defaults") + "\n\n";
  t += Header(stores, "ops/s (VRN32 / store)");
  // Our own run under the same setting is the numerator for the whole table. Should it be missing,
  // the cells show rates without ratios.
  const Outcome* ours = r.Find(Kind::kMain, n, k, v, 0, tuned);
  for (const char* w : kMainWorkloads) {
    t += std::string("| ") + w;
    for (size_t s : stores) {
      t += " | " + Cell(r.Find(Kind::kMain, n, k, v, s, tuned), ours, w, s == 0);
    }
    t += " |\n";
  }
  // Pairs each row label with the size label that the child sent through Report::Size.
  const std::pair<const char*, const char*> rows[] = {
      {"disk MiB after fillseq", "fillseq"},
      {"disk MiB after fillrandom", "fillrandom"},
      {"disk MiB after overwrite", "overwrite"},
      {"disk MiB after deleterandom", "deleterandom"},
      {"peak heap MiB", "heap"},
      {"peak RSS MiB", "rss"}};
  for (const auto& [label, key] : rows) {
    t += std::string("| ") + label;
    for (size_t s : stores) t += " | " + SizeCell(r.Find(Kind::kMain, n, k, v, s, tuned), key);
    t += " |\n";
  }
  return t + "\n";
}

std::string BigTable(const Results& r, const std::vector<size_t>& stores, uint64_t n, bool tuned) {
  std::string t = "### Large records (" + Count(n) + " records, value 3000 B), peers " +
                  (tuned ? "tuned" : "at defaults") + "\n\n";
  t += Header(stores, "ops/s (VRN32 / store)");
  // These key sizes and the 3000-byte value repeat the numbers Main gives to add. Results are
  // found by exact match, so a size changed in one place only would empty the table.
  for (size_t k : {size_t{500}, size_t{3000}}) {
    const Outcome* ours = r.Find(Kind::kBig, n, k, 3000, 0, tuned);
    for (const char* w : kBigWorkloads) {
      t += "| key " + std::to_string(k) + " B: " + w;
      for (size_t s : stores)
        t += " | " + Cell(r.Find(Kind::kBig, n, k, 3000, s, tuned), ours, w, s == 0);
      t += " |\n";
    }
    // RunBig measures the disk once, after the fill, so there is a single size row per key size.
    t += "| key " + std::to_string(k) + " B: disk MiB";
    for (size_t s : stores)
      t += " | " + SizeCell(r.Find(Kind::kBig, n, k, 3000, s, tuned), "fillrandom");
    t += " |\n";
  }
  return t + "\n";
}

std::string CommitTable(const Results& r, const std::vector<size_t>& stores, uint64_t n,
                        bool tuned) {
  std::string t = "### Commits (" + Count(n) +
                  " transactions of one put each, key 16 B, value 100 B, every one committed "
                  "durably), peers " +
                  (tuned ? "tuned" : "at defaults") + "\n\n";
  t += Header(stores, "");
  const Outcome* ours = r.Find(Kind::kCommits, n, 16, 100, 0, tuned);
  t += "| commits/s (VRN32 / store)";
  for (size_t s : stores)
    t += " | " + Cell(r.Find(Kind::kCommits, n, 16, 100, s, tuned), ours, "commits", s == 0);
  t += " |\n| microseconds per commit";
  for (size_t s : stores) {
    const Outcome* o = r.Find(Kind::kCommits, n, 16, 100, s, tuned);
    // With no outcome the iterator is only a placeholder, and decltype does not evaluate its
    // operand, so the null pointer is not followed. The test below checks o before it touches the
    // iterator.
    auto it =
        o == nullptr ? decltype(o->ops_per_second.end()){} : o->ops_per_second.find("commits");
    char b[32] = "-";
    // 200 commits per second come out as 5000.0 microseconds. Without a usable rate the "-" stays.
    if (o != nullptr && it != o->ops_per_second.end() && it->second > 0)
      std::snprintf(b, sizeof b, "%.1f", 1e6 / it->second);
    t += std::string(" | ") + b;
  }
  t += " |\n| disk MiB";
  for (size_t s : stores)
    t += " | " + SizeCell(r.Find(Kind::kCommits, n, 16, 100, s, tuned), "commits");
  t += " |\n\n";
  return t;
}

std::string ReuseTable(const Results& r, const std::vector<size_t>& stores, uint64_t n, int rounds,
                       bool tuned) {
  std::string t = "### Space reuse (" + Count(n) +
                  " records, key 16 B, value 100 B; each round deletes a random half and stores "
                  "it again, two commits), peers " +
                  (tuned ? "tuned" : "at defaults") + "\n\n";
  t += Header(stores, "disk MiB");
  // Runs through rounds inclusive, because round 0 is the size after the first fill: 10 rounds
  // give 11 rows. Rounds that a failed run never reached show "-".
  for (int round = 0; round <= rounds; ++round) {
    t += round == 0 ? std::string("| after fill") : "| after round " + std::to_string(round);
    for (size_t s : stores) {
      t += " | " +
           SizeCell(r.Find(Kind::kReuse, n, 16, 100, s, tuned), "round" + std::to_string(round));
    }
    t += " |\n";
  }
  const Outcome* ours = r.Find(Kind::kReuse, n, 16, 100, 0, tuned);
  t += "| ops/s (VRN32 / store)";
  for (size_t s : stores)
    t += " | " + Cell(r.Find(Kind::kReuse, n, 16, 100, s, tuned), ours, "reuse", s == 0);
  t += " |\n\n";
  return t;
}

// ---------------------------------------------------------------- machine

std::string FirstLine(const char* path, const char* prefix) {
  // Returns what follows the colon and one blank on the first line with the prefix, the whole line
  // if it has no colon, and "?" if no line matches or the file cannot be read.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, std::strlen(prefix), prefix) == 0) {
      const size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "?";
}

std::string FsType(const fs::path& p) {
  struct statfs s;
  if (::statfs(p.c_str(), &s) != 0) return "?";
  switch (static_cast<uint64_t>(s.f_type)) {
    // ext2 and ext3 carry the same magic number, so they are reported as ext4 as well.
    case 0xEF53:
      return "ext4";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x01021994:
      return "tmpfs";
    case 0x794C7630:
      return "overlayfs";
    // An unlisted filesystem is shown by its number in hexadecimal.
    default: {
      char b[32];
      std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(s.f_type));
      return b;
    }
  }
}

std::string Machine(const fs::path& scratch) {
  struct utsname u;
  ::uname(&u);
  // The kernel reports KiB, so dividing by 1048576 below gives GiB: 16777216 prints as 16.0. If
  // the line is missing, "?" parses as 0.
  const uint64_t mem_kib =
      std::strtoull(FirstLine("/proc/meminfo", "MemTotal").c_str(), nullptr, 10);
  char b[512];
  std::snprintf(b, sizeof b, "%s, %ld cores, %.1f GiB memory, Linux %s, %s at %s",
                FirstLine("/proc/cpuinfo", "model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN),
                mem_kib / 1048576.0, u.release, FsType(scratch).c_str(),
                scratch.parent_path().c_str());
  return b;
}

// ---------------------------------------------------------------- charts

// ops.dat: one row per workload, one column per store, for one table.
void WriteOpsData(const Results& r, const std::vector<size_t>& stores, uint64_t n, bool tuned,
                  const fs::path& file) {
  // The first line holds the store names, which the plot command reads as column titles; they are
  // quoted so that each stays one title.
  std::ofstream out(file);
  out << "workload";
  for (size_t s : stores) out << "\t\"" << kStores[s].ops().name << "\"";
  out << "\n";
  for (const char* w : kMainWorkloads) {
    out << w;
    for (size_t s : stores) {
      const Outcome* o = r.Find(Kind::kMain, n, 16, 100, s, tuned);
      auto it = o == nullptr ? decltype(o->ops_per_second.end()){} : o->ops_per_second.find(w);
      // A missing rate is written as 0, so the row keeps its full number of columns and later
      // stores do not slide under the wrong title.
      out << "\t" << (o != nullptr && it != o->ops_per_second.end() ? it->second : 0.0);
    }
    out << "\n";
  }
}

// scaling.dat: microseconds per operation against the record count.
void WriteScalingData(const Results& r, const std::vector<size_t>& stores,
                      const std::vector<uint64_t>& counts, const char* workload,
                      const fs::path& file) {
  std::ofstream out(file);
  out << "records";
  for (size_t s : stores) out << "\t\"" << kStores[s].ops().name << "\"";
  out << "\n";
  for (uint64_t n : counts) {
    out << n;
    for (size_t s : stores) {
      // Always the run at default settings, as the chart titles say.
      const Outcome* o = r.Find(Kind::kMain, n, 16, 100, s, false);
      double us = NAN;
      if (o != nullptr) {
        auto it = o->ops_per_second.find(workload);
        // Turns a rate into time per operation: 500000 ops/s are 2 microseconds.
        if (it != o->ops_per_second.end() && it->second > 0) us = 1e6 / it->second;
      }
      // gnuplot leaves out a point given as NaN, so a failed run makes a gap in its line, while
      // the column stays in place for the others.
      if (std::isnan(us)) {
        out << "\tNaN";
      } else {
        out << "\t" << us;
      }
    }
    out << "\n";
  }
}

// Writes the gnuplot script and runs it. The script names its data files without a path, so they
// must already be in the output directory, with one column per store after the first.
void WriteCharts(const fs::path& out, size_t columns, bool tuned, bool several_counts, uint64_t n) {
  std::ofstream gp(out / "charts.gp");
  // The image is taller when it holds two charts, defaults above tuned.
  gp << "set terminal pngcairo size 1400," << (tuned ? 1000 : 560) << " font 'DejaVu Sans,10'\n"
     << "set output 'ops.png'\n"
     << "set datafile separator '\\t'\n"
     << "set style data histograms\nset style histogram clustered gap 1\n"
     << "set style fill solid 0.9 border -1\nset boxwidth 0.9\n"
     << "set logscale y\nset yrange [1000:*]\nset ylabel 'operations per second (log)'\n"
     << "set grid ytics\nset key outside right top\nset xtics rotate by -20\n";
  if (tuned) gp << "set multiplot layout 2,1\n";
  // Column 1 holds the workload names, so stores occupy columns 2 to columns + 1: seven stores are
  // plotted from columns 2 to 8.
  gp << "set title 'ops/s, " << Count(n)
     << " records, 16 B keys, 100 B values, peers at defaults'\n"
     << "plot for [c=2:" << columns + 1 << "] 'ops.dat' using c:xtic(1) title columnhead\n";
  if (tuned) {
    gp << "set title 'ops/s, " << Count(n) << " records, peers tuned'\n"
       << "plot for [c=2:" << columns + 1 << "] 'ops-tuned.dat' using c:xtic(1) title columnhead\n"
       << "unset multiplot\n";
  }
  // A line over the record count needs at least two counts, so a single one draws no scaling
  // chart.
  if (several_counts) {
    gp << "reset\nset terminal pngcairo size 1400,560 font 'DejaVu Sans,10'\n"
       << "set output 'scaling.png'\nset datafile separator '\\t'\n"
       << "set logscale xy\nset xlabel 'records'\nset ylabel 'microseconds per operation (log)'\n"
       << "set grid\nset key outside right top\nset multiplot layout 1,2\n"
       << "set title 'fillrandom (one transaction), peers at defaults'\n"
       << "plot for [c=2:" << columns + 1
       << "] 'scaling-fillrandom.dat' using 1:c with linespoints title columnhead\n"
       << "set title 'readrandom, peers at defaults'\n"
       << "plot for [c=2:" << columns + 1
       << "] 'scaling-readrandom.dat' using 1:c with linespoints title columnhead\n"
       << "unset multiplot\n";
  }
  // The script has to be written out in full before another process reads it.
  gp.close();
  const std::string cmd = "cd '" + out.string() + "' && gnuplot charts.gp";
  // A failed plot is only mentioned. The tables are already on disk, and the exit status does not
  // change.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "vrn_bench: gnuplot failed\n");
}

// ---------------------------------------------------------------- main

int Main(int argc, char** argv) {
  Options o;
  // Exit status 2 is for a bad command line, 1 for a scratch directory that could not be made or
  // for failed runs, and 0 for success.
  if (!ParseOptions(argc, argv, &o)) return 2;
  std::vector<size_t> stores;
  // Walks kStores and not the user's list, so the columns keep the array's order however --stores
  // was written. vrn is therefore first whenever it is selected, and checking stores[0] is enough.
  // A name that matches no entry selects nothing.
  for (size_t i = 0; i < std::size(kStores); ++i) {
    if (o.stores.empty() ||
        std::find(o.stores.begin(), o.stores.end(), kStores[i].id) != o.stores.end()) {
      stores.push_back(i);
    }
  }
  if (stores.empty() || stores[0] != 0) {
    std::fprintf(stderr, "vrn_bench: the store list must include vrn (the ratios need it)\n");
    return 2;
  }
  if (o.tmp.empty()) o.tmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string pattern = o.tmp + "/vrn-bench-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer and
  // why scratch is copied from pattern only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("vrn_bench: mkdtemp");
    return 1;
  }
  const fs::path scratch = pattern;
  const fs::path out = o.out;
  // Made before the runs, so an output path that cannot be created stops the program here and not
  // after the measuring is done.
  fs::create_directories(out);

  // Jobs: every store at defaults, and tuned where it has a tuning.
  std::vector<Job> jobs;
  // Adds one job per store and setting. A store without tuning gets exactly one, filed as not
  // tuned even when only tuned runs were asked for; Results::Find makes the same substitution when
  // it looks the run up.
  auto add = [&](Kind kind, uint64_t n, size_t k, size_t v) {
    for (size_t s : stores) {
      if (o.defaults || !kStores[s].ops().has_tuning) jobs.push_back({kind, n, k, v, s, false});
      if (o.tuned && kStores[s].ops().has_tuning) jobs.push_back({kind, n, k, v, s, true});
    }
  };
  // The key and value sizes here are repeated in the table and chart code, which finds runs by
  // them, so they must be changed together.
  for (uint64_t n : o.counts) add(Kind::kMain, n, 16, 100);
  for (uint64_t n : o.wide_counts) add(Kind::kMain, n, 8, 1000);
  if (o.big_count > 0) {
    add(Kind::kBig, o.big_count, 500, 3000);
    add(Kind::kBig, o.big_count, 3000, 3000);
  }
  if (o.reuse_count > 0) add(Kind::kReuse, o.reuse_count, 16, 100);
  if (o.commit_count > 0) add(Kind::kCommits, o.commit_count, 16, 100);

  // Taken while the scratch directory exists, because the filesystem type is read from it.
  const std::string machine = Machine(scratch);
  std::printf("machine: %s\n", machine.c_str());
  Results results;
  const double t0 = Now();
  int failures = 0;
  // Jobs run strictly one after another, so no two stores compete for the disk or the processor.
  for (const Job& j : jobs) {
    const double j0 = Now();
    Outcome outcome = RunChild(j, scratch, o.reuse_rounds, o.limit);
    std::string problems = outcome.exit;
    for (const auto& [w, note] : outcome.notes) {
      // A refusal is a known limit of the store and no failure. The other notes are joined to the
      // exit text, as in "not done in 1800 s; fillrandom: commit failed".
      if (note.rfind("refused: ", 0) != 0)
        problems += (problems.empty() ? "" : "; ") + w + ": " + note;
    }
    // Counts failed runs, not single problems.
    if (!problems.empty()) ++failures;
    std::printf("  %-10s %-8s %-7s n=%-8s key %4zu value %4zu  %6.1fs%s%s\n",
                kStores[j.store].ops().name, j.tuned ? "tuned" : "default", KindName(j.kind),
                Count(j.n).c_str(), j.key_size, j.value_size, Now() - j0,
                problems.empty() ? "" : "  FAILED: ", problems.c_str());
    std::fflush(stdout);
    // The outcome is moved away here, so everything printed from it has to come before. A count
    // given twice is run twice, and the later result replaces the earlier.
    results.all[Key{j.kind, j.n, j.key_size, j.value_size, j.store, j.tuned}] = std::move(outcome);
  }
  // Also clears what children stopped by a signal left behind.
  fs::remove_all(scratch);

  // Tables.
  std::string md;
  char when[64];
  const time_t now = ::time(nullptr);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  md += std::string("Run of ") + when + ", " + std::to_string(static_cast<int>(Now() - t0)) +
        " s in all.\nMachine: " + machine + "\n\n";
  md +=
      "Cells: operations per second, and in parentheses VRN32's rate divided by that store's "
      "(above 1: VRN32 is faster). One transaction per phase, every write phase committed "
      "durably (flushed to stable storage). Disk sizes are allocated bytes of every file the "
      "store keeps (logs and journals included). Peak heap counts the live bytes the "
      "store allocated (in its calls and its own threads; the driver's data left out); peak RSS is "
      "the child's high-water mark, "
      "memory-mapped file pages included.\n\n";
  // One set of tables per requested setting. Stores with a single setting appear in each with the
  // same figures.
  std::vector<bool> settings;
  if (o.defaults) settings.push_back(false);
  if (o.tuned) settings.push_back(true);
  for (bool tuned : settings) {
    for (uint64_t n : o.counts) md += MainTable(results, stores, n, 16, 100, tuned);
    for (uint64_t n : o.wide_counts) md += MainTable(results, stores, n, 8, 1000, tuned);
    if (o.big_count > 0) md += BigTable(results, stores, o.big_count, tuned);
    if (o.reuse_count > 0) md += ReuseTable(results, stores, o.reuse_count, o.reuse_rounds, tuned);
    if (o.commit_count > 0) md += CommitTable(results, stores, o.commit_count, tuned);
  }
  md += "### Settings\n\n";
  for (size_t s : stores) {
    const StoreOps& ops = kStores[s].ops();
    md += std::string("- ") + ops.name + (ops.has_tuning ? " at defaults" : "") + ": " +
          ops.describe(false) + "\n";
    if (ops.has_tuning) md += std::string("- ") + ops.name + " tuned: " + ops.describe(true) + "\n";
  }
  md += "\n";
  {
    std::ofstream f(out / "results.md");
    f << md;
  }
  {
    std::ofstream f(out / "results.tsv");
    f << "kind\trecords\tkey\tvalue\tstore\tsetting\tworkload\tops_per_s\tseconds\n";
    for (const auto& [k, oc] : results.all) {
      // RunChild enters every workload in both maps, so the lookup of its seconds below always
      // succeeds.
      for (const auto& [w, rate] : oc.ops_per_second) {
        f << KindName(k.kind) << "\t" << k.n << "\t" << k.key_size << "\t" << k.value_size << "\t"
          << kStores[k.store].ops().name << "\t" << (k.tuned ? "tuned" : "default") << "\t" << w
          << "\t" << rate << "\t" << oc.seconds.at(w) << "\n";
      }
      // Sizes share the columns of the timed rows: the label gets a "bytes:" prefix in the
      // workload column, the byte count stands under ops_per_s, and seconds stays empty.
      for (const auto& [label, bytes] : oc.sizes) {
        f << KindName(k.kind) << "\t" << k.n << "\t" << k.key_size << "\t" << k.value_size << "\t"
          << kStores[k.store].ops().name << "\t" << (k.tuned ? "tuned" : "default")
          << "\tbytes:" << label << "\t" << bytes << "\t\n";
      }
    }
  }
  std::fputs(md.c_str(), stdout);

  // The charts draw only on the 16-byte-key main runs, so without any such count there is nothing
  // to plot.
  if (!o.counts.empty()) {
    // This is the last count as given, not a computed maximum.
    const uint64_t largest = o.counts.back();
    WriteOpsData(results, stores, largest, false, out / "ops.dat");
    if (o.tuned) WriteOpsData(results, stores, largest, true, out / "ops-tuned.dat");
    WriteScalingData(results, stores, o.counts, "fillrandom", out / "scaling-fillrandom.dat");
    WriteScalingData(results, stores, o.counts, "readrandom", out / "scaling-readrandom.dat");
    // The second chart is drawn only when both settings ran. The data files are written above
    // first, since this call starts gnuplot on them.
    WriteCharts(out, stores.size(), o.tuned && o.defaults, o.counts.size() > 1, largest);
  }
  std::printf("results in %s (results.md, results.tsv, ops.png%s)\n", out.c_str(),
              o.counts.size() > 1 ? ", scaling.png" : "");
  if (failures > 0) std::printf("vrn_bench: %d run(s) failed\n", failures);
  return failures > 0 ? 1 : 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main(argc, argv); }
