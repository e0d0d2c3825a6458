// Opening and closing databases, the operations that name, park and report on
// them, and the memory bound on search paths that the record operations share.
//
// Invariants kept here:
//  - a database slot is open exactly while its root node is set; its number is
//    the file slot number the page store gave, and its file slot is occupied;
//  - the open count is the number of open slots; the active database is -1 or
//    an open database;
//  - with 8 or fewer databases open every path stays loaded; with more, only
//    the active database's path below the root does;
//  - an open that fails leaves its slot free and its file as it was (a file it
//    created is deleted again);
//  - a close with commit of a failed update cycle discards it and fails.
#include <algorithm>
#include <cstring>

#include "api/database.h"
#include "api/exports.h"
#include "api/flavour.h"
#include "api/read_only.h"
#include "api/shared_state.h"
#include "index/descended_check.h"
#include "index/node_page.h"
#include "index/search_path.h"
#include "pagestore/file_slots.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"

namespace vrn {

namespace {

// What VrnError shows when no failure has been recorded.
constexpr char kNoErrorText[] = "No error";
// VrnError fills at most this many bytes of the message buffer, NUL included.
constexpr int kShownMessageSize = 128;

// Writes out the path of an open database below its root node.
int32_t FlushBelowRoot(int32_t db, Failure& failure) {
  PathNode* child = g_databases[db].root_node->child;
  return child == nullptr ? 0 : FlushPath(child, failure);
}

// The open database whose file has the full path name `full`, or -1.
int32_t FindOpenFile(const char* full) {
  for (int32_t db = 0; db < kDatabaseCount; ++db) {
    if (!IsOpenDatabase(db) || g_file_slots[db].record == nullptr) continue;
    if (platform::CompareText(FileNameOf(db), full) == 0) return db;
  }
  return -1;
}

// The leftmost leaf of an existing database must begin with the sentinel.
bool StartsWithSentinel(const PathNode* leaf) {
  if (leaf->page == nullptr) return false;
  const uint8_t* first = leaf->page->image;
  return static_cast<int16_t>(LoadLe16(first + 2)) == kSentinelKeyLength && first[4] == 0xFF;
}

// Undoes a failed open after the file was opened: the file is closed without
// commit (deleted when this open created it), the path freed, the slot freed.
// The last error message stays what it was before the close.
int32_t AbandonOpen(int32_t db) {
  DatabaseSlot& slot = g_databases[db];
  Failure unreported = Failure::kNone;
  ShadowClose(db, kCloseDiscard, slot.root_node->page, unreported);
  FreePathChain(slot.root_node);
  slot.root_node = nullptr;
  slot.current_position = nullptr;
  slot.before_cursor_record = 0;
  slot.cycle_failure = nullptr;
  g_shared.active_database = -1;
  return -1;
}

// The memory bound before a new database is opened: at 8 open, every path is
// written out; beyond 8, only the active one (the others already are). False,
// with the failure recorded and its cause in `cause`, when a flush failed.
bool MakeRoomForPath(Failure& cause) {
  if (g_shared.open_count == kResidentPathLimit) {
    for (int32_t db = 0; db < kDatabaseCount; ++db) {
      if (IsOpenDatabase(db) && FlushBelowRoot(db, cause) < 0) {
        RecordFailure(cause);
        return false;
      }
    }
    g_shared.active_database = -1;
    return true;
  }
  if (g_shared.open_count > kResidentPathLimit && FlushActiveDatabase() < 0) {
    cause = Failure::kMemoryAllocation;
    return false;
  }
  return true;
}

int32_t OpenDatabase(const char* name, int32_t mode) {
  // Every open, even a refused one: in VRN32 the next export re-creates its
  // file.
  BeforeEveryOpen();
  if (name == nullptr) return -1;

  // A file is open at most once: a second open parks the first one's handle
  // and is refused, except that read-only callers get the database back. A
  // name whose full path cannot be worked out is left to the page store,
  // which refuses it.
  char full[platform::kMaxPathName];
  if (platform::FullPathName(name, full, sizeof full) == 0) {
    const int32_t open_db = FindOpenFile(full);
    if (open_db >= 0) {
      ParkFile(open_db);
      RecordFailure(kOpenFileError);
      return mode == kOpenModeReadOnly ? open_db : -1;
    }
  }

  Failure cause = Failure::kNone;
  if (!MakeRoomForPath(cause)) {
    NoteFailedCycles(cause);
    return -1;
  }

  PathNode* root = NewPathNode(nullptr, 0);
  if (root == nullptr) return -1;
  PageBuffer* root_page = nullptr;
  Failure unreported = Failure::kNone;  // every failed open is "Not a Vrn file"
  const int32_t db = ShadowOpen(name, mode, &root_page, unreported);
  if (db < 0) {
    FreePathChain(root);
    RecordFailure(kNotAVrnFile);
    return -1;
  }

  root->page = root_page;
  root->database = static_cast<int16_t>(db);
  DatabaseSlot& slot = g_databases[db];
  slot.root_node = root;
  slot.open_mode = static_cast<int16_t>(mode);
  slot.before_cursor_record = 0;
  slot.cycle_failure = nullptr;

  PathNode* leaf;
  if (mode == kOpenModeCreate) {
    leaf = BuildEmptyTree(root, cause);
    if (leaf == nullptr) RecordFailure(cause);
  } else {
    // The open's own positioning loads the leftmost leaf, so the path is
    // ready for the first walk. Beside a writer the state read may move on
    // during the descent: the descent is made again in the newest one.
    const char* const message = LastFailure();
    for (int32_t attempt = 0;; ++attempt) {
      IndexOperation op = OperationOn(db);
      leaf = Position(op, nullptr, 2);
      if (leaf == nullptr) RecordFailure(op.failure);
      if (leaf != nullptr && !StartsWithSentinel(leaf)) leaf = nullptr;
      if (mode != kOpenModeReadOnly) break;
      Failure moved = Failure::kNone;
      const int32_t at_end = StateAtCallEnd(db, moved);
      if (at_end == 0) break;
      if (at_end < 0 || attempt == kStateAttempts || FollowCurrentState(db, moved) < 0) {
        leaf = nullptr;
        break;
      }
      RecordFailure(message);
    }
  }
  if (leaf == nullptr) return AbandonOpen(db);
  slot.current_position = leaf;

  ResetRecordFilter(db);

  if (!IsSoundRootPage(root->page)) {
    RecordFailure(kNotAVrnFile);
    return AbandonOpen(db);
  }

  g_shared.active_database = db;
  ++g_shared.open_count;
  return db;
}

int32_t CloseDatabase(int32_t db, int32_t mode) {
  DatabaseSlot& slot = g_databases[db];
  if (g_shared.active_database == db) g_shared.active_database = -1;

  bool failed = false;
  Failure failure = Failure::kNone;
  const bool commit = mode == kCloseCommit && slot.open_mode != kOpenModeReadOnly;
  if (commit && RefuseFailedCycle(db)) {
    // A change stopped half-way: nothing of this cycle may reach the file.
    failed = true;
    ShadowClose(db, kCloseDiscard, slot.root_node->page, failure);
    RecordFailure(slot.cycle_failure);
  } else if (commit && FlushBelowRoot(db, failure) < 0) {
    // What the path could not write is lost; the file keeps its last commit.
    failed = true;
    RecordFailure(failure);
    failure = Failure::kNone;
    ShadowClose(db, kCloseDiscard, slot.root_node->page, failure);
    RecordFailure(failure);
  } else if (ShadowClose(db, mode, slot.root_node->page, failure) == nullptr) {
    failed = true;
    RecordFailure(failure);
  }

  // The filter fields stay as they are until the slot's next open.
  FreePathChain(slot.root_node);
  slot.root_node = nullptr;
  slot.current_position = nullptr;
  slot.before_cursor_record = 0;
  slot.cycle_failure = nullptr;
  --g_shared.open_count;
  return failed ? -1 : 0;
}

// The last path component: the text after the last backslash or colon, the
// classic separators, or after the last slash, the separator here.
const char* LastComponent(const char* path) {
  const char* after = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ':' || *p == '/') after = p + 1;
  }
  return after;
}

}  // namespace

