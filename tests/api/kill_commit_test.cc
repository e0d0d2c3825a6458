// A writer killed at random moments, many of them inside its commits. A child
// process (forked, so it runs this program's copy of the library) runs update
// cycles in a loop: stores, replaces and deletes with long keys and
// page-filling data, committed, every seventh cycle discarded. Each cycle's
// changes follow from its number and the records before it, so the parent
// knows the records after every cycle. The child tells the parent through a
// pipe when it starts a close and when the close returned.
//
// The parent kills the child with SIGKILL after a random delay (from the fork,
// or from the start of a close, scaled by how long closes take), then opens
// the file: it must hold the records of the last cycle whose close returned,
// or, when the next close had started, of that next cycle, and pass the
// consistency walk. Before the first commit returned the file may hold no
// database ("Not a Vrn file"). The next child goes on from what the file held.
// VRN_KILL_COMMIT_ROUNDS sets the number of kills.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "tests/support/api_workload.h"
#include "tests/support/library_order.h"
#include "tests/support/limit_keys.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::OpenDatabase;
using testing_support::RecordMap;
using testing_support::Ref;
using testing_support::StoreRecord;
using testing_support::Summary;

using testing_support::kLargestData;
using testing_support::kLongestKey;
using testing_support::kShortestLongKey;
constexpr size_t kMostRecords = 150;

bool IsDiscarded(int64_t cycle) { return cycle > 1 && cycle % 7 == 0; }

// One change of a cycle: a store (new or replacing) or a delete.
struct Change {
  bool store;
  std::string key;
  std::string data;
};

// The changes of `cycle`, made from its number and the records before it.
std::vector<Change> ChangesOf(int64_t cycle, const RecordMap& before) {
  std::mt19937_64 rng(static_cast<uint64_t>(cycle) * 7919 + 17);
  auto uniform = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto key_of_length = [&](uint32_t length) {
    return testing_support::KeyOfLength(uniform, length);
  };
  auto data_for = [&](const std::string& key) {
    int32_t length = static_cast<int32_t>(uniform(kLargestData + 1));
    if (uniform(3) == 0) length = kLargestData - static_cast<int32_t>(key.size());  // fills a page
    std::string data(static_cast<size_t>(std::max(length, 0)), static_cast<char>('A' + cycle % 26));
    for (size_t i = 0; i < data.size(); i += 1 + uniform(97)) {
      data[i] = static_cast<char>(1 + uniform(255));  // no NUL: no attributes in the collating one
    }
    return data;
  };
  auto stored_key = [&] {
    auto it = before.begin();
    std::advance(it, static_cast<long>(uniform(static_cast<uint32_t>(before.size()))));
    return it->first;
  };

  std::vector<Change> changes;
  const uint32_t count = cycle == 1 ? 30 : 4 + uniform(20);
  const uint32_t store_below = before.size() > kMostRecords ? 20 : 55;
  for (uint32_t n = 0; n < count; ++n) {
    const uint32_t r = uniform(100);
    if (before.empty() || r < store_below) {
      const uint32_t length = uniform(8) == 0
                                  ? 1 + uniform(40)
                                  : kShortestLongKey + uniform(kLongestKey - kShortestLongKey + 1);
      std::string key = key_of_length(length);
      changes.push_back({true, key, data_for(key)});
    } else if (r < store_below + 20) {
      std::string key = stored_key();
      changes.push_back({true, key, data_for(key)});
    } else {
      changes.push_back({false, stored_key(), ""});
    }
  }
  return changes;
}

void Apply(const std::vector<Change>& changes, RecordMap& records) {
  for (const Change& c : changes) {
    if (c.store) {
      records[c.key] = c.data;
    } else {
      records.erase(c.key);
    }
  }
}

// What the child tells the parent; one write each, so never split.
enum NoteKind : int32_t { kCloseStarts = 1, kCloseReturned = 2, kChildFailed = 3 };
struct Note {
  int32_t kind;
  int32_t cycle;
  int64_t micros;  // how long the close took (kCloseReturned); else 0
};

void Send(int fd, const Note& note) {
  while (write(fd, &note, sizeof note) < 0 && errno == EINTR) {
  }
}

// The child: cycles from `held` + 1 on, until it is killed.
[[noreturn]] void RunChild(const std::string& path, int64_t held, RecordMap records, int fd) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (int64_t cycle = held + 1;; ++cycle) {
    auto fail = [&] {
      Send(fd, {kChildFailed, static_cast<int32_t>(cycle), 0});
      _exit(3);
    };
    const int32_t db = OpenDatabase(path, cycle == 1 ? VRNWEX_OPEN_CREATE : VRNWEX_OPEN_UPDATE);
    if (db < 0) fail();
    RecordMap working = records;
    for (const Change& c : ChangesOf(cycle, records)) {
      const FieldRef key = Ref(c.key);
      if (c.store) {
        if (StoreRecord(db, c.key, c.data) != (working.count(c.key) != 0 ? 0 : 1)) fail();
        working[c.key] = c.data;
      } else {
        if (VRN_EXPORT_NAME(Delete)(db, &key) != (working.erase(c.key) != 0 ? 0 : -1)) fail();
      }
    }
    Send(fd, {kCloseStarts, static_cast<int32_t>(cycle), 0});
    const auto started = std::chrono::steady_clock::now();
    const bool discard = IsDiscarded(cycle);
    if (VRN_EXPORT_NAME(Close)(db, discard ? VRNWEX_CLOSE_DISCARD : VRNWEX_CLOSE_COMMIT) != 0) {
      fail();
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    Send(fd, {kCloseReturned, static_cast<int32_t>(cycle), static_cast<int64_t>(took.count())});
    if (!discard) records = std::move(working);
  }
}

