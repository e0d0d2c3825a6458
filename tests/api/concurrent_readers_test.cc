// Readers beside a writer, each in a process of its own. The writer runs
// update cycles on one file for as long as the run lasts: each stores,
// replaces and deletes records by a plan that any process can replay
// (tests/support/cycle_history.h), and commits, or every fifth cycle
// discards. Right after each commit it publishes the cycle's number in memory
// that all processes share, and the number of a cycle whose commit it begins
// just before that. Readers open the file read-only, walk it forwards and
// backwards, from the ends or from a key, and look keys up, reading the two
// numbers around every call; then they replay the writer's history and check
// each call against the committed states it may have seen
// (tests/support/walk_audit.h): every call answers from one committed state,
// current during the call; a walk goes on from the last record it delivered,
// in key order, repeating nothing and skipping no record present throughout;
// no call fails.
//
// The workload reaches the limits: long keys with long shared runs (up to
// 3,054 bytes, 1,000 in the collating library), data that fill a page
// exactly, runs of neighbours stored or deleted together, so pages split,
// whole subtrees are freed and pages come back into use two cycles later.
//
// VRN_READERS_SECONDS (default 5) sets how long the writer runs,
// VRN_READERS_COUNT (default 3) how many readers, VRN_READERS_SEED and
// VRN_READERS_KEYS (default 5000) the plan. The counts are printed at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/failure_text.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "tests/support/cycle_history.h"
#include "tests/support/library_order.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_helpers.h"
#include "tests/support/walk_audit.h"

namespace {

using testing_support::AuditLookup;
using testing_support::AuditWalk;
using testing_support::CallBounds;
using testing_support::CycleHistory;
using testing_support::CyclePlan;
using testing_support::Delivery;
using testing_support::KeyUniverse;
using testing_support::OpenDatabase;
using testing_support::RecordData;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::WalkRecord;
using Clock = std::chrono::steady_clock;

#if defined(VRN_FLAVOR_WEX)
constexpr char kLibrary[] = "WEX32";
constexpr bool kKeylessWalks = false;  // WexGet always takes a key
constexpr char kAfterEveryKey[] = "z";
#else
constexpr char kLibrary[] = "VRN32";
constexpr bool kKeylessWalks = true;
constexpr char kAfterEveryKey[] = "";  // unused: the walk starts without a key
#endif

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

std::string FailureText() {
  const char* message = vrn::LastFailure();
  return message != nullptr ? message : "no message";
}

bool LastCallFoundNothing() {
  const char* message = vrn::LastFailure();
  return message != nullptr && std::strcmp(message, vrn::kRecordNotFound) == 0;
}

// What the writer publishes and the parent decides, in memory every process
// of the run shares.
struct Board {
  std::atomic<int64_t> committed{-1};   // the last cycle committed
  std::atomic<int64_t> committing{-1};  // the last cycle whose commit has begun
  std::atomic<int32_t> stop{0};
};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the board is shared between processes");

class SharedBoard {
 public:
  SharedBoard() {
    void* memory =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) board_ = new (memory) Board;
  }
  ~SharedBoard() {
    if (board_ != nullptr) munmap(board_, sizeof(Board));
  }
  SharedBoard(const SharedBoard&) = delete;
  SharedBoard& operator=(const SharedBoard&) = delete;
  Board* get() const { return board_; }

 private:
  Board* board_ = nullptr;
};

// The bounds of a call: read the first number before it, the second after.
CallBounds Before(const Board& board) { return CallBounds{board.committed.load(), 0}; }
CallBounds After(const Board& board, CallBounds bounds) {
  bounds.to = board.committing.load();
  return bounds;
}

