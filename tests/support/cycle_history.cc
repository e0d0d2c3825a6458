// The keys, data, plans and history of a replayable run of update cycles
// (cycle_history.h). Numbers come from one mixing function of the seed, the
// key id, the version and the cycle, so no state but the history itself is
// carried from cycle to cycle.
#include "tests/support/cycle_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "tests/support/library_order.h"
#include "vrnwex_types.h"

namespace testing_support {

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t Mix(uint64_t a, uint64_t b) { return Mix(a ^ Mix(b)); }

constexpr int32_t kLargestData = 3062;
constexpr int32_t kRunLimit = 3068;  // a page's bytes for entries, its end mark included
constexpr size_t kHeaderLength = 16;

// Key bytes by flavor: any byte in the byte order; letters in the collation,
// which weighs a letter and its capital and accented forms alike (so "z", of
// a letter after them all, follows every key): mostly lower-case a to y,
// some capitals A to Y and accented letters, for which the library appends
// NUL bytes to a key.
#if defined(VRN_FLAVOR_WEX)
constexpr uint32_t kLongestKey = 1000;
constexpr uint32_t kShortestLongKey = 600;
constexpr uint32_t kLongestMediumKey = 599;
uint8_t AnyKeyByte(uint64_t r) {
  switch (r % 8) {
    case 0:
      return static_cast<uint8_t>('A' + (r >> 3) % 25);
    case 1: {
      const auto accented = static_cast<uint8_t>(0xC0 + (r >> 3) % 64);
      return accented == 0xD7 || accented == 0xF7 ? 0xE9 : accented;  // not letters
    }
    default:
      return static_cast<uint8_t>('a' + (r >> 3) % 25);
  }
}
uint8_t Digit(uint32_t d) { return static_cast<uint8_t>('a' + d); }
const uint8_t kGroups[] = {'b', 'm', 'x'};
const uint8_t kRuns[] = {'a', 'm', 'y'};
#else
constexpr uint32_t kLongestKey = 3054;
constexpr uint32_t kShortestLongKey = 1000;
constexpr uint32_t kLongestMediumKey = 999;
uint8_t AnyKeyByte(uint64_t r) { return static_cast<uint8_t>(r); }
uint8_t Digit(uint32_t d) { return static_cast<uint8_t>(d * 17); }  // 0x00 to 0xFF
const uint8_t kGroups[] = {0x00, 'm', 0xFF};
const uint8_t kRuns[] = {0x00, 'a', 0xFF};
#endif
constexpr uint32_t kShortestKey = 6;
constexpr uint32_t kLongestShortKey = 40;

// Keys of one length differ in their four id digits (base 16); short keys
// carry them after two scattering bytes, longer ones at the end of a run of
// one byte, so that two long keys of a group and run share a long prefix.
std::string MakeKey(uint64_t seed, int32_t id) {
  const uint64_t h = Mix(seed, static_cast<uint64_t>(id) + 1);
  const uint32_t kind = static_cast<uint32_t>(h % 100);
  const uint64_t r = Mix(h);
  uint32_t length;
  if (kind < 50) {
    length = kShortestKey + static_cast<uint32_t>(r % (kLongestShortKey - kShortestKey + 1));
  } else if (kind < 70) {
    length =
        kLongestShortKey + 1 + static_cast<uint32_t>(r % (kLongestMediumKey - kLongestShortKey));
  } else if (kind < 78) {
    length = kLongestKey;
  } else {
    length = kShortestLongKey + static_cast<uint32_t>(r % (kLongestKey - kShortestLongKey + 1));
  }
  std::string key(length, '\0');
  uint8_t digits[4];
  for (uint32_t i = 0; i < 4; ++i)
    digits[i] = Digit((static_cast<uint32_t>(id) >> (12 - 4 * i)) & 15);
  uint64_t bytes = Mix(r);
  if (length <= kLongestShortKey) {
    key[0] = static_cast<char>(AnyKeyByte(bytes));
    key[1] = static_cast<char>(AnyKeyByte(bytes >> 8));
    for (uint32_t i = 0; i < 4; ++i) key[2 + i] = static_cast<char>(digits[i]);
    for (uint32_t i = kShortestKey; i < length; ++i) {
      bytes = Mix(bytes);
      key[i] = static_cast<char>(AnyKeyByte(bytes));
    }
    return key;
  }
  key[0] = static_cast<char>(kGroups[bytes % 3]);
  const uint8_t run = kRuns[(bytes >> 8) % 3];
  for (uint32_t i = 1; i < length - 4; ++i) key[i] = static_cast<char>(run);
  // One key in eight has one other byte somewhere in its run.
  if ((bytes >> 16) % 8 == 0) {
    key[1 + (bytes >> 20) % (length - 5)] = static_cast<char>(AnyKeyByte(bytes >> 40));
  }
  for (uint32_t i = 0; i < 4; ++i) key[length - 4 + i] = static_cast<char>(digits[i]);
  return key;
}

// A key as the library stores and compares it: the collating library appends
// a NUL byte per accented letter to keys short enough.
std::string StoredForm(const std::string& key) {
#if defined(VRN_FLAVOR_WEX)
  FieldRef ref{key.data(), static_cast<int16_t>(key.size())};
  vrn::ExpandKey(&ref);
  std::string stored(static_cast<const char*>(ref.bytes), static_cast<size_t>(ref.length));
  vrn::RestoreKey(&ref);
  return stored;
#else
  return key;
#endif
}

// Both keys in their stored form.
int32_t Compare(const std::string& search, const std::string& entry) {
  const FieldRef ref{search.data(), static_cast<int16_t>(search.size())};
  return LibraryOrder()(&ref, reinterpret_cast<const uint8_t*>(entry.data()),
                        static_cast<int16_t>(entry.size()));
}

}  // namespace