bool IsSoundRootPage(PageBuffer* page) {
  Failure unused = Failure::kNone;  // the callers name the failure
  return CheckDescendedPage(page, 0, unused) == 0 && EntryLength(page->image) == kEdgeEntryLength;
}

int32_t FlushActiveDatabase() {
  const int32_t active = g_shared.active_database;
  if (active == -1) return 1;
  Failure failure = Failure::kNone;  // reported as "Memory allocation error"
  if (FlushBelowRoot(active, failure) < 0) {
    RecordFailure(kMemoryAllocationError);
    return -1;
  }
  g_shared.active_database = -1;
  return 0;
}

bool MakeActiveDatabase(int32_t db) {
  if (db != g_shared.active_database && g_shared.open_count > kResidentPathLimit &&
      FlushActiveDatabase() < 0) {
    return false;
  }
  g_shared.active_database = db;
  return true;
}

}  // namespace vrn

#if defined(VRN_FLAVOR_WEX)
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Open)(const char* name, int32_t mode,
                                                     int32_t /*ignored1*/, int32_t /*ignored2*/) {
  return vrn::OpenDatabase(name, mode);
}
#else
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Open)(const char* name, int32_t mode,
                                                     int32_t /*ignored*/) {
  return vrn::OpenDatabase(name, mode);
}
#endif

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Close)(int32_t db, int32_t mode) {
  if (db < 0 || db >= vrn::kDatabaseCount) {
#if defined(VRN_FLAVOR_WEX)
    return -1;
#else
    return 0;
#endif
  }
  if (!vrn::IsOpenDatabase(db)) return 0;
  return vrn::CloseDatabase(db, mode);
}