// A child's lines to the parent, one message each: "problem ...", "damage
// ...", "error ...", "counts ..." and "writer ...".
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void Line(std::string line) {
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    for (size_t sent = 0; sent < line.size();) {
      const ssize_t n = write(fd_, line.data() + sent, line.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

struct RunSettings {
  std::string path;
  uint64_t seed;
  int32_t key_count;
};

// ---------------------------------------------------------------------------
// The writer

int RunWriter(const RunSettings& run, Board& board, Reporter& report) {
  const KeyUniverse keys(run.seed, run.key_count);
  CycleHistory history(keys, run.seed);
  int64_t commits = 0;
  int64_t discards = 0;
  int64_t file_checks = 0;
  vrn::ConsistencyReport first_check;
  vrn::ConsistencyReport last_check;
  while (history.last() < 0 || board.stop.load() == 0) {
    const CyclePlan plan = history.NextPlan();
    const std::string cycle = "cycle " + std::to_string(plan.cycle);
    const int32_t db =
        OpenDatabase(run.path, plan.cycle == 0 ? VRNWEX_OPEN_CREATE : VRNWEX_OPEN_UPDATE);
    if (db < 0) {
      report.Line("error " + cycle + ": open failed: " + FailureText());
      return 1;
    }
    for (const testing_support::RecordChange& change : plan.changes) {
      const std::string& key = keys.Key(change.id);
      const bool stored = history.CurrentVersion(change.id) >= 0;
      int32_t result;
      int32_t expected;
      if (change.version >= 0) {
        result = StoreRecord(db, key, RecordData(change.id, change.version, key.size()));
        expected = stored ? 0 : 1;
      } else {
        const FieldRef k = Ref(key);
        result = VRN_EXPORT_NAME(Delete)(db, &k);
        expected = 0;
      }
      if (result != expected) {
        report.Line("error " + cycle + ": " + (change.version >= 0 ? "store" : "delete") + " of " +
                    testing_support::ShownBytes(key) + " gave " + std::to_string(result) +
                    ", not " + std::to_string(expected) + ": " + FailureText());
        VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD);
        return 1;
      }
    }
    if (plan.commit) {
      board.committing.store(plan.cycle);
      if (VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_COMMIT) != 0) {
        report.Line("error " + cycle + ": commit failed: " + FailureText());
        return 1;
      }
      board.committed.store(plan.cycle);
      ++commits;
    } else {
      VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD);
      ++discards;
    }
    history.Apply(plan);
    // Now and then the committed file, read on its own, must be sound and
    // hold the state's records: what readers are shown comes from a sound file.
    if (plan.commit && commits % 25 == 1) {
      const vrn::ConsistencyReport walk = vrn::WalkDatabaseFile(run.path.c_str(), nullptr, nullptr,
                                                                testing_support::LibraryOrder());
      if (!walk.ok || walk.records != history.population()) {
        report.Line("error " + cycle + ": the committed file " +
                    (walk.ok ? "holds " + std::to_string(walk.records) + " records, not " +
                                   std::to_string(history.population())
                             : "fails the consistency walk: " + walk.problem));
        return 1;
      }
      if (file_checks++ == 0) first_check = walk;
      last_check = walk;
    }
  }
  report.Line(
      "writer " + std::to_string(history.last() + 1) + " " + std::to_string(commits) + " " +
      std::to_string(discards) + " " + std::to_string(file_checks) + " " +
      std::to_string(last_check.height) + " " + std::to_string(first_check.next_unused_page) + " " +
      std::to_string(last_check.next_unused_page) + " " + std::to_string(last_check.free_pages));
  return 0;
}

// ---------------------------------------------------------------------------
// The readers

struct ReaderCounts {
  int64_t walks = 0;
  int64_t full_walks = 0;
  int64_t records = 0;
  int64_t wrong_walks = 0;
  int64_t lookups = 0;
  int64_t wrong_lookups = 0;
  int64_t damage = 0;

  std::string Line() const {
    std::ostringstream out;
    out << "counts " << walks << ' ' << full_walks << ' ' << records << ' ' << wrong_walks << ' '
        << lookups << ' ' << wrong_lookups << ' ' << damage;
    return out.str();
  }
  static ReaderCounts Parse(const std::string& line) {
    ReaderCounts counts;
    std::istringstream in(line.substr(7));
    in >> counts.walks >> counts.full_walks >> counts.records >> counts.wrong_walks >>
        counts.lookups >> counts.wrong_lookups >> counts.damage;
    return counts;
  }
  void Add(const ReaderCounts& other) {
    walks += other.walks;
    full_walks += other.full_walks;
    records += other.records;
    wrong_walks += other.wrong_walks;
    lookups += other.lookups;
    wrong_lookups += other.wrong_lookups;
    damage += other.damage;
  }
};

// One reader process: sessions of one read-only open each, with one to four
// walks or lookup rounds in it.
class Reader {
 public:
  Reader(const RunSettings& run, int32_t number, Board& board, Reporter& report)
      : run_(run),
        keys_(run.seed, run.key_count),
        history_(keys_, run.seed),
        rng_(run.seed * 1000003u + static_cast<uint64_t>(number)),
        board_(board),
        report_(report) {}