KeyUniverse::KeyUniverse(uint64_t seed, int32_t count) {
  if (count <= 0 || count > 65536) throw std::invalid_argument("key count out of range");
  keys_.reserve(static_cast<size_t>(count));
  for (int32_t id = 0; id < count; ++id) {
    keys_.push_back(MakeKey(seed, id));
    if (!ids_.emplace(keys_.back(), id).second) throw std::logic_error("two keys are equal");
  }
  by_rank_.resize(static_cast<size_t>(count));
  for (int32_t id = 0; id < count; ++id) by_rank_[static_cast<size_t>(id)] = id;
  std::vector<std::string> stored;
  stored.reserve(keys_.size());
  for (const std::string& key : keys_) stored.push_back(StoredForm(key));
  std::sort(by_rank_.begin(), by_rank_.end(), [&stored](int32_t a, int32_t b) {
    return Compare(stored[static_cast<size_t>(a)], stored[static_cast<size_t>(b)]) < 0;
  });
  rank_of_.resize(static_cast<size_t>(count));
  for (int32_t rank = 0; rank < count; ++rank) {
    rank_of_[static_cast<size_t>(IdAtRank(rank))] = rank;
    if (rank > 0 && Compare(stored[static_cast<size_t>(IdAtRank(rank - 1))],
                            stored[static_cast<size_t>(IdAtRank(rank))]) >= 0) {
      throw std::logic_error("two keys are one under the library's order");
    }
  }
}

int32_t KeyUniverse::IdOf(const void* bytes, size_t length) const {
  const auto it = ids_.find(std::string(static_cast<const char*>(bytes), length));
  return it == ids_.end() ? -1 : it->second;
}

int32_t KeyUniverse::IdOfStored(const void* bytes, size_t length) const {
#if defined(VRN_FLAVOR_WEX)
  // The keys of the run hold no NUL byte: any at the end were appended.
  const auto* key = static_cast<const char*>(bytes);
  while (length > 0 && key[length - 1] == '\0') --length;
#endif
  return IdOf(bytes, length);
}