VRN_EXPORT const char* VRNWEX_CALL VRN_EXPORT_NAME(Fname)(int32_t db, int32_t last_component_only) {
  if (!vrn::IsOpenDatabase(db)) return nullptr;
  const char* full = vrn::FileNameOf(db);
  return last_component_only != 0 ? vrn::LastComponent(full) : full;
}

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Park)(int32_t db) {
  if (!vrn::IsOpenDatabase(db)) return -1;
  return vrn::ParkFile(db);
}

// Single-user libraries: there is nothing to lock and no network mode.
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Exit)(int32_t /*ignored*/) { return 0; }
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Lock)(int32_t /*ignored*/) { return 0; }
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Unlock)(int32_t /*ignored1*/, int32_t /*ignored2*/) {
  return 0;
}
VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(NetMode)(int32_t /*ignored*/) { return 0; }

VRN_EXPORT char* VRNWEX_CALL VRN_EXPORT_NAME(Error)(VrnWindow owner, const char* caption) {
  char* buffer = vrn::g_shared.message_buffer;
  const char* text = vrn::LastFailure() != nullptr ? vrn::LastFailure() : vrn::kNoErrorText;
  const size_t length = std::min(std::strlen(text), size_t{vrn::kShownMessageSize - 1});
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  platform::ShowMessageBox(owner, buffer, caption);
  return buffer;
}

// The text Error would show, without showing it: the last error message, or
// "No error" when none is recorded. The text is one of the library's constant
// texts, so the pointer stays valid while the library is loaded; the message
// buffer and the last error message are left as they are, and no window or
// display is touched, so a host without a user interface can report failures.
VRN_EXPORT const char* VRNWEX_CALL VRN_EXPORT_NAME(LastError)(void) {
  const char* text = vrn::LastFailure();
  return text != nullptr ? text : vrn::kNoErrorText;
}
