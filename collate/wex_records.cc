// The record operations of the collating library: get, next, previous, store
// and delete on the shared frame, with every host key expanded before it is
// compared, records that carry an author and a date, and match lengths.
//
// Attributed record: the data of such a record begin with a header (offsets
// from the first data byte):
//
//   OFFSET   SIZE   FIELD
//   0        4      date, signed 32-bit little-endian seconds since 1970 UTC, never 0
//   4        n      author, n bytes of text without NUL
//   4+n      1      NUL
//   5+n      rest   the host's data
//
// There is no marker: delivered data are taken as attributed when they are at
// least 6 bytes long, a NUL lies at an offset from 4 to min(29, length - 1)
// (the first from offset 4 on), and a byte other than NUL follows it.
//
// Host keys are expanded into a copy of the host's FieldRef, so the host's
// description is never written; the delivered key drops the trailing NUL bytes
// that the expansion appended.
//
// Refusals of unusable arguments record no message.
#include <cstring>

#include "api/database.h"
#include "api/exports.h"
#include "api/flavour.h"
#include "api/record_fill.h"
#include "api/record_frame.h"
#include "api/shared_state.h"
#include "collate/collation.h"
#include "pagestore/shadow.h"
#include "platform/platform.h"

namespace vrn {

namespace {

constexpr int32_t kMaxHostKey = 1000;
constexpr int32_t kMaxDeleteKey = 3062;
constexpr int32_t kLastAuthorNul = 29;

bool HasBytes(const FieldRef* field) { return field != nullptr && field->bytes != nullptr; }

}  // namespace

// A search key the retrieval operations can expand and measure: bytes behind
// it (none needed for length 0 in the walks) and a length that is not negative.
inline bool UsableKey(const FieldRef* key) {
  return key != nullptr && key->length >= 0 && (key->bytes != nullptr || key->length == 0);
}

namespace {

// Applies the recognition rule to the delivered data and, for an attributed
// record, delivers its author and date and the host's data after the header.
void DecodeAttributes() {
  g_record_view.record_author = nullptr;
  const auto* data = static_cast<const uint8_t*>(g_record_view.data.bytes);
  const int32_t length = g_record_view.data.length;
  if (length < 6) return;
  const int32_t last = length - 1 < kLastAuthorNul ? length - 1 : kLastAuthorNul;
  int32_t nul = -1;
  for (int32_t p = 4; p <= last; ++p) {
    if (data[p] == 0) {
      nul = p;
      break;
    }
  }
  if (nul < 0 || nul + 1 >= length || data[nul + 1] == 0) return;
  g_record_view.record_author = reinterpret_cast<const char*>(data + 4);
  g_record_view.record_date = static_cast<int32_t>(LoadLe32(data));
  g_record_view.data.bytes = data + nul + 1;
  g_record_view.data.length = static_cast<int16_t>(length - nul - 1);
}

}  // namespace

// The collating library's entries in the flavour table: its record fill, and
// nothing to do before an open (it has no export).
void BeforeEveryOpen() {}

RecordView* DeliverRecord(int32_t db, PathNode* node, uint8_t* entry, const FieldRef* host_key) {
  FieldRef expanded{};
  if (host_key != nullptr) {
    expanded = *host_key;
    ExpandKey(&expanded);
  } else {
    ExpandKey(nullptr);
  }
  if (FillCommonFields(db, node, entry) == nullptr) return nullptr;
  DecodeAttributes();
  RecordView& view = g_record_view;
  MatchLengths lengths{};
  if (host_key != nullptr) {
    MeasureMatch(&expanded, static_cast<const uint8_t*>(view.key.bytes), view.key.length, &lengths);
  }
  ClearFailure();
  // Capped while still wide: a host key of 32,767 bytes ending in bytes 31
  // measures 32,768, which would wrap if narrowed first.
  if (host_key != nullptr) {
    const int32_t second = lengths.second > host_key->length ? host_key->length : lengths.second;
    view.second_match_length = static_cast<int16_t>(second);
  }
  const auto* key = static_cast<const uint8_t*>(view.key.bytes);
  while (view.key.length > 0 && key[view.key.length - 1] == 0) --view.key.length;
  if (view.first_match_length > view.key.length) view.first_match_length = view.key.length;
  return &view;
}

}  // namespace vrn

