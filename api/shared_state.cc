// Storage of the frame's process-wide state and its load-time initialisation.
#include "api/shared_state.h"

#include <cstring>

static_assert(sizeof(int32_t) == 4 && sizeof(int16_t) == 2);

// The layout hosts see: with 32-bit pointers the classic offsets, with wider
// pointers the same order under natural alignment.
#define VRN_OFFSET(type, field) __builtin_offsetof(type, field)
static_assert(VRN_OFFSET(FieldRef, bytes) == 0);
static_assert(VRN_OFFSET(FieldRef, length) == sizeof(void*));
// The length is followed by padding up to pointer size: with 8-byte pointers 8 + 2 is rounded up
// to 16, so the data field of a RecordView starts at 16.
static_assert(sizeof(FieldRef) == 2 * sizeof(void*));
static_assert(VRN_OFFSET(RecordView, key) == 0);
static_assert(VRN_OFFSET(RecordView, data) == sizeof(FieldRef));
static_assert(VRN_OFFSET(RecordView, match_state) == 2 * sizeof(FieldRef));
static_assert(VRN_OFFSET(RecordView, first_match_length) == 2 * sizeof(FieldRef) + 2);
static_assert(VRN_OFFSET(RecordView, second_match_length) == 2 * sizeof(FieldRef) + 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(VRN_OFFSET(RecordView, key.length) == 4);
static_assert(VRN_OFFSET(RecordView, data.bytes) == 8);
static_assert(VRN_OFFSET(RecordView, data.length) == 12);
static_assert(VRN_OFFSET(RecordView, match_state) == 16);
static_assert(VRN_OFFSET(RecordView, first_match_length) == 18);
static_assert(VRN_OFFSET(RecordView, second_match_length) == 20);
// The three 16-bit match fields end at 22; two bytes of padding bring the next field to a multiple
// of 4.
static_assert(VRN_OFFSET(RecordView, record_author) == 24);
static_assert(VRN_OFFSET(RecordView, record_date) == 28);
static_assert(VRN_OFFSET(RecordView, reserved) == 32);
static_assert(sizeof(RecordView) == 36);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(VRN_OFFSET(RecordView, key.length) == 8);
static_assert(VRN_OFFSET(RecordView, data.bytes) == 16);
static_assert(VRN_OFFSET(RecordView, data.length) == 24);
static_assert(VRN_OFFSET(RecordView, match_state) == 32);
static_assert(VRN_OFFSET(RecordView, first_match_length) == 34);
static_assert(VRN_OFFSET(RecordView, second_match_length) == 36);
// Here the match fields end at 38 and the padding runs to 40, the next multiple of 8.
static_assert(VRN_OFFSET(RecordView, record_author) == 40);
static_assert(VRN_OFFSET(RecordView, record_date) == 48);
static_assert(VRN_OFFSET(RecordView, reserved) == 52);
static_assert(sizeof(RecordView) == 56);
#endif
#undef VRN_OFFSET

namespace vrn {

DatabaseSlot g_databases[kDatabaseCount];
RecordView g_record_view;
// The active database starts at -1 because 0 is a valid slot number.
SharedState g_shared = {0, -1, nullptr, nullptr, {}};

namespace {
int32_t g_attach_count = 0;
}  // namespace

void OnProcessAttach(platform::ModuleHandle module) {
  // The old count is tested, so only an attach that finds it at 0 goes on; a repeated one must not
  // free slots in use.
  if (g_attach_count++ > 0) return;
  for (DatabaseSlot& slot : g_databases) slot.root_node = nullptr;
  g_shared.module = module;
}

void OnProcessDetach() {
  // The count stays at 0 or above: from -1, two attaches in a row would both initialise, and the
  // second would drop open databases.
  if (g_attach_count > 0) --g_attach_count;
  // The mappings kept of closed files go with the library.
  if (g_attach_count == 0) platform::ForgetKeptMappings();
}

// Open databases are forgotten, not closed. The attach count is kept, so a later attach may not
// set the module again; it is therefore carried across the clearing.
void ResetSharedStateForTesting() {
  std::memset(g_databases, 0, sizeof(g_databases));
  std::memset(&g_record_view, 0, sizeof(g_record_view));
  platform::ModuleHandle module = g_shared.module;
  std::memset(&g_shared, 0, sizeof(g_shared));
  g_shared.active_database = -1;
  g_shared.module = module;
}

}  // namespace vrn
