// One database file and two processes. While one process has a database open
// for update, another cannot open it for update or create it, and its refused
// attempts leave every byte of the file alone. A read-only open in another
// process sees the last committed state, however much of the writer's cycle is
// already on disk. A reader that lets writers in (deny-none) and one that
// denies them (deny-write) are told apart as their share styles say. A writer
// that dies in the middle of its cycle leaves the file at its last commit and
// takes its lock with it.
//
// This process is one side, through the library it links; the other side is
// `verify_file --peer`, a freshly started program driven one command a line,
// so it shares no library state and no open file with this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/exports.h"
#include "api/shared_state.h"
#include "check/consistency.h"
#include "tests/support/checked_commit.h"
#include "tests/support/library_order.h"
#include "tests/support/page_file.h"
#include "tests/support/pagestore_fixture.h"
#include "tests/support/record_digest.h"
#include "tests/support/record_helpers.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::CommitAndWalk;
using testing_support::PageFile;
using testing_support::ReadWholeFile;
using testing_support::RecordDigest;
using testing_support::StoreRecord;

constexpr int32_t kCreate = VRNWEX_OPEN_CREATE;
constexpr int32_t kRead = VRNWEX_OPEN_READ;
constexpr int32_t kUpdate = VRNWEX_OPEN_UPDATE;
constexpr int32_t kCommit = VRNWEX_CLOSE_COMMIT;
constexpr int32_t kDiscard = VRNWEX_CLOSE_DISCARD;

// Another process's open of a file this one holds cannot get its file opened,
// which the library reports as not being able to read a database there.
constexpr char kRefused[] = "fail Not a Vrn file";

