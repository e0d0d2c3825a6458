// Sampling of the exhaustive sweeps: every call failing once, every cut point
// of a power loss, the long model runs. By default a sweep takes every case
// and a long run its full length. With VRN_SWEEP_SAMPLE=k (k > 1) a sweep
// takes every k-th case, counted from 0, starting at an offset below k that
// VRN_SWEEP_SEED picks (drawn at random when unset; a sweep of at most k
// cases takes one), and a long run does a k-th of its steps. The stride and
// the seed are printed on first use, so a sampled run is replayed by setting
// both variables.
//
// The test command runs the sweeps in full in its normal stage and sampled in
// the sanitizer, checking and Windows stages.
#ifndef TESTS_SUPPORT_SWEEP_SAMPLE_H_
#define TESTS_SUPPORT_SWEEP_SAMPLE_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace testing_support {

struct SweepSample {
  int64_t stride = 1;  // 1: every case
  int64_t offset = 0;  // the first case taken, below stride
  uint64_t seed = 0;
};

inline const SweepSample& TheSweepSample() {
  static const SweepSample sample = [] {
    SweepSample s;
    const char* stride = std::getenv("VRN_SWEEP_SAMPLE");
    if (stride != nullptr && *stride != '\0') s.stride = std::strtoll(stride, nullptr, 10);
    if (s.stride <= 1) {
      s.stride = 1;
      std::printf("sweeps in full\n");
      return s;
    }
    const char* seed = std::getenv("VRN_SWEEP_SEED");
    s.seed = seed != nullptr && *seed != '\0' ? std::strtoull(seed, nullptr, 10)
                                              : std::random_device{}();
    s.offset = static_cast<int64_t>(s.seed % static_cast<uint64_t>(s.stride));
    std::printf(
        "sweeps sampled: one case in %lld, from case %lld on (VRN_SWEEP_SAMPLE=%lld "
        "VRN_SWEEP_SEED=%llu)\n",
        static_cast<long long>(s.stride), static_cast<long long>(s.offset),
        static_cast<long long>(s.stride), static_cast<unsigned long long>(s.seed));
    return s;
  }();
  return sample;
}

// Whether case `index` (counting from 0) of a sweep of `count` cases runs. A
// sweep of no more cases than the stride still takes one.
inline bool SweepTakes(int64_t index, int64_t count) {
  const SweepSample& s = TheSweepSample();
  if (count <= s.stride) return count > 0 && index == s.offset % count;
  return index % s.stride == s.offset;
}

// The length of a long run whose full length is `full`: at least one step.
inline int64_t SweepLength(int64_t full) {
  const int64_t length = full / TheSweepSample().stride;
  return length > 0 ? length : 1;
}

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SWEEP_SAMPLE_H_
