/* Types shared by the public headers of VRN32 and WEX32.
 *
 * A host describes a key or a data block with a FieldRef and receives records
 * through the one RecordView that the library owns. Both structures keep the
 * field order the libraries were designed with; with 32-bit pointers their byte
 * offsets are the ones hosts of these libraries are built against (FieldRef: 0
 * and 4; RecordView: 0, 4, 8, 12, 16, 18, 20, 24, 28, 32), and with wider
 * pointers the same order under natural alignment applies. */
#ifndef VRNWEX_TYPES_H_
#define VRNWEX_TYPES_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every exported function. */
#if defined(_WIN32) && !defined(VRNWEX_CALL)
#define VRNWEX_CALL __stdcall
#elif !defined(VRNWEX_CALL)
#define VRNWEX_CALL
#endif

/* A window handle of the host: opaque and pointer-sized. */
typedef struct VrnWexWindow_* VrnWindow;

/* The caller's description of a key or a data block: the library reads exactly
 * `length` bytes from `bytes` and expects no terminating NUL. */
typedef struct FieldRef {
  const void* bytes;
  int16_t length;
} FieldRef;

/* The record the last successful retrieval delivered. Key and data point into
 * the library's page buffers and stay valid until the next call. */
typedef struct RecordView {
  FieldRef key;
  FieldRef data;
  int16_t match_state;         /* result of the last key comparison or step */
  int16_t first_match_length;  /* WEX32: key bytes of the record that matched */
  int16_t second_match_length; /* WEX32: bytes of the search key that matched */
  const char* record_author;   /* WEX32: author of an attributed record, or null */
  int32_t record_date;         /* WEX32: seconds since 1970 UTC, 0 for none */
  int32_t reserved;            /* always 0 */
} RecordView;

/* Open modes. Any value other than create and read-only opens for update and is
 * passed to the platform's file opening unchanged. */
#define VRNWEX_OPEN_CREATE 0x1020 /* create (or empty) a database file */
#define VRNWEX_OPEN_READ 0x0040   /* read only, others may read and write */
#define VRNWEX_OPEN_UPDATE 0x0022 /* read and write, others may read */

/* Close modes. Any other value discards. */
#define VRNWEX_CLOSE_COMMIT 0x0022  /* commit the update cycle */
#define VRNWEX_CLOSE_DISCARD 0x0042 /* discard; delete a file created by this open */
#define VRNWEX_CLOSE_DELETE 0x1020  /* discard and delete the file */

/* Positioning modes of Get. */
#define VRNWEX_GET_EXACT 0          /* the record with an equal key */
#define VRNWEX_GET_EQUAL_OR_NEXT 1  /* equal key, else the next greater */
#define VRNWEX_GET_NEXT 2           /* the first record with a greater key */
#define VRNWEX_GET_EQUAL_OR_PREV -1 /* equal key, else the last smaller */
#define VRNWEX_GET_PREV -2          /* the last record with a smaller key */

#ifdef __cplusplus
}
#endif

#endif /* VRNWEX_TYPES_H_ */