  int Run() {
    Clock::time_point last_report = Clock::now();
    while (board_.stop.load() == 0) {
      Session();
      if (Clock::now() - last_report > std::chrono::milliseconds(250)) {
        report_.Line(counts_.Line());
        last_report = Clock::now();
      }
    }
    report_.Line(counts_.Line());
    return 0;
  }

 private:
  int32_t Uniform(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint64_t>(n)); }

  void Session() {
    CallBounds bounds = Before(board_);
    db_ = OpenDatabase(run_.path, VRNWEX_OPEN_READ);
    bounds = After(board_, bounds);
    if (db_ < 0) {
      Damage("read-only open failed: " + FailureText(), bounds);
      return;
    }
    const int32_t actions = 1 + Uniform(4);
    for (int32_t i = 0; i < actions && board_.stop.load() == 0; ++i) {
      const int32_t kind = Uniform(20);
      if (kind < 5) {
        Walk(+1, nullptr, true);
      } else if (kind < 7) {
        Walk(-1, nullptr, true);
      } else if (kind < 16) {
        const std::string start = StartKey();
        Walk(kind < 13 ? +1 : -1, &start, Uniform(2) == 0);
      } else {
        LookUpRound();
      }
    }
    bounds = Before(board_);
    const int32_t closed = VRN_EXPORT_NAME(Close)(db_, VRNWEX_CLOSE_DISCARD);
    if (closed != 0) Damage("closing gave " + std::to_string(closed), After(board_, bounds));
  }

  // A key of the run, as it is, cut short or with a byte more.
  std::string StartKey() {
    std::string key = keys_.Key(Uniform(keys_.count()));
    const int32_t how = Uniform(4);
    if (how == 0 && key.size() > 1)
      key.resize(1 + static_cast<size_t>(Uniform(static_cast<int32_t>(key.size()) - 1)));
    if (how == 1 && key.size() < 1000) key += kKeylessWalks ? '\x01' : 'a';
    return key;
  }

  // A walk from one end (`start` null) or from a key: with `inclusive` the
  // first record at or after (before) it, else after (before) it; then Next
  // (Prev) to the end, or for a walk from a key up to a few hundred records.
  void Walk(int32_t direction, const std::string* start, bool inclusive) {
    WalkRecord walk;
    walk.direction = direction;
    int32_t mode;
    size_t limit = static_cast<size_t>(keys_.count()) + 1;  // more would repeat something
    std::string key;
    if (start == nullptr) {
      mode = direction > 0 ? VRNWEX_GET_EQUAL_OR_NEXT : VRNWEX_GET_EQUAL_OR_PREV;
      if (!kKeylessWalks && direction < 0) key = kAfterEveryKey;  // "" starts a forward walk
      walk.start_rank = direction > 0 ? 0 : keys_.count() - 1;
    } else {
      key = *start;
      if (direction > 0) {
        mode = inclusive ? VRNWEX_GET_EQUAL_OR_NEXT : VRNWEX_GET_NEXT;
        walk.start_rank = keys_.FirstRankFrom(key, !inclusive);
      } else {
        mode = inclusive ? VRNWEX_GET_EQUAL_OR_PREV : VRNWEX_GET_PREV;
        walk.start_rank = keys_.FirstRankFrom(key, inclusive) - 1;
      }
      limit = 1 + static_cast<size_t>(Uniform(400));
    }
    const FieldRef key_ref = Ref(key);
    const bool keyless = start == nullptr && kKeylessWalks;

    CallBounds bounds = Before(board_);
    const RecordView* view = VRN_EXPORT_NAME(Get)(db_, keyless ? nullptr : &key_ref, mode);
    bounds = After(board_, bounds);
    std::string damage;
    for (;;) {
      if (view == nullptr) {
        if (LastCallFoundNothing()) {
          walk.reached_end = true;
          walk.end_bounds = bounds;
        } else {
          damage = FailureText();
        }
        break;
      }
      walk.deliveries.push_back(Delivered(view, bounds));
      if (walk.deliveries.size() >= limit) break;
      bounds = Before(board_);
      view =
          direction > 0 ? VRN_EXPORT_NAME(Next)(db_, nullptr) : VRN_EXPORT_NAME(Prev)(db_, nullptr);
      bounds = After(board_, bounds);
    }

    const std::string what = std::string(start == nullptr ? "full " : "") +
                             (direction > 0 ? "forward" : "backward") + " walk";
    history_.ExtendTo(bounds.to);
    ++counts_.walks;
    counts_.full_walks += start == nullptr;
    counts_.records += static_cast<int64_t>(walk.deliveries.size());
    std::vector<std::string> problems = AuditWalk(keys_, history_, walk);
    if (start == nullptr && damage.empty() && !walk.reached_end) {
      problems.push_back("the walk goes on past " + std::to_string(limit) + " records");
    }
    if (!problems.empty()) {
      ++counts_.wrong_walks;
      std::string text = what + " (" + std::to_string(walk.deliveries.size()) + " records):";
      for (const std::string& problem : problems) text += " " + problem + ";";
      Problem(text);
    }
    if (!damage.empty()) {
      Damage(
          what + " failed after " + std::to_string(walk.deliveries.size()) + " records: " + damage,
          bounds);
    }
  }

  void LookUpRound() {
    const int32_t lookups = 10 + Uniform(31);
    for (int32_t i = 0; i < lookups; ++i) {
      // Mostly keys the latest state replayed holds, else any.
      int32_t id = Uniform(keys_.count());
      for (int32_t attempt = 0; attempt < 16 && Uniform(4) != 0; ++attempt) {
        if (history_.CurrentVersion(id) >= 0) break;
        id = Uniform(keys_.count());
      }
      const FieldRef key = Ref(keys_.Key(id));
      CallBounds bounds = Before(board_);
      const RecordView* view = VRN_EXPORT_NAME(Get)(db_, &key, VRNWEX_GET_EXACT);
      bounds = After(board_, bounds);
      Delivery found;
      if (view != nullptr) found = Delivered(view, bounds);
      ++counts_.lookups;
      if (view == nullptr && !LastCallFoundNothing()) {
        Damage(
            "lookup of " + testing_support::ShownBytes(keys_.Key(id)) + " failed: " + FailureText(),
            bounds);
        continue;
      }
      counts_.records += view != nullptr;
      history_.ExtendTo(bounds.to);
      const std::vector<std::string> problems =
          AuditLookup(keys_, history_, id, view != nullptr ? &found : nullptr, bounds);
      if (!problems.empty()) {
        ++counts_.wrong_lookups;
        Problem(problems.front());
      }
    }
  }

  Delivery Delivered(const RecordView* view, CallBounds bounds) const {
    Delivery delivery;
    const auto key_length = static_cast<size_t>(std::max<int16_t>(view->key.length, 0));
    const auto data_length = static_cast<size_t>(std::max<int16_t>(view->data.length, 0));
    delivery.id = keys_.IdOf(view->key.bytes, key_length);
    if (delivery.id < 0) delivery.key.assign(static_cast<const char*>(view->key.bytes), key_length);
    delivery.data.assign(static_cast<const char*>(view->data.bytes), data_length);
    delivery.bounds = bounds;
    return delivery;
  }

  // The first dozen messages of each kind are sent; the counts cover all.
  void Problem(const std::string& text) {
    if (problems_sent_++ < 12) report_.Line("problem " + text);
  }
  void Damage(const std::string& text, CallBounds bounds) {
    ++counts_.damage;
    if (damage_sent_++ < 12) {
      report_.Line("damage " + text + " (cycles " + std::to_string(bounds.from) + ".." +
                   std::to_string(bounds.to) + ")");
    }
  }

  const RunSettings& run_;
  const KeyUniverse keys_;
  CycleHistory history_;
  std::mt19937_64 rng_;
  Board& board_;
  Reporter& report_;
  int32_t db_ = -1;
  ReaderCounts counts_;
  int32_t problems_sent_ = 0;
  int32_t damage_sent_ = 0;
};

