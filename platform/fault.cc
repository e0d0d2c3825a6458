// Fault injection for tests: counts every open, read, write, sync and
// allocation made through the public wrappers, and while a plan is armed makes
// chosen calls fail or simulates a power loss.
//
// Invariants: counters run from the last ArmFaults or ResetFaultCounts whether
// or not a plan is armed; with no plan armed every call goes ahead. A power
// loss is simulated by two settings that may be combined: `writes_kept` keeps
// writes 1..writes_kept whole, and `torn_write_at` names the write during which
// the power fails, which stores only its first `torn_bytes` bytes. Writes after
// the earlier of the two cuts are dropped: writes_kept = n with
// torn_write_at = n + 1 keeps n writes and tears the next; a torn write placed
// later than that is dropped whole, and one placed within writes_kept ends the
// kept writes early. Once a write has been dropped or torn, syncs report
// success without flushing. An injected write or sync failure (`fail_at`)
// takes precedence over both.
#include <cstdint>
#include <mutex>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

struct FaultState {
  std::mutex mutex;
  bool armed = false;
  FaultPlan plan;
  int64_t counts[kFaultKinds] = {};
  bool power_lost = false;  // a write has been dropped or torn since arming
};

FaultState& State() {
  static FaultState state;
  return state;
}

// Counts a call of `kind` and tells whether the plan fails it. Caller holds
// the lock.
bool CountAndCheckLocked(FaultState& state, FaultKind kind) {
  const int64_t number = ++state.counts[kind];
  if (!state.armed) return false;
  const int64_t fail_at = state.plan.fail_at[kind];
  if (fail_at <= 0) return false;
  return state.plan.persistent[kind] ? number >= fail_at : number == fail_at;
}

}  // namespace

namespace fault_internal {

bool CountCallAndCheck(FaultKind kind) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return CountAndCheckLocked(state, kind);
}

WriteDecision CountWrite(int32_t count) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (CountAndCheckLocked(state, kFaultWrite)) return {WriteAction::kFail, 0};
  if (!state.armed) return {WriteAction::kPerform, count};
  const int64_t number = state.counts[kFaultWrite];
  const FaultPlan& plan = state.plan;
  // The last write that reaches the file whole; the one after it is the torn
  // write if that is the one the plan tears, and everything later is dropped.
  int64_t last_whole = INT64_MAX;
  if (plan.writes_kept > 0) last_whole = plan.writes_kept;
  if (plan.torn_write_at > 0 && plan.torn_write_at - 1 < last_whole) {
    last_whole = plan.torn_write_at - 1;
  }
  if (number <= last_whole) return {WriteAction::kPerform, count};
  state.power_lost = true;
  if (number == last_whole + 1 && number == plan.torn_write_at) {
    int32_t stored = plan.torn_bytes < 0 ? 0 : plan.torn_bytes;
    if (stored > count) stored = count;
    return {WriteAction::kTear, stored};
  }
  return {WriteAction::kDrop, 0};
}

SyncAction CountSync() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (CountAndCheckLocked(state, kFaultSync)) return SyncAction::kFail;
  return state.armed && state.power_lost ? SyncAction::kSkip : SyncAction::kPerform;
}

}  // namespace fault_internal

void ArmFaults(const FaultPlan& plan) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.plan = plan;
  state.armed = true;
  state.power_lost = false;
  for (int64_t& count : state.counts) count = 0;
}

void DisarmFaults() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.plan = FaultPlan{};
  state.armed = false;
  state.power_lost = false;
}

void ResetFaultCounts() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (int64_t& count : state.counts) count = 0;
}

int64_t FaultCount(FaultKind kind) {
  if (kind < 0 || kind >= kFaultKinds) return 0;
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.counts[kind];
}

}  // namespace platform
