// Checks of what a reader was given beside a writer, against the replayed
// history of the writer's cycles (cycle_history.h). Each call the reader made
// is bounded by two published cycle numbers: the last cycle committed before
// the call began (`from`) and the last cycle whose commit had begun when it
// ended (`to`). The call must answer from one committed state in from..to:
//  - a delivered record is a key of the run with the data of the version it
//    has in one of those states;
//  - a walk delivers keys in strictly ascending (or, backwards, descending)
//    order: nothing twice, never back;
//  - a step passes over no key that is present in every state of its bounds,
//    nor does the first call of a walk, nor the call that reports its end;
//  - an exact lookup finds a key present throughout and reports as not found
//    only one that is absent in some state.
// The checks say what they found in words; an empty list means the walk or
// lookup was sound.
#ifndef TESTS_SUPPORT_WALK_AUDIT_H_
#define TESTS_SUPPORT_WALK_AUDIT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cycle_history.h"

namespace testing_support {

// The published cycles around one call.
struct CallBounds {
  int64_t from = 0;
  int64_t to = 0;
};

// A record a call delivered: its key's id (-1 for bytes that are no key of
// the run, then kept in `key`) and its data.
struct Delivery {
  int32_t id = -1;
  std::string key;
  std::string data;
  CallBounds bounds;
};

struct WalkRecord {
  int32_t direction = 1;  // +1 forward (Next), -1 backward (Prev)
  // The first rank the walk may deliver in its direction: the rank of the
  // first key at or after (before) the start key; count() (or -1) when the
  // walk can deliver nothing.
  int32_t start_rank = 0;
  std::vector<Delivery> deliveries;
  bool reached_end = false;  // the last call reported that no record follows
  CallBounds end_bounds;     // that call's bounds
};

// What is wrong with the walk; the history must reach every bound's `to`.
std::vector<std::string> AuditWalk(const KeyUniverse& keys, const CycleHistory& history,
                                   const WalkRecord& walk);

// What is wrong with an exact lookup of `id`; `found` null when the call
// reported that no record has the key.
std::vector<std::string> AuditLookup(const KeyUniverse& keys, const CycleHistory& history,
                                     int32_t id, const Delivery* found, CallBounds bounds);

// A key or data shown briefly: its first bytes, escaped, and its length.
std::string ShownBytes(const std::string& bytes);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_WALK_AUDIT_H_
