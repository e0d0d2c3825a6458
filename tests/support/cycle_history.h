// A writer's run of update cycles that every process can replay on its own:
// a fixed set of numbered keys, record data derived from a key and the cycle
// that wrote it, a plan per cycle derived from the seed, the cycle number and
// the records before it, and the history of which version of which key each
// committed state held.
//
// Invariants: everything here is a function of the seed, so two processes
// that replay the same cycles agree byte for byte; a version is the number of
// the cycle that stored it (cycle 0 creates the file); a discarded cycle
// leaves the state of the cycle before it; keys are stored in the library's
// order, and their ranks follow that order.
#ifndef TESTS_SUPPORT_CYCLE_HISTORY_H_
#define TESTS_SUPPORT_CYCLE_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace testing_support {

// The keys a run may store, numbered from 0: short keys, and long ones that
// share long runs of one byte so that their separators are long too (up to
// 3,054 bytes in the byte-order library, 1,000 in the collating one, whose
// keys are letters before z, some capital or accented). No two are one key
// under the library's order.
class KeyUniverse {
 public:
  KeyUniverse(uint64_t seed, int32_t count);

  int32_t count() const { return static_cast<int32_t>(keys_.size()); }
  const std::string& Key(int32_t id) const { return keys_[static_cast<size_t>(id)]; }
  // The id of a key of the set; -1 for any other bytes.
  int32_t IdOf(const void* bytes, size_t length) const;
  // The id of a key as the file stores it (the consistency walk shows keys so).
  int32_t IdOfStored(const void* bytes, size_t length) const;
  // Position in the library's key order, 0 for the smallest key.
  int32_t Rank(int32_t id) const { return rank_of_[static_cast<size_t>(id)]; }
  int32_t IdAtRank(int32_t rank) const { return by_rank_[static_cast<size_t>(rank)]; }
  // The rank of the first key after `key` (or equal to it, unless `after`);
  // count() when there is none.
  int32_t FirstRankFrom(const std::string& key, bool after) const;

 private:
  std::vector<std::string> keys_;
  std::vector<int32_t> by_rank_;
  std::vector<int32_t> rank_of_;
  std::unordered_map<std::string, int32_t> ids_;
};

// The data of version `version` (the cycle that stored it) of key `id`: from
// 0 to 3,062 bytes, often as many as fill a page beside the key, with no NUL
// byte; from 16 bytes on they begin with the text "k<id> c<version>|".
std::string RecordData(int32_t id, int32_t version, size_t key_length);

// The version a data header names, -1 when the data carry none.
int32_t VersionNamedBy(const std::string& data);

// One change of a cycle: store `version` of the key, or delete it (-1).
struct RecordChange {
  int32_t id;
  int32_t version;
};

struct CyclePlan {
  int64_t cycle = 0;
  bool commit = true;
  std::vector<RecordChange> changes;  // each key at most once
};

// Every fifth cycle, from cycle 4 on, is discarded.
inline bool CycleCommits(int64_t cycle) { return cycle % 5 != 4; }

class CycleHistory {
 public:
  CycleHistory(const KeyUniverse& keys, uint64_t seed);

  // The last cycle replayed; -1 before cycle 0.
  int64_t last() const { return last_; }
  int32_t population() const { return population_; }
  // The version each key holds after the last cycle (-1: absent).
  int32_t CurrentVersion(int32_t id) const { return current_[static_cast<size_t>(id)]; }

  // The plan of the cycle after the last one, from the records it starts with.
  CyclePlan NextPlan() const;
  // Replays that plan: its changes count when it commits.
  void Apply(const CyclePlan& plan);
  void ExtendTo(int64_t cycle) {
    while (last_ < cycle) Apply(NextPlan());
  }

  // The version of `id` in the state after `cycle` (replayed); -1: absent.
  int32_t VersionAt(int32_t id, int64_t cycle) const;
  // The key is present in every state after the cycles from..to.
  bool PresentThroughout(int32_t id, int64_t from, int64_t to) const;
  // The versions the key has in the states after the cycles from..to, -1 for
  // absence, each once.
  std::vector<int32_t> VersionsBetween(int32_t id, int64_t from, int64_t to) const;

 private:
  const KeyUniverse& keys_;
  uint64_t seed_;
  int64_t last_ = -1;
  int32_t population_ = 0;
  std::vector<int32_t> current_;
  // Per key, its changes as (cycle, version), in cycle order.
  std::vector<std::vector<std::pair<int64_t, int32_t>>> changes_;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_CYCLE_HISTORY_H_