// ---------------------------------------------------------------------------
// The processes

// A forked child and what it has said. The parent reads every child's lines
// as they come; whatever is still running when the run ends is killed.
struct Child {
  std::string name;
  pid_t pid = -1;
  int fd = -1;  // the read end of its pipe; -1 once it is closed
  std::string partial;
  std::vector<std::string> lines;
  int status = 0;
  bool reaped = false;
  bool died = false;  // killed by a signal while the run went on
};

// Runs `body` in a forked child whose lines go to the parent; the child ends
// with body's result, dies with the parent, and never returns into the test.
bool StartChild(Child& child, const std::function<int(Reporter&)>& body) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (pid == 0) {
    close(ends[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(3);
    Reporter report(ends[1]);
    int code = 2;
    try {
      code = body(report);
    } catch (const std::exception& e) {
      report.Line(std::string("error ") + e.what());
    }
    _exit(code);
  }
  close(ends[1]);
  child.pid = pid;
  child.fd = ends[0];
  return true;
}

void Reap(Child& child, bool kill_first) {
  if (child.pid < 0 || child.reaped) return;
  if (kill_first) kill(child.pid, SIGKILL);
  while (waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
  }
  child.reaped = true;
}

// Kills and reaps every child not reaped yet, however the test ends.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (Child& child : list_) {
      Reap(child, true);
      if (child.fd >= 0) close(child.fd);
    }
  }
  void Reserve(size_t count) { list_.reserve(count); }
  Child& Add(std::string name) {
    list_.emplace_back();
    list_.back().name = std::move(name);
    return list_.back();
  }
  std::vector<Child>& list() { return list_; }

  // Reads what the children have written, for up to `wait`; false when no
  // pipe is open any more.
  bool Read(std::chrono::milliseconds wait) {
    std::vector<pollfd> fds;
    std::vector<Child*> owners;
    for (Child& child : list_) {
      if (child.fd < 0) continue;
      fds.push_back(pollfd{child.fd, POLLIN, 0});
      owners.push_back(&child);
    }
    if (fds.empty()) return false;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Child& child = *owners[i];
      char buffer[8192];
      const ssize_t n = read(child.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(child.fd);
        child.fd = -1;
        continue;
      }
      child.partial.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = child.partial.find('\n')) != std::string::npos;) {
        child.lines.push_back(child.partial.substr(0, end));
        child.partial.erase(0, end + 1);
      }
    }
    return true;
  }

 private:
  std::vector<Child> list_;  // reserved up front: Child addresses stay put
};

