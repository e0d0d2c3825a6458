// The record fill of the byte-order library, its entry in the flavour table
// (api/flavour.h): a record is delivered as it is stored, with no attributes
// and no match lengths, and the host's key is not read.
#include "api/flavour.h"
#include "api/record_fill.h"
#include "api/shared_state.h"

namespace vrn {

RecordView* DeliverRecord(int32_t db, PathNode* node, uint8_t* entry, const FieldRef* /*key*/) {
  if (FillCommonFields(db, node, entry) == nullptr) return nullptr;
  ClearFailure();
  return &g_record_view;
}

}  // namespace vrn
