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
//
// Cost: production code never arms a plan, so a call with none armed is one
// acquire load of `armed` and one relaxed increment of its counter; only an
// armed plan's calls take the lock, under which `armed` is read again and the
// call is numbered and decided. The acquire load pairs with the release store
// in ArmFaults and DisarmFaults. Arming is not ordered against calls in flight
// on other threads: such a call may be counted after the reset and never
// fails. Tests arm and call on one thread, where the numbering is exact.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/fault_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

struct FaultState {
  std::atomic<bool> armed{false};
  FaultPlan plan;
  std::atomic<int64_t> counts[kFaultKinds] = {};
  bool power_lost = false;  // a write has been dropped or torn since arming
};

// Constant-initialized, so the hot path reads it without a guard of its own.
constinit FaultState g_state;

FaultState& State() { return g_state; }

// Guards the plan and power_lost; taken only while a plan is armed. Not part
// of the constant-initialized state: some platforms' mutex has no constant
// constructor.
std::mutex& FaultMutex() {
  static std::mutex mutex;
  return mutex;
}

// Whether the plan fails call `number` of `kind`. Caller holds the lock and
// has seen the plan armed.
bool FailsLocked(const FaultState& state, FaultKind kind, int64_t number) {
  const int64_t fail_at = state.plan.fail_at[kind];
  if (fail_at <= 0) return false;
  return state.plan.persistent[kind] ? number >= fail_at : number == fail_at;
}

int64_t Count(FaultState& state, FaultKind kind) {
  return state.counts[kind].fetch_add(1, std::memory_order_relaxed) + 1;
}

// The armed paths, out of line so that the unarmed ones stay a few
// instructions without a frame of their own.

[[gnu::noinline]] bool ArmedCall(FaultKind kind) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  const int64_t number = Count(state, kind);
  return state.armed.load(std::memory_order_relaxed) && FailsLocked(state, kind, number);
}

[[gnu::noinline]] fault_internal::WriteDecision ArmedWrite(int32_t count) {
  using fault_internal::WriteAction;
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  const int64_t number = Count(state, kFaultWrite);
  if (!state.armed.load(std::memory_order_relaxed)) return {WriteAction::kPerform, count};
  if (FailsLocked(state, kFaultWrite, number)) return {WriteAction::kFail, 0};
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

[[gnu::noinline]] fault_internal::SyncAction ArmedSync() {
  using fault_internal::SyncAction;
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  const int64_t number = Count(state, kFaultSync);
  if (!state.armed.load(std::memory_order_relaxed)) return SyncAction::kPerform;
  if (FailsLocked(state, kFaultSync, number)) return SyncAction::kFail;
  return state.power_lost ? SyncAction::kSkip : SyncAction::kPerform;
}

}  // namespace

namespace fault_internal {

bool CountCallAndCheck(FaultKind kind) {
  FaultState& state = State();
  if (state.armed.load(std::memory_order_acquire)) return ArmedCall(kind);
  Count(state, kind);
  return false;
}

bool FaultsArmed() { return State().armed.load(std::memory_order_acquire); }

WriteDecision CountWrite(int32_t count) {
  FaultState& state = State();
  if (state.armed.load(std::memory_order_acquire)) return ArmedWrite(count);
  Count(state, kFaultWrite);
  return {WriteAction::kPerform, count};
}

SyncAction CountSync() {
  FaultState& state = State();
  if (state.armed.load(std::memory_order_acquire)) return ArmedSync();
  Count(state, kFaultSync);
  return SyncAction::kPerform;
}

}  // namespace fault_internal

void ArmFaults(const FaultPlan& plan) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  state.plan = plan;
  state.power_lost = false;
  for (std::atomic<int64_t>& count : state.counts) count.store(0, std::memory_order_relaxed);
  state.armed.store(true, std::memory_order_release);
}

void DisarmFaults() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  state.armed.store(false, std::memory_order_release);
  state.plan = FaultPlan{};
  state.power_lost = false;
}

void ResetFaultCounts() {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(FaultMutex());
  for (std::atomic<int64_t>& count : state.counts) count.store(0, std::memory_order_relaxed);
}

int64_t FaultCount(FaultKind kind) {
  if (kind < 0 || kind >= kFaultKinds) return 0;
  return State().counts[kind].load(std::memory_order_relaxed);
}

}  // namespace platform