std::string HowItEnded(const Child& child) {
  if (!child.reaped) return "still running";
  if (WIFEXITED(child.status)) return "exit " + std::to_string(WEXITSTATUS(child.status));
  if (WIFSIGNALED(child.status)) return "signal " + std::to_string(WTERMSIG(child.status));
  return "status " + std::to_string(child.status);
}

// The committed file holds exactly the records of the writer's last commit.
struct FileContents {
  const KeyUniverse* keys;
  const CycleHistory* history;
  int64_t records = 0;
  int64_t wrong = 0;
  static void Visit(void* context, const uint8_t* key, int16_t key_length, const uint8_t* data,
                    int16_t data_length) {
    auto& self = *static_cast<FileContents*>(context);
    ++self.records;
    const int32_t id = self.keys->IdOfStored(key, static_cast<size_t>(key_length));
    const int32_t version = id >= 0 ? self.history->CurrentVersion(id) : -1;
    if (version < 0 ||
        std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(data_length)) !=
            RecordData(id, version, self.keys->Key(id).size())) {
      ++self.wrong;
    }
  }
};

class ConcurrentReadersTest : public testing_support::PageStoreTest {};

TEST_F(ConcurrentReadersTest, ReadersInOtherProcessesSeeOneCommittedStatePerCall) {
  const int64_t seconds = std::max<int64_t>(1, EnvNumber("VRN_READERS_SECONDS", 5));
  const auto reader_count =
      static_cast<int32_t>(std::clamp<int64_t>(EnvNumber("VRN_READERS_COUNT", 3), 1, 12));
  const RunSettings run{
      dir_.File("shared.db"), static_cast<uint64_t>(EnvNumber("VRN_READERS_SEED", 1)),
      static_cast<int32_t>(std::clamp<int64_t>(EnvNumber("VRN_READERS_KEYS", 5000), 100, 65536))};
  std::printf("%s readers beside a writer: seed %llu, %d keys, %lld s, %d readers\n", kLibrary,
              static_cast<unsigned long long>(run.seed), run.key_count,
              static_cast<long long>(seconds), reader_count);
  SharedBoard shared;
  ASSERT_NE(shared.get(), nullptr);
  Board& board = *shared.get();

  Children children;
  constexpr int32_t kMostRestarts = 20;  // readers killed by a signal are replaced
  children.Reserve(static_cast<size_t>(1 + reader_count + kMostRestarts));
  Child& writer = children.Add("writer");
  ASSERT_TRUE(StartChild(writer, [&](Reporter& report) { return RunWriter(run, board, report); }));
  const Clock::time_point created_by = Clock::now() + std::chrono::seconds(120);
  while (board.committed.load() < 0 && writer.fd >= 0 && Clock::now() < created_by) {
    children.Read(std::chrono::milliseconds(50));
  }
  ASSERT_GE(board.committed.load(), 0) << "the writer did not create the file: "
                                       << (writer.lines.empty() ? "" : writer.lines.back());

  int32_t readers_started = 0;
  const auto start_reader = [&]() {
    const int32_t number = readers_started++;
    Child& reader = children.Add("reader " + std::to_string(number));
    return StartChild(reader, [&run, &board, number](Reporter& report) {
      return Reader(run, number, board, report).Run();
    });
  };
  for (int32_t i = 0; i < reader_count; ++i) ASSERT_TRUE(start_reader());

  // The run: until the time is up or the writer stops early.
  const Clock::time_point stop_at = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < stop_at && writer.fd >= 0) {
    children.Read(std::chrono::milliseconds(100));
    for (size_t i = 1; i < children.list().size(); ++i) {
      Child& reader = children.list()[i];
      if (reader.fd >= 0 || reader.reaped) continue;
      Reap(reader, false);
      reader.died = WIFSIGNALED(reader.status);
      if (reader.died && readers_started < reader_count + kMostRestarts) {
        ASSERT_TRUE(start_reader());
      }
    }
  }
  board.stop.store(1);
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(120);
  while (children.Read(std::chrono::milliseconds(100)) && Clock::now() < give_up) {
  }
  for (Child& child : children.list()) Reap(child, child.fd >= 0);

  // What the children said.
  ReaderCounts counts;
  std::vector<std::string> messages;
  std::string writer_counts;
  for (Child& child : children.list()) {
    ReaderCounts last;
    for (const std::string& line : child.lines) {
      if (line.rfind("counts ", 0) == 0) {
        last = ReaderCounts::Parse(line);
      } else if (line.rfind("writer ", 0) == 0) {
        writer_counts = line.substr(7);
      } else {
        messages.push_back(child.name + ": " + line);
      }
    }
    counts.Add(last);
    // A reader that dies reading has met damage as surely as one told so.
    if (child.died) {
      ++counts.damage;
      messages.push_back(child.name + " died reading: " + HowItEnded(child));
    } else if (!child.reaped || !WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) {
      messages.push_back(child.name + " ended with " + HowItEnded(child));
    }
  }

  int64_t cycles = 0, commits = 0, discards = 0, file_checks = 0;
  int64_t height = 0, first_pages = 0, last_pages = 0, free_pages = 0;
  std::istringstream(writer_counts) >> cycles >> commits >> discards >> file_checks >> height >>
      first_pages >> last_pages >> free_pages;
  std::printf(
      "%s: writer %lld cycles (%lld committed, %lld discarded, %lld file checks; tree of %lld "
      "levels, file of %lld pages after cycle 0 and %lld at the last check, %lld of them free); "
      "readers %d "
      "processes, %lld walks (%lld full), %lld records checked, %lld lookups; wrong walks %lld, "
      "wrong lookups %lld, damage reports %lld\n",
      kLibrary, static_cast<long long>(cycles), static_cast<long long>(commits),
      static_cast<long long>(discards), static_cast<long long>(file_checks),
      static_cast<long long>(height), static_cast<long long>(first_pages),
      static_cast<long long>(last_pages), static_cast<long long>(free_pages), readers_started,
      static_cast<long long>(counts.walks), static_cast<long long>(counts.full_walks),
      static_cast<long long>(counts.records), static_cast<long long>(counts.lookups),
      static_cast<long long>(counts.wrong_walks), static_cast<long long>(counts.wrong_lookups),
      static_cast<long long>(counts.damage));
  for (size_t i = 0; i < messages.size() && i < 40; ++i) std::printf("  %s\n", messages[i].c_str());
  std::fflush(stdout);

  EXPECT_FALSE(writer_counts.empty()) << "the writer did not finish its run";
  EXPECT_GT(commits, 10) << "too few commits for readers to meet";
  EXPECT_GT(counts.full_walks, 0);
  EXPECT_EQ(counts.wrong_walks, 0);
  EXPECT_EQ(counts.wrong_lookups, 0);
  EXPECT_EQ(counts.damage, 0);
  EXPECT_TRUE(messages.empty()) << messages.size() << " messages, first: " << messages.front();

  // The file the writer left holds its last commit and passes the walk.
  const KeyUniverse keys(run.seed, run.key_count);
  CycleHistory history(keys, run.seed);
  history.ExtendTo(board.committed.load());
  FileContents contents{&keys, &history};
  const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
      run.path.c_str(), FileContents::Visit, &contents, testing_support::LibraryOrder());
  EXPECT_TRUE(report.ok) << report.problem;
  EXPECT_EQ(contents.records, history.population());
  EXPECT_EQ(contents.wrong, 0);
}