int32_t KeyUniverse::FirstRankFrom(const std::string& key, bool after) const {
  const std::string search = StoredForm(key);
  int32_t low = 0;
  int32_t high = count();
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    const int32_t c = Compare(search, StoredForm(Key(IdAtRank(middle))));
    if (after ? c < 0 : c <= 0) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

std::string RecordData(int32_t id, int32_t version, size_t key_length) {
  uint64_t h = Mix(static_cast<uint64_t>(id) * 0x100000001ull + static_cast<uint64_t>(version));
  const auto k = static_cast<int32_t>(key_length);
  int32_t length;
  switch (h % 16) {
    case 0:  // alone as a page's first entry, its key given up
      length = kLargestData;
      break;
    case 1:  // with its key, the only entry of a page
      length = kLargestData - k;
      break;
    case 2:  // beside the sentinel of the leftmost leaf
      length = kRunLimit - 2 - 8 - 4 - k;
      break;
    case 3:  // beside a keyless first entry without data
      length = kRunLimit - 2 - 4 - 4 - k;
      break;
    case 4:  // half a page
      length = (kRunLimit - 2) / 2 - 4 - k;
      break;
    case 5:  // a third of a page
      length = (kRunLimit - 2) / 3 - 4 - k;
      break;
    case 6:  // two bytes more than a full page
      length = kLargestData - k + 2;
      break;
    case 7:
      length = 0;
      break;
    case 8:
    case 9:
    case 10:
    case 11:
      length = static_cast<int32_t>((h >> 8) % 33);
      break;
    case 12:
    case 13:
      length = static_cast<int32_t>((h >> 8) % 600);
      break;
    default:
      length = static_cast<int32_t>((h >> 8) % (kLargestData + 1));
      break;
  }
  length = std::clamp(length - static_cast<int32_t>((h >> 40) % 2), 0, kLargestData);
  std::string data(static_cast<size_t>(length), '\0');
  for (auto& byte : data) {
    h = Mix(h);
    byte = static_cast<char>(1 + h % 255);
  }
  if (data.size() >= kHeaderLength) {
    char header[40];
    std::snprintf(header, sizeof header, "k%05u c%07u|", static_cast<unsigned>(id) % 100000u,
                  static_cast<unsigned>(version) % 10000000u);
    data.replace(0, kHeaderLength, header, kHeaderLength);
  }
  return data;
}

int32_t VersionNamedBy(const std::string& data) {
  if (data.size() < kHeaderLength || data[0] != 'k' || data[6] != ' ' || data[7] != 'c' ||
      data[15] != '|') {
    return -1;
  }
  int32_t version = 0;
  for (size_t i = 8; i < 15; ++i) {
    if (data[i] < '0' || data[i] > '9') return -1;
    version = version * 10 + (data[i] - '0');
  }
  return version;
}

CycleHistory::CycleHistory(const KeyUniverse& keys, uint64_t seed)
    : keys_(keys),
      seed_(seed),
      current_(static_cast<size_t>(keys.count()), -1),
      changes_(static_cast<size_t>(keys.count())) {}

// Cycle 0 stores every other key. Later cycles either store or delete a run
// of neighbours in key order together (whole pages and subtrees come or go),
// or make a few dozen scattered changes, sometimes beside a cluster of
// neighbours stored in ascending order; deletes and stores keep the
// population near half the keys.
CyclePlan CycleHistory::NextPlan() const {
  CyclePlan plan;
  plan.cycle = last_ + 1;
  plan.commit = plan.cycle == 0 || CycleCommits(plan.cycle);
  const int32_t n = keys_.count();
  const auto version = static_cast<int32_t>(plan.cycle);
  if (plan.cycle == 0) {
    for (int32_t id = 0; id < n; ++id) {
      if (Mix(seed_, static_cast<uint64_t>(id) + 7) % 2 == 0) plan.changes.push_back({id, 0});
    }
    return plan;
  }
  std::mt19937_64 rng(Mix(seed_, static_cast<uint64_t>(plan.cycle) * 2 + 1));
  const auto uniform = [&rng](int32_t m) {
    return static_cast<int32_t>(rng() % static_cast<uint64_t>(m));
  };
  std::vector<bool> touched(static_cast<size_t>(n), false);
  const auto change = [&](int32_t id, int32_t to) {
    touched[static_cast<size_t>(id)] = true;
    plan.changes.push_back({id, to});
  };

  if (uniform(6) == 0) {
    const int32_t first = uniform(n);
    const int32_t end = std::min(n, first + 60 + uniform(240));
    int32_t present = 0;
    for (int32_t rank = first; rank < end; ++rank)
      present += CurrentVersion(keys_.IdAtRank(rank)) >= 0;
    const bool remove = present * 2 > end - first;
    for (int32_t rank = first; rank < end; ++rank) {
      const int32_t id = keys_.IdAtRank(rank);
      const bool stored = CurrentVersion(id) >= 0;
      if (remove && stored) change(id, -1);
      if (!remove && !stored) change(id, version);
    }
    return plan;
  }

  int32_t population = population_;
  if (uniform(3) == 0) {
    const int32_t first = uniform(n);
    const int32_t end = std::min(n, first + 8 + uniform(23));
    for (int32_t rank = first; rank < end; ++rank) {
      const int32_t id = keys_.IdAtRank(rank);
      population += CurrentVersion(id) < 0;
      change(id, version);
    }
  }
  const int32_t operations = 10 + uniform(70);
  for (int32_t i = 0; i < operations; ++i) {
    int32_t insert_share = 30;
    int32_t delete_share = 30;
    if (population > n * 55 / 100) {
      insert_share = 15;
      delete_share = 45;
    } else if (population < n * 45 / 100) {
      insert_share = 45;
      delete_share = 15;
    }
    const int32_t roll = uniform(100);
    const bool insert = roll < insert_share;
    const bool remove = !insert && roll < insert_share + delete_share;
    for (int32_t attempt = 0; attempt < 32; ++attempt) {
      const int32_t id = uniform(n);
      if (touched[static_cast<size_t>(id)] || (CurrentVersion(id) >= 0) == insert) continue;
      change(id, remove ? -1 : version);
      population += insert ? 1 : remove ? -1 : 0;
      break;
    }
  }
  return plan;
}

void CycleHistory::Apply(const CyclePlan& plan) {
  if (plan.cycle != last_ + 1) throw std::logic_error("cycles replayed out of turn");
  last_ = plan.cycle;
  if (!plan.commit) return;
  for (const RecordChange& change : plan.changes) {
    int32_t& version = current_[static_cast<size_t>(change.id)];
    if (version == change.version) continue;
    population_ += (change.version >= 0) - (version >= 0);
    version = change.version;
    changes_[static_cast<size_t>(change.id)].emplace_back(plan.cycle, change.version);
  }
}

int32_t CycleHistory::VersionAt(int32_t id, int64_t cycle) const {
  const auto& list = changes_[static_cast<size_t>(id)];
  const auto after = std::upper_bound(
      list.begin(), list.end(), cycle,
      [](int64_t c, const std::pair<int64_t, int32_t>& entry) { return c < entry.first; });
  return after == list.begin() ? -1 : std::prev(after)->second;
}

bool CycleHistory::PresentThroughout(int32_t id, int64_t from, int64_t to) const {
  if (VersionAt(id, from) < 0) return false;
  for (const auto& [cycle, version] : changes_[static_cast<size_t>(id)]) {
    if (cycle > from && cycle <= to && version < 0) return false;
  }
  return true;
}

std::vector<int32_t> CycleHistory::VersionsBetween(int32_t id, int64_t from, int64_t to) const {
  std::vector<int32_t> versions{VersionAt(id, from)};
  for (const auto& [cycle, version] : changes_[static_cast<size_t>(id)]) {
    if (cycle > from && cycle <= to &&
        std::find(versions.begin(), versions.end(), version) == versions.end()) {
      versions.push_back(version);
    }
  }
  return versions;
}

}  // namespace testing_support