#if defined(VRN_FLAVOR_WEX)

VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Get)(int32_t db, const FieldRef* key,
                                                        int32_t mode) {
  using namespace vrn;
  if (!IsOpenDatabase(db) || !HasBytes(key) || key->length < 0) return nullptr;
  FieldRef expanded = *key;
  ExpandKey(&expanded);
  return GetRecord(db, &expanded, key, mode);
}

// A key without bytes behind a non-zero length, or with a negative length, is
// refused here too, as Get refuses it: it would be read to measure the match,
// and a negative length would be delivered as a negative match length.
VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Next)(int32_t db, const FieldRef* key) {
  if (key != nullptr && !vrn::UsableKey(key)) return nullptr;
  return vrn::NextRecord(db, key);
}

VRN_EXPORT RecordView* VRNWEX_CALL VRN_EXPORT_NAME(Prev)(int32_t db, const FieldRef* key) {
  if (key != nullptr && !vrn::UsableKey(key)) return nullptr;
  return vrn::PrevRecord(db, key);
}

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Store)(int32_t db, const FieldRef* key,
                                                      const FieldRef* data, const char* author,
                                                      int32_t date) {
  using namespace vrn;
  if (!IsOpenDatabase(db)) return -1;
  if (g_databases[db].open_mode == kOpenModeReadOnly) return -1;
  if (!HasBytes(key) || !HasBytes(data)) return -1;
  if (key->length < 0 || data->length < 0 || key->length > kMaxHostKey ||
      data->length > kMaxDataLength) {
    return -1;
  }
  FieldRef expanded = *key;
  ExpandKey(&expanded);
  if (date == 0) return StoreRecord(db, &expanded, data);

  // The attributed data: date, author and its NUL, then the host's data. A
  // missing author is stored as an empty one.
  if (author == nullptr) author = "";
  const size_t author_length = std::strlen(author);
  const size_t stored = 5 + author_length + static_cast<size_t>(data->length);
  if (stored > static_cast<size_t>(kMaxDataLength)) {
    // Too long to store; the frame refuses it with its length message.
    if (!MakeActiveDatabase(db)) return -1;
    RecordFailure(kInvalidLengthOrMode);
    return -1;
  }
  // A movable block of global memory, locked while the store uses it.
  const platform::MovableBlock handle = platform::AllocMovable(stored);
  auto* block = static_cast<uint8_t*>(platform::LockMovable(handle));
  if (block == nullptr) {
    platform::FreeMovable(handle);
    RecordFailure(kMemoryAllocationError);
    return -1;
  }
  StoreLe32(block, static_cast<uint32_t>(date));
  std::memcpy(block + 4, author, author_length);
  block[4 + author_length] = 0;
  if (data->length > 0) std::memcpy(block + 5 + author_length, data->bytes, data->length);
  const FieldRef attributed{block, static_cast<int16_t>(stored)};
  const int32_t result = StoreRecord(db, &expanded, &attributed);
  platform::UnlockMovable(handle);
  platform::FreeMovable(handle);
  return result;
}

VRN_EXPORT int32_t VRNWEX_CALL VRN_EXPORT_NAME(Delete)(int32_t db, const FieldRef* key) {
  using namespace vrn;
  if (!IsOpenDatabase(db) || g_databases[db].open_mode == kOpenModeReadOnly) return -1;
  if (!HasBytes(key) || key->length < 0 || key->length > kMaxDeleteKey) return -1;
  FieldRef expanded = *key;
  ExpandKey(&expanded);
  return DeleteRecord(db, &expanded);
}

#endif