// ---------------------------------------------------------------------------
// The checks themselves: each kind of fault a reader could meet is noticed,
// and a sound walk passes.

// No problem when `expected` is null, else one that contains it.
void ExpectProblem(const std::vector<std::string>& problems, const char* expected) {
  if (expected == nullptr) {
    EXPECT_TRUE(problems.empty()) << problems.front();
    return;
  }
  const bool named = std::any_of(
      problems.begin(), problems.end(),
      [expected](const std::string& p) { return p.find(expected) != std::string::npos; });
  EXPECT_TRUE(named) << "no problem names \"" << expected << "\""
                     << (problems.empty() ? "" : "; first: " + problems.front());
}

class WalkAuditTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kSeed = 7;
  static constexpr int64_t kCycle = 3;  // the state the walks below show

  WalkAuditTest() : keys_(kSeed, 60), history_(keys_, kSeed) { history_.ExtendTo(kCycle + 2); }

  // Every record of the state after kCycle, in the walk's direction.
  WalkRecord WholeState(int32_t direction) const {
    WalkRecord walk;
    walk.direction = direction;
    walk.start_rank = direction > 0 ? 0 : keys_.count() - 1;
    for (int32_t i = 0; i < keys_.count(); ++i) {
      const int32_t id = keys_.IdAtRank(direction > 0 ? i : keys_.count() - 1 - i);
      const int32_t version = history_.VersionAt(id, kCycle);
      if (version >= 0) walk.deliveries.push_back(Delivered(id, version));
    }
    walk.reached_end = true;
    walk.end_bounds = {kCycle, kCycle};
    return walk;
  }

  Delivery Delivered(int32_t id, int32_t version) const {
    Delivery delivery;
    delivery.id = id;
    delivery.data = RecordData(id, version, keys_.Key(id).size());
    delivery.bounds = {kCycle, kCycle};
    return delivery;
  }

  // Two versions of a key that a walk can tell apart.
  bool Differ(int32_t id, int32_t a, int32_t b) const {
    const size_t length = keys_.Key(id).size();
    return RecordData(id, a, length) != RecordData(id, b, length);
  }

  // A key whose version at kCycle came after an earlier one it had.
  int32_t ReplacedKey(int32_t* older) const {
    for (int32_t id = 0; id < keys_.count(); ++id) {
      const int32_t now = history_.VersionAt(id, kCycle);
      for (int64_t cycle = 0; cycle < kCycle && now >= 0; ++cycle) {
        const int32_t then = history_.VersionAt(id, cycle);
        if (then >= 0 && then != now && Differ(id, then, now)) {
          *older = then;
          return id;
        }
      }
    }
    return -1;
  }

  const KeyUniverse keys_;
  CycleHistory history_;
};

