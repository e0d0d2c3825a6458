/* Both public headers compiled together as C99, the way a C host includes
 * them: they must not clash with each other, must need no C++ and must give
 * FieldRef and RecordView the offsets hosts are built against. The offsets are
 * checked at compile time here (typedef-array trick, valid C99), and the layout
 * C sees is reported to the C++ side, which compares it with its own. */
#include "headers_c.h"

#include <stddef.h>
#include <stdint.h>

#include "vrn32.h"
#include "wex32.h"

/* A negative array size stops the compile when the condition is false. */
#define HEADERS_C_ASSERT(name, cond) typedef char headers_c_assert_##name[(cond) ? 1 : -1]

HEADERS_C_ASSERT(field_ref_bytes, offsetof(FieldRef, bytes) == 0);
HEADERS_C_ASSERT(key, offsetof(RecordView, key) == 0);

#if UINTPTR_MAX == 0xFFFFFFFF
HEADERS_C_ASSERT(field_ref_length, offsetof(FieldRef, length) == 4);
HEADERS_C_ASSERT(key_length, offsetof(RecordView, key.length) == 4);
HEADERS_C_ASSERT(data, offsetof(RecordView, data) == 8);
HEADERS_C_ASSERT(data_length, offsetof(RecordView, data.length) == 12);
HEADERS_C_ASSERT(match_state, offsetof(RecordView, match_state) == 16);
HEADERS_C_ASSERT(first_match_length, offsetof(RecordView, first_match_length) == 18);
HEADERS_C_ASSERT(second_match_length, offsetof(RecordView, second_match_length) == 20);
HEADERS_C_ASSERT(record_author, offsetof(RecordView, record_author) == 24);
HEADERS_C_ASSERT(record_date, offsetof(RecordView, record_date) == 28);
HEADERS_C_ASSERT(reserved, offsetof(RecordView, reserved) == 32);
HEADERS_C_ASSERT(record_view_size, sizeof(RecordView) == 36);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFF
HEADERS_C_ASSERT(field_ref_length, offsetof(FieldRef, length) == 8);
HEADERS_C_ASSERT(key_length, offsetof(RecordView, key.length) == 8);
HEADERS_C_ASSERT(data, offsetof(RecordView, data) == 16);
HEADERS_C_ASSERT(data_length, offsetof(RecordView, data.length) == 24);
HEADERS_C_ASSERT(match_state, offsetof(RecordView, match_state) == 32);
HEADERS_C_ASSERT(first_match_length, offsetof(RecordView, first_match_length) == 34);
HEADERS_C_ASSERT(second_match_length, offsetof(RecordView, second_match_length) == 36);
HEADERS_C_ASSERT(record_author, offsetof(RecordView, record_author) == 40);
HEADERS_C_ASSERT(record_date, offsetof(RecordView, record_date) == 48);
HEADERS_C_ASSERT(reserved, offsetof(RecordView, reserved) == 52);
HEADERS_C_ASSERT(record_view_size, sizeof(RecordView) == 56);
#else
#error "pointer width other than 32 or 64 bits"
#endif

void HeadersCDescribeLayout(HeadersCLayout* out) {
  out->field_ref_bytes = offsetof(FieldRef, bytes);
  out->field_ref_length = offsetof(FieldRef, length);
  out->field_ref_size = sizeof(FieldRef);
  out->key = offsetof(RecordView, key);
  out->key_length = offsetof(RecordView, key.length);
  out->data = offsetof(RecordView, data);
  out->data_length = offsetof(RecordView, data.length);
  out->match_state = offsetof(RecordView, match_state);
  out->first_match_length = offsetof(RecordView, first_match_length);
  out->second_match_length = offsetof(RecordView, second_match_length);
  out->record_author = offsetof(RecordView, record_author);
  out->record_date = offsetof(RecordView, record_date);
  out->reserved = offsetof(RecordView, reserved);
  out->record_view_size = sizeof(RecordView);
}
