// The record test and the two exported operations that switch the filter and
// read its state. Neither operation checks whether the database is open, and
// neither records a failure; a number outside 0 to 15 touches no memory.
#include "filter/record_filter.h"

#include "api/exports.h"
#include "api/shared_state.h"
#include "platform/platform.h"

namespace vrn {

void ResetRecordFilter(int32_t db) {
  RecordFilterFields& slot = FilterFieldsOf(db);
  slot.author[0] = '\0';
  slot.since = 0;
  slot.before = 0;
  slot.accept_without_data = 1;
  slot.filter_on = 0;
}

bool FilterPassesEverything(int32_t db) {
  const RecordFilterFields& slot = FilterFieldsOf(db);
  return slot.author[0] == '\0' && slot.since == 0 && slot.before == 0 &&
         slot.accept_without_data != 0;
}

int32_t PassesFilter(int32_t db) {
  const RecordFilterFields& filter = FilterFieldsOf(db);
  const RecordView& record = DeliveredRecord();
  const int32_t date = record.record_date;
  if (date == 0) return filter.accept_without_data != 0 ? 1 : 0;
  // The author test is case-sensitive; a dated record without an author text
  // is compared as an empty author.
  if (filter.author[0] != '\0') {
    const char* author = record.record_author ? record.record_author : "";
    if (platform::CompareText(filter.author, author) != 0) return 0;
  }
  if (filter.since != 0 && date < filter.since) return 0;
  if (filter.before != 0 && date > filter.before) return 0;
  return 1;
}

}  // namespace vrn

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(SetFilter)(int32_t db, int32_t on) {
  if (db < 0 || db >= vrn::kDatabaseCount) return -1;
  if (vrn::FilterPassesEverything(db)) on = 0;
  vrn::FilterFieldsOf(db).filter_on = static_cast<int16_t>(on);
  return on;
}

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(GetFilter)(int32_t db) {
  if (db < 0 || db >= vrn::kDatabaseCount) return -1;
  return vrn::FilterFieldsOf(db).filter_on;
}