TEST_F(WalkAuditTest, EachFaultOfAWalkIsNamed) {
  // Cycle 4 is discarded: a key it stored must never be seen.
  CycleHistory before_discard(keys_, kSeed);
  before_discard.ExtendTo(kCycle);
  const CyclePlan discarded = before_discard.NextPlan();
  ASSERT_FALSE(discarded.commit);
  int32_t discarded_id = -1;
  for (const auto& change : discarded.changes) {
    const int32_t kept = history_.VersionAt(change.id, kCycle);
    if (change.version >= 0 && kept >= 0 && Differ(change.id, change.version, kept)) {
      discarded_id = change.id;
    }
  }
  ASSERT_GE(discarded_id, 0);
  int32_t older_version = -1;
  const int32_t replaced = ReplacedKey(&older_version);
  ASSERT_GE(replaced, 0);
  // A key deleted in cycle 5, after the discarded one.
  int32_t deleted_later = -1;
  for (int32_t id = 0; id < keys_.count(); ++id) {
    if (history_.VersionAt(id, kCycle) >= 0 && history_.VersionAt(id, kCycle + 2) < 0) {
      deleted_later = id;
    }
  }
  ASSERT_GE(deleted_later, 0);

  struct Case {
    const char* name;
    int32_t direction;
    std::function<void(WalkRecord&)> change;
    const char* expected;  // in the first problem; null: no problem
  };
  const auto position_of = [](const WalkRecord& walk, int32_t id) {
    for (size_t i = 0; i < walk.deliveries.size(); ++i) {
      if (walk.deliveries[i].id == id) return i;
    }
    return walk.deliveries.size();
  };
  const Case cases[] = {
      {"sound forward walk", +1, [](WalkRecord&) {}, nullptr},
      {"sound backward walk", -1, [](WalkRecord&) {}, nullptr},
      {"a record left out", +1, [](WalkRecord& w) { w.deliveries.erase(w.deliveries.begin() + 3); },
       "skipped key"},
      {"the first record left out", -1,
       [](WalkRecord& w) { w.deliveries.erase(w.deliveries.begin()); }, "skipped key"},
      {"the end reported early", +1, [](WalkRecord& w) { w.deliveries.pop_back(); },
       "at the end: skipped key"},
      {"a record twice", +1,
       [](WalkRecord& w) { w.deliveries.insert(w.deliveries.begin() + 2, w.deliveries[1]); },
       "delivered twice"},
      {"two records swapped", -1,
       [](WalkRecord& w) { std::swap(w.deliveries[4], w.deliveries[5]); }, "goes back"},
      {"an older version", +1,
       [&](WalkRecord& w) {
         w.deliveries[position_of(w, replaced)] = Delivered(replaced, older_version);
       },
       "came with the data of version"},
      {"a discarded cycle's data", +1,
       [&](WalkRecord& w) {
         w.deliveries[position_of(w, discarded_id)] = Delivered(discarded_id, 4);
       },
       "(a discarded cycle)"},
      {"another key's data", +1,
       [](WalkRecord& w) {
         size_t i = 1;
         while (w.deliveries[i].data == w.deliveries[i - 1].data) ++i;
         w.deliveries[i].data = w.deliveries[i - 1].data;
       },
       "came with"},
      {"bytes that are no key", +1,
       [](WalkRecord& w) {
         w.deliveries[2].id = -1;
         w.deliveries[2].key = "no such key";
       },
       "is no key of the run"},
      {"a record missing from a later state of its call", +1,
       [&](WalkRecord& w) {
         // Absent from some state of the bounds, the key need not be shown.
         for (Delivery& d : w.deliveries) d.bounds.to = kCycle + 2;
         w.end_bounds.to = kCycle + 2;
         w.deliveries.erase(w.deliveries.begin() +
                            static_cast<std::ptrdiff_t>(position_of(w, deleted_later)));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkRecord walk = WholeState(c.direction);
    ASSERT_GT(walk.deliveries.size(), 6u);
    c.change(walk);
    const std::vector<std::string> problems = AuditWalk(keys_, history_, walk);
    ExpectProblem(problems, c.expected);
  }
}

TEST_F(WalkAuditTest, LookupsMustFindWhatIsPresentThroughout) {
  int32_t present = -1;
  int32_t absent = -1;
  for (int32_t id = 0; id < keys_.count(); ++id) {
    if (history_.VersionAt(id, kCycle) >= 0) present = id;
    if (history_.VersionAt(id, kCycle) < 0) absent = id;
  }
  ASSERT_GE(present, 0);
  ASSERT_GE(absent, 0);
  const CallBounds bounds{kCycle, kCycle};
  const Delivery right = Delivered(present, history_.VersionAt(present, kCycle));
  Delivery wrong_key = right;
  wrong_key.id = absent;
  Delivery wrong_data = right;
  wrong_data.data += 'x';

  struct Case {
    const char* name;
    int32_t id;
    const Delivery* found;
    const char* expected;
  };
  const Case cases[] = {
      {"found with its data", present, &right, nullptr},
      {"absent and not found", absent, nullptr, nullptr},
      {"present but not found", present, nullptr, "not found, though present"},
      {"another key delivered", present, &wrong_key, "delivered the key"},
      {"wrong data", present, &wrong_data, "came with"},
      {"an absent key found", absent, &right, "delivered the key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> problems = AuditLookup(keys_, history_, c.id, c.found, bounds);
    ExpectProblem(problems, c.expected);
  }
}

}  // namespace