// Reads the notes the child sent, waiting at most `timeout_ms` for the next;
// false at the end of the pipe or when none came in time.
bool ReadNote(int fd, Note& note, int timeout_ms) {
  size_t done = 0;
  auto* bytes = reinterpret_cast<char*>(&note);
  while (done < sizeof note) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t n = read(fd, bytes + done, sizeof note - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SleepMicros(int64_t micros) {
  timespec delay{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

class KillCommitTest : public testing_support::PageStoreTest {};

TEST_F(KillCommitTest, KilledWriterLeavesTheLastReturnedCommitOrTheOneInProgress) {
  const char* rounds_text = std::getenv("VRN_KILL_COMMIT_ROUNDS");
  const int64_t rounds = std::max<int64_t>(
      1, rounds_text != nullptr && *rounds_text != '\0' ? std::atoll(rounds_text) : 150);
  const std::string path = dir_.File("killed.db");
  std::mt19937_64 rng(5);
  int64_t held = 0;  // the cycle whose records the file holds (0: no database)
  RecordMap records;
  int64_t close_micros = 2000;  // how long a close takes, as the child reports it
  int64_t kills_in_close = 0;
  int64_t next_state_found = 0;

  for (int64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", file at cycle " + std::to_string(held));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[0]);
      RunChild(path, held, records, ends[1]);
    }
    close(ends[1]);

    // Kill it: after a delay from the start, or inside the close of one of
    // its next cycles.
    std::vector<Note> notes;
    Note note{};
    if (rng() % 2 == 0) {
      SleepMicros(static_cast<int64_t>(rng() % 6000));
    } else {
      const uint64_t starts_wanted = 1 + rng() % 3;
      for (uint64_t starts = 0; starts < starts_wanted && ReadNote(ends[0], note, 10'000);) {
        notes.push_back(note);
        if (note.kind == kCloseStarts) ++starts;
      }
      SleepMicros(static_cast<int64_t>(rng() % static_cast<uint64_t>(close_micros * 3 / 2 + 1)));
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    while (ReadNote(ends[0], note, 10'000)) notes.push_back(note);
    close(ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself (status " << status << ")";

    // The last cycle whose close returned, and whether the next one's began.
    int64_t returned = held;
    bool next_started = false;
    for (const Note& n : notes) {
      ASSERT_NE(n.kind, kChildFailed) << "a call failed in the child's cycle " << n.cycle;
      if (n.kind == kCloseReturned) {
        returned = n.cycle;
        next_started = false;
        close_micros = (close_micros * 7 + n.micros) / 8;
      } else if (n.kind == kCloseStarts) {
        next_started = true;
      }
    }
    for (int64_t cycle = held + 1; cycle <= returned; ++cycle) {
      if (!IsDiscarded(cycle)) Apply(ChangesOf(cycle, records), records);
    }
    RecordMap next = records;
    if (next_started && !IsDiscarded(returned + 1)) Apply(ChangesOf(returned + 1, records), next);
    if (next_started) ++kills_in_close;

    const testing_support::LibraryRecords read = testing_support::ReadThroughLibrary(path);
    if (!read.opened) {
      // No commit has returned yet, and none has reached the file.
      ASSERT_EQ(returned, 0) << "the file does not open: "
                             << (read.open_message ? read.open_message : "no message");
      ASSERT_TRUE(!testing_support::FileExists(path) || read.open_message == vrn::kNotAVrnFile)
          << (read.open_message ? read.open_message : "no message");
      held = 0;
      records.clear();
      continue;
    }
    ASSERT_TRUE(read.walk_problem.empty()) << read.walk_problem;
    const bool holds_returned = returned > 0 && read.records == records;
    const bool holds_next = next_started && read.records == next;
    ASSERT_TRUE(holds_returned || holds_next)
        << "holds " << Summary(read.records) << "; cycle " << returned << " left "
        << Summary(records)
        << (next_started ? ", cycle " + std::to_string(returned + 1) + " " + Summary(next) : "");
    testing_support::RecordDigest walked;
    const vrn::ConsistencyReport report =
        vrn::WalkDatabaseFile(path.c_str(), &testing_support::RecordDigest::Visit, &walked,
                              testing_support::LibraryOrder());
    ASSERT_TRUE(report.ok) << report.problem;
    ASSERT_EQ(walked.records, static_cast<int64_t>(read.records.size()));
    if (!holds_returned) {
      ++next_state_found;
      held = returned + 1;
      records = std::move(next);
    } else {
      held = returned;
    }
  }
  // The last child's lock went with it.
  const int32_t db = OpenDatabase(path, VRNWEX_OPEN_UPDATE);
  EXPECT_GE(db, 0);
  if (db >= 0) {
    EXPECT_EQ(VRN_EXPORT_NAME(Close)(db, VRNWEX_CLOSE_DISCARD), 0);
  }
  std::printf(
      "kill commit: %lld kills, %lld inside a close (%lld left the closing cycle's records), "
      "file at cycle %lld, a close takes about %lld us\n",
      static_cast<long long>(rounds), static_cast<long long>(kills_in_close),
      static_cast<long long>(next_state_found), static_cast<long long>(held),
      static_cast<long long>(close_micros));
  EXPECT_GT(kills_in_close, 0);
  EXPECT_GT(held, 1);
}

}  // namespace
