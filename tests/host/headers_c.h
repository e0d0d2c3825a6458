/* The C side of the header check: headers_c.c sees the public headers as a C
 * compiler does and reports the layout it got, so the C++ test can compare it
 * with the layout the C++ libraries were built with. */
#ifndef TESTS_HOST_HEADERS_C_H_
#define TESTS_HOST_HEADERS_C_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte offsets and sizes of FieldRef and RecordView as C lays them out. */
typedef struct HeadersCLayout {
  size_t field_ref_bytes;
  size_t field_ref_length;
  size_t field_ref_size;
  size_t key;
  size_t key_length;
  size_t data;
  size_t data_length;
  size_t match_state;
  size_t first_match_length;
  size_t second_match_length;
  size_t record_author;
  size_t record_date;
  size_t reserved;
  size_t record_view_size;
} HeadersCLayout;

void HeadersCDescribeLayout(HeadersCLayout* out);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_HOST_HEADERS_C_H_ */