// The second process: verify_file --peer, spoken to over a socket pair that is
// its standard input and output.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Kill(); }

  bool Start() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    char* argv[] = {const_cast<char*>(VERIFY_FILE_PROGRAM), const_cast<char*>("--peer"), nullptr};
    const int rc = posix_spawn(&pid_, VERIFY_FILE_PROGRAM, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc != 0) {
      close(ends[0]);
      pid_ = -1;
      return false;
    }
    socket_ = ends[0];
    return true;
  }

  // Sends one command and returns the peer's answer; "" when the peer is gone
  // or does not answer within a generous bound (so a hung peer fails the test
  // instead of hanging it).
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    for (size_t sent = 0; sent < line.size();) {
      const ssize_t n = send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      sent += static_cast<size_t>(n);
    }
    std::string answer;
    for (;;) {
      pollfd ready{socket_, POLLIN, 0};
      const int polled = poll(&ready, 1, 60'000);
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return "";
      char ch;
      const ssize_t n = read(socket_, &ch, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      if (ch == '\n') return answer;
      answer += ch;
    }
  }

  // The peer's database number from an "ok N" answer to open; -1 otherwise.
  int32_t Open(const std::string& path, int32_t mode) {
    const std::string answer = Ask("open " + std::to_string(mode) + " " + path);
    last_answer_ = answer;
    return answer.rfind("ok ", 0) == 0 ? std::stoi(answer.substr(3)) : -1;
  }
  const std::string& last_answer() const { return last_answer_; }

  // Ends the peer through the end of its input; its exit status (0: clean).
  int Finish() {
    if (pid_ < 0) return -1;
    close(socket_);
    socket_ = -1;
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the peer at once, as a crash would; true when it died of the signal.
  bool Kill() {
    if (pid_ < 0) return false;
    kill(pid_, SIGKILL);
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    close(socket_);
    socket_ = -1;
    return waited > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string last_answer_;
};

// Records in key order, key to data.
using Model = std::map<std::string, std::string>;

// The key format the peer uses as well: a prefix and six decimal digits.
std::string Key(const char* prefix, int i) {
  char key[32];
  std::snprintf(key, sizeof key, "%s%06d", prefix, i);
  return key;
}

// Data that differs by record and by version, so a rewrite changes every byte.
std::string Data(int i, int length, int version) {
  std::string data(static_cast<size_t>(length), '\0');
  for (int j = 0; j < length; ++j) data[j] = static_cast<char>(i * 131 + j * 7 + version * 29);
  return data;
}

void StoreRecords(int32_t db, Model& model, const char* prefix, int first, int count, int length,
                  int version) {
  for (int i = first; i < first + count; ++i) {
    const std::string key = Key(prefix, i);
    const std::string data = Data(i, length, version);
    const bool is_new = model.find(key) == model.end();
    ASSERT_EQ(StoreRecord(db, key, data), is_new ? 1 : 0) << key;
    model[key] = data;
  }
}

// What a walk of exactly these records answers: "ok RECORDS DIGEST".
std::string Walked(const Model& model) {
  RecordDigest digest;
  for (const auto& [key, data] : model)
    digest.AddRecord(key.data(), key.size(), data.data(), data.size());
  return "ok " + std::to_string(digest.records) + " " + digest.Hex();
}

// The same walk through this process's library: Get the first record, then
// Next to the end.
std::string WalkHere(int32_t db) {
  RecordDigest digest;
  for (const RecordView* view = VrnGet(db, nullptr, 2);
       view != nullptr && digest.records <= 1'000'000; view = VrnNext(db, nullptr)) {
    digest.AddRecord(view->key.bytes, static_cast<size_t>(view->key.length), view->data.bytes,
                     static_cast<size_t>(view->data.length));
  }
  if (vrn::LastFailure() != vrn::kRecordNotFound) return "fail walk";
  return "ok " + std::to_string(digest.records) + " " + digest.Hex();
}

// The committed file, read on its own, passes the consistency walk and holds
// exactly `model`.
void ExpectFileHolds(const std::string& path, const Model& model) {
  RecordDigest digest;
  const vrn::ConsistencyReport report = vrn::WalkDatabaseFile(
      path.c_str(), RecordDigest::Visit, &digest, testing_support::LibraryOrder());
  ASSERT_TRUE(report.ok) << report.problem;
  EXPECT_EQ("ok " + std::to_string(digest.records) + " " + digest.Hex(), Walked(model));
}

// How much of an update cycle a step has put on disk; the step's row claims
// one and the test checks the claim, so each row tests what it says.
enum class OnDisk {
  kNothing,      // every change still in memory: the file is byte for byte as committed
  kNewPages,     // pages of the cycle written; both header pages untouched
  kOlderHeader,  // the pending list outgrew its page and was written over the older header
};

void ExpectOnDisk(OnDisk claim, const std::string& before, const std::string& after) {
  const PageFile old_file{before};
  const PageFile new_file{after};
  const int32_t current = old_file.CurrentHeader();
  switch (claim) {
    case OnDisk::kNothing:
      EXPECT_TRUE(after == before) << "the file changed";
      break;
    case OnDisk::kNewPages:
      EXPECT_FALSE(after == before) << "nothing of the cycle reached the file";
      EXPECT_TRUE(new_file.Page(0) == old_file.Page(0)) << "header page 0 changed";
      EXPECT_TRUE(new_file.Page(1) == old_file.Page(1)) << "header page 1 changed";
      break;
    case OnDisk::kOlderHeader:
      EXPECT_TRUE(new_file.Page(current) == old_file.Page(current)) << "the current header changed";
      EXPECT_FALSE(new_file.Page(1 - current) == old_file.Page(1 - current))
          << "the pending list did not reach the older header";
      break;
  }
}

// The bases the cases start from: a few small records in a few leaves, or one
// record of 3000 bytes per leaf, so that rewriting them all moves more than
// one list page's worth of committed pages to the pending list.
struct Base {
  int records;
  int length;
};
constexpr Base kSmallBase = {40, 100};
constexpr Base kWideBase = {800, 3000};

class SharingTest : public testing_support::PageStoreTest {
 protected:
  void SetUp() override {
    PageStoreTest::SetUp();
    ASSERT_TRUE(peer_.Start());
  }
  void TearDown() override {
    EXPECT_EQ(peer_.Finish(), 0) << "the peer did not end cleanly";
    PageStoreTest::TearDown();
  }

  // Creates `path` holding the base records in two commits, half in each, so
  // that both header pages carry the magic and describe different trees: a
  // reader led to the older header would see half the records.
  // `committed_` and `working_` are the records of the second commit.
  void MakeBase(const std::string& path, Base base) {
    committed_.clear();
    const int half = base.records / 2;
    int32_t db = VrnOpen(path.c_str(), kCreate, 0);
    ASSERT_GE(db, 0);
    ASSERT_NO_FATAL_FAILURE(StoreRecords(db, committed_, "rec", 0, half, base.length, 0));
    ASSERT_EQ(CommitAndWalk(db), 0);
    db = VrnOpen(path.c_str(), kUpdate, 0);
    ASSERT_GE(db, 0);
    ASSERT_NO_FATAL_FAILURE(
        StoreRecords(db, committed_, "rec", half, base.records - half, base.length, 0));
    ASSERT_EQ(CommitAndWalk(db), 0);
    ExpectFileHolds(path, committed_);
    working_ = committed_;
  }

  Peer peer_;
  Model committed_;  // the file's last committed records
  Model working_;    // what the open update cycle holds
};

// ---------------------------------------------------------------------------
// A second writer is shut out

TEST_F(SharingTest, SecondProcessCannotOpenForUpdateOrCreateAndChangesNothing) {
  const std::string path = dir_.File("held.db");
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, kSmallBase));
  const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
  ASSERT_GE(db, 0);
  // Enough to split leaves, so part of the cycle is on disk beside the commit.
  const std::string committed_bytes = ReadWholeFile(path);
  ASSERT_NO_FATAL_FAILURE(StoreRecords(db, working_, "new", 0, 30, 400, 1));
  const std::string before = ReadWholeFile(path);
  ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(OnDisk::kNewPages, committed_bytes, before));

  struct Attempt {
    const char* name;
    int32_t mode;
  };
  // Every style that asks for write access, and a reader that denies writers
  // (not the read-only mode, so the library opens it for update).
  const Attempt attempts[] = {
      {"update, deny write", 0x22},     {"create, deny write", 0x1020},
      {"read-write, compatible", 0x02}, {"read-write, exclusive", 0x12},
      {"read-write, deny none", 0x42},  {"write only, deny none", 0x41},
      {"read, deny write", 0x20},       {"create, exclusive", 0x1010},
  };
  for (const Attempt& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    EXPECT_EQ(peer_.Open(path, attempt.mode), -1);
    EXPECT_EQ(peer_.last_answer(), kRefused);
    const std::string after = ReadWholeFile(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the refused open changed the file";
  }

  // The holder carries on as if nothing had happened, and its commit holds.
  ASSERT_NO_FATAL_FAILURE(StoreRecords(db, working_, "new", 30, 10, 400, 1));
  ASSERT_EQ(CommitAndWalk(db), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
  const int32_t peer_db = peer_.Open(path, kRead);
  ASSERT_GE(peer_db, 0) << peer_.last_answer();
  EXPECT_EQ(peer_.Ask("walk " + std::to_string(peer_db)), Walked(working_));
  EXPECT_EQ(peer_.Ask("close " + std::to_string(peer_db) + " " + std::to_string(kDiscard)), "ok 0");
  // The refusals came from the holder alone: with it gone, the peer gets in.
  const int32_t writer = peer_.Open(path, kUpdate);
  EXPECT_GE(writer, 0) << peer_.last_answer();
  EXPECT_EQ(peer_.Ask("close " + std::to_string(writer) + " " + std::to_string(kDiscard)), "ok 0");
}

// ---------------------------------------------------------------------------
// A reader sees the last commit

// A step of the writer's cycle, run in this process on its open database.
struct CycleStep {
  const char* name;
  Base base;
  OnDisk on_disk;
  void (*run)(int32_t db, Model& working, const testing_support::TempDir& dir);
};

// Two small records still fit the leaf they go to, so nothing is written yet.
void StoreFewSmall(int32_t db, Model& working, const testing_support::TempDir&) {
  StoreRecords(db, working, "new", 0, 2, 20, 1);
}

void StoreUntilLeavesSplit(int32_t db, Model& working, const testing_support::TempDir&) {
  StoreRecords(db, working, "new", 0, 30, 400, 1);
}

// With eight databases open, the ninth open writes out the paths of all of
// them, the writer's dirty leaf included.
void StoreThenOpenEightMore(int32_t db, Model& working, const testing_support::TempDir& dir) {
  StoreFewSmall(db, working, dir);
  for (int i = 0; i < 8; ++i) {
    ASSERT_GE(VrnOpen(dir.File("other" + std::to_string(i) + ".db").c_str(), kCreate, 0), 0);
  }
}

void RewriteEveryRecord(int32_t db, Model& working, const testing_support::TempDir&) {
  StoreRecords(db, working, "rec", 0, kWideBase.records, kWideBase.length, 1);
}

const CycleStep kCycleSteps[] = {
    {"changes only in memory", kSmallBase, OnDisk::kNothing, StoreFewSmall},
    {"split leaves written", kSmallBase, OnDisk::kNewPages, StoreUntilLeavesSplit},
    {"path written by the memory bound", kSmallBase, OnDisk::kNewPages, StoreThenOpenEightMore},
    {"pending list written over the older header", kWideBase, OnDisk::kOlderHeader,
     RewriteEveryRecord},
};

TEST_F(SharingTest, ReaderInAnotherProcessSeesTheLastCommitWhileAWriterWorks) {
  int row = 0;
  for (const CycleStep& step : kCycleSteps) {
    SCOPED_TRACE(step.name);
    const std::string path = dir_.File("row" + std::to_string(row++) + ".db");
    ASSERT_NO_FATAL_FAILURE(MakeBase(path, step.base));
    const std::string committed_bytes = ReadWholeFile(path);
    // The reader is there before the writer starts, and opens afresh later.
    const int32_t early = peer_.Open(path, kRead);
    ASSERT_GE(early, 0) << peer_.last_answer();
    const std::string walk_early = "walk " + std::to_string(early);
    EXPECT_EQ(peer_.Ask(walk_early), Walked(committed_));

    const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
    ASSERT_GE(db, 0);
    ASSERT_NO_FATAL_FAILURE(step.run(db, working_, dir_));
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(step.on_disk, committed_bytes, ReadWholeFile(path)));

    EXPECT_EQ(peer_.Ask(walk_early), Walked(committed_));
    EXPECT_EQ(peer_.Ask("close " + std::to_string(early) + " " + std::to_string(kDiscard)), "ok 0");
    const int32_t late = peer_.Open(path, kRead);
    ASSERT_GE(late, 0) << peer_.last_answer();
    EXPECT_EQ(peer_.Ask("walk " + std::to_string(late)), Walked(committed_));
    EXPECT_EQ(peer_.Ask("close " + std::to_string(late) + " " + std::to_string(kDiscard)), "ok 0");
    // Reading changed nothing the writer relies on.
    EXPECT_EQ(WalkHere(db), Walked(working_));

    ASSERT_EQ(CommitAndWalk(db), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
    const int32_t after = peer_.Open(path, kRead);
    ASSERT_GE(after, 0) << peer_.last_answer();
    EXPECT_EQ(peer_.Ask("walk " + std::to_string(after)), Walked(working_));
    EXPECT_EQ(peer_.Ask("close " + std::to_string(after) + " " + std::to_string(kDiscard)), "ok 0");
    for (int32_t other = 0; other < vrn::kDatabaseCount; ++other) {
      if (vrn::IsOpenDatabase(other)) VrnClose(other, kDiscard);
    }
  }
}

// ---------------------------------------------------------------------------
// Readers and writers by share style

TEST_F(SharingTest, WriterMayJoinAReaderThatDeniesNoneButNotOneThatDeniesWriters) {
  struct Row {
    const char* name;
    int32_t reader_mode;
    bool writer_admitted;
  };
  const Row rows[] = {
      {"read-only, deny none", kRead, true},
      // Not the read-only mode, so the library opens it for update, with the
      // read access and the sharing the style asks for.
      {"read, deny write", 0x20, false},
  };
  int row_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.File("row" + std::to_string(row_number++) + ".db");
    ASSERT_NO_FATAL_FAILURE(MakeBase(path, kSmallBase));
    const int32_t reader = peer_.Open(path, row.reader_mode);
    ASSERT_GE(reader, 0) << peer_.last_answer();
    const std::string walk = "walk " + std::to_string(reader);
    const std::string close = "close " + std::to_string(reader) + " " + std::to_string(kDiscard);
    const std::string before = ReadWholeFile(path);

    const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
    if (row.writer_admitted) {
      ASSERT_GE(db, 0);
      ASSERT_NO_FATAL_FAILURE(StoreUntilLeavesSplit(db, working_, dir_));
      EXPECT_EQ(peer_.Ask(walk), Walked(committed_));
      ASSERT_EQ(CommitAndWalk(db), 0);
      ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
      EXPECT_EQ(peer_.Ask(close), "ok 0");
      const int32_t again = peer_.Open(path, kRead);
      ASSERT_GE(again, 0) << peer_.last_answer();
      EXPECT_EQ(peer_.Ask("walk " + std::to_string(again)), Walked(working_));
      EXPECT_EQ(peer_.Ask("close " + std::to_string(again) + " " + std::to_string(kDiscard)),
                "ok 0");
    } else {
      EXPECT_EQ(db, -1);
      EXPECT_STREQ(vrn::LastFailure(), vrn::kNotAVrnFile);
      // Creating would empty the file; it is refused before that.
      EXPECT_EQ(VrnOpen(path.c_str(), kCreate, 0), -1);
      EXPECT_STREQ(vrn::LastFailure(), vrn::kNotAVrnFile);
      EXPECT_TRUE(ReadWholeFile(path) == before) << "a refused open changed the file";
      // Other readers are welcome.
      const int32_t here = VrnOpen(path.c_str(), kRead, 0);
      ASSERT_GE(here, 0);
      EXPECT_EQ(WalkHere(here), Walked(committed_));
      EXPECT_EQ(VrnClose(here, kDiscard), 0);
      EXPECT_EQ(peer_.Ask(walk), Walked(committed_));
      EXPECT_EQ(peer_.Ask(close), "ok 0");
      EXPECT_TRUE(ReadWholeFile(path) == before);
      // Once the reader has gone the writer gets in.
      const int32_t later = VrnOpen(path.c_str(), kUpdate, 0);
      ASSERT_GE(later, 0);
      EXPECT_EQ(VrnClose(later, kDiscard), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// A writer that dies

TEST_F(SharingTest, KilledWriterLeavesTheLastCommitAndReleasesTheFile) {
  struct Row {
    const char* name;
    Base base;
    const char* stores;  // the victim's store command after its database number
    OnDisk on_disk;
  };
  const Row rows[] = {
      {"changes only in memory", kSmallBase, "new 0 2 20", OnDisk::kNothing},
      {"split leaves written", kSmallBase, "new 0 30 400", OnDisk::kNewPages},
      {"pending list written over the older header", kWideBase, "rec 0 800 3000",
       OnDisk::kOlderHeader},
  };
  int row_number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_.File("row" + std::to_string(row_number++) + ".db");
    ASSERT_NO_FATAL_FAILURE(MakeBase(path, row.base));
    const std::string committed_bytes = ReadWholeFile(path);

    Peer victim;
    ASSERT_TRUE(victim.Start());
    const int32_t victim_db = victim.Open(path, kUpdate);
    ASSERT_GE(victim_db, 0) << victim.last_answer();
    const std::string answer = victim.Ask("store " + std::to_string(victim_db) + " " + row.stores);
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    ASSERT_NO_FATAL_FAILURE(ExpectOnDisk(row.on_disk, committed_bytes, ReadWholeFile(path)));
    EXPECT_EQ(VrnOpen(path.c_str(), kUpdate, 0), -1) << "the victim's lock did not hold";
    ASSERT_TRUE(victim.Kill());

    // Its lock died with it, and the file reads as committed, here and elsewhere.
    const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
    ASSERT_GE(db, 0) << "the dead writer still holds the file";
    EXPECT_EQ(WalkHere(db), Walked(committed_));
    const int32_t reader = peer_.Open(path, kRead);
    ASSERT_GE(reader, 0) << peer_.last_answer();
    EXPECT_EQ(peer_.Ask("walk " + std::to_string(reader)), Walked(committed_));
    EXPECT_EQ(peer_.Ask("close " + std::to_string(reader) + " " + std::to_string(kDiscard)),
              "ok 0");
    // The next cycle reuses the space the dead one wrote to and commits soundly.
    ASSERT_NO_FATAL_FAILURE(StoreRecords(db, working_, "after", 0, 30, 400, 2));
    ASSERT_EQ(CommitAndWalk(db), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
  }
}

// ---------------------------------------------------------------------------
// Parked databases

// Parking closes the holder's handle while its database stays open for update
// with part of its cycle on disk; another process must still not write.
TEST_F(SharingTest, ParkedWriterStillShutsOutOtherWriters) {
  const std::string path = dir_.File("parked.db");
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, kSmallBase));
  const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
  ASSERT_GE(db, 0);
  ASSERT_NO_FATAL_FAILURE(StoreRecords(db, working_, "new", 0, 30, 400, 1));
  ASSERT_EQ(VrnPark(db), 0);
  const std::string before = ReadWholeFile(path);

  const int32_t intruder = peer_.Open(path, kUpdate);
  EXPECT_EQ(intruder, -1) << "a second writer got in while the holder was parked";
  if (intruder >= 0) {
    // Show what it costs: the intruder commits a cycle of its own.
    EXPECT_EQ(peer_.Ask("store " + std::to_string(intruder) + " peer 0 30 400"), "ok 30");
    EXPECT_EQ(peer_.Ask("close " + std::to_string(intruder) + " " + std::to_string(kCommit)),
              "ok 0");
  } else {
    EXPECT_EQ(peer_.last_answer(), kRefused);
    EXPECT_TRUE(ReadWholeFile(path) == before) << "the refused open changed the file";
  }

  // The holder's next access re-opens the file; its commit must hold.
  ASSERT_NO_FATAL_FAILURE(StoreRecords(db, working_, "new", 30, 10, 400, 1));
  ASSERT_EQ(CommitAndWalk(db), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
}

// A parked reader's next access re-opens its file for reading and writing,
// which a writer in another process denies: the read fails and nobody's
// state suffers.
TEST_F(SharingTest, ParkedReaderCannotReadWhileAWriterHoldsTheFile) {
  const std::string path = dir_.File("parked.db");
  ASSERT_NO_FATAL_FAILURE(MakeBase(path, kSmallBase));
  const int32_t reader = peer_.Open(path, kRead);
  ASSERT_GE(reader, 0) << peer_.last_answer();
  EXPECT_EQ(peer_.Ask("park " + std::to_string(reader)), "ok 0");
  const int32_t db = VrnOpen(path.c_str(), kUpdate, 0);
  ASSERT_GE(db, 0);
  ASSERT_NO_FATAL_FAILURE(StoreUntilLeavesSplit(db, working_, dir_));
  const std::string before = ReadWholeFile(path);

  EXPECT_EQ(peer_.Ask("walk " + std::to_string(reader)), "fail Open file error");
  EXPECT_TRUE(ReadWholeFile(path) == before) << "the reader's failed access changed the file";
  EXPECT_EQ(WalkHere(db), Walked(working_));
  ASSERT_EQ(CommitAndWalk(db), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectFileHolds(path, working_));
  EXPECT_EQ(peer_.Ask("close " + std::to_string(reader) + " " + std::to_string(kDiscard)), "ok 0");
  const int32_t fresh = peer_.Open(path, kRead);
  ASSERT_GE(fresh, 0) << peer_.last_answer();
  EXPECT_EQ(peer_.Ask("walk " + std::to_string(fresh)), Walked(working_));
}

}  // namespace
