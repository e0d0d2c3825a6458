/* A C host built against the installed package, as a user of the libraries
 * builds one: it includes the installed headers, links libVRN32 and libWEX32
 * by their link names and finds them at run time by soname.
 *
 * For each library it creates a database in DIR (argv[1]), stores one record,
 * commits, reopens the file read-only and reads the record back by exact key,
 * comparing every byte (and, for WEX32, the author and date). It then names
 * the files the two libraries were loaded from ("loaded PATH"), so the test
 * can tell the installed copies from the build tree's, and the version the
 * installed headers give ("version STRING MAJOR.MINOR.PATCH").
 * Exit status 0 when everything matched, 1 otherwise; messages go to stderr. */
#define _GNU_SOURCE /* dl_iterate_phdr */
#include <link.h>
#include <stdio.h>
#include <string.h>

#include "vrn32.h"
#include "vrnwex_types.h"
#include "wex32.h"

/* A record as the host hands it over: bytes with an explicit length, one NUL
 * inside the data to show that lengths, not terminators, count. */
static const char kVrnKey[] = "alpha";
static const char kVrnData[] = "first record\0after a NUL";
static const char kWexKey[] = "Mueller";
static const char kWexData[] = "second record\0after a NUL";
static const char kWexAuthor[] = "Anna";
static const int32_t kWexDate = 800000000; /* 1995-05-09 */

static FieldRef Ref(const char* bytes, size_t size) {
  FieldRef ref;
  ref.bytes = bytes;
  ref.length = (int16_t)size;
  return ref;
}

/* 1 when `got` holds exactly the bytes of `want`. */
static int SameBytes(const FieldRef* got, const FieldRef* want) {
  return got->length == want->length && got->bytes != NULL &&
         memcmp(got->bytes, want->bytes, (size_t)want->length) == 0;
}

static int Fail(const char* library, const char* what) {
  fprintf(stderr, "%s: %s\n", library, what);
  return 1;
}

static int CheckVrn(const char* dir) {
  char path[4096];
  const FieldRef key = Ref(kVrnKey, sizeof kVrnKey - 1);
  const FieldRef data = Ref(kVrnData, sizeof kVrnData - 1);
  const RecordView* record;
  int32_t db;
  int failed = 0;

  snprintf(path, sizeof path, "%s/vrn.db", dir);
  db = VrnOpen(path, VRNWEX_OPEN_CREATE, 0);
  if (db < 0) return Fail("VRN32", "VrnOpen for create failed");
  if (VrnStore(db, &key, &data, NULL, 0) != 1) failed = Fail("VRN32", "VrnStore failed");
  if (VrnClose(db, VRNWEX_CLOSE_COMMIT) != 0) return Fail("VRN32", "VrnClose with commit failed");
  if (failed) return 1;

  db = VrnOpen(path, VRNWEX_OPEN_READ, 0);
  if (db < 0) return Fail("VRN32", "VrnOpen read-only failed");
  record = VrnGet(db, &key, VRNWEX_GET_EXACT);
  if (record == NULL) {
    failed = Fail("VRN32", "VrnGet found no record");
  } else if (!SameBytes(&record->key, &key) || !SameBytes(&record->data, &data)) {
    failed = Fail("VRN32", "VrnGet delivered other bytes than were stored");
  }
  if (VrnClose(db, VRNWEX_CLOSE_DISCARD) != 0) failed = Fail("VRN32", "VrnClose failed");
  return failed;
}

static int CheckWex(const char* dir) {
  char path[4096];
  const FieldRef key = Ref(kWexKey, sizeof kWexKey - 1);
  const FieldRef data = Ref(kWexData, sizeof kWexData - 1);
  const RecordView* record;
  int32_t db;
  int failed = 0;

  snprintf(path, sizeof path, "%s/wex.db", dir);
  db = WexOpen(path, VRNWEX_OPEN_CREATE, 0, 0);
  if (db < 0) return Fail("WEX32", "WexOpen for create failed");
  if (WexStore(db, &key, &data, kWexAuthor, kWexDate) != 1) {
    failed = Fail("WEX32", "WexStore failed");
  }
  if (WexClose(db, VRNWEX_CLOSE_COMMIT) != 0) return Fail("WEX32", "WexClose with commit failed");
  if (failed) return 1;

  db = WexOpen(path, VRNWEX_OPEN_READ, 0, 0);
  if (db < 0) return Fail("WEX32", "WexOpen read-only failed");
  record = WexGet(db, &key, VRNWEX_GET_EXACT);
  if (record == NULL) {
    failed = Fail("WEX32", "WexGet found no record");
  } else if (!SameBytes(&record->key, &key) || !SameBytes(&record->data, &data)) {
    failed = Fail("WEX32", "WexGet delivered other bytes than were stored");
  } else if (record->record_author == NULL || strcmp(record->record_author, kWexAuthor) != 0 ||
             record->record_date != kWexDate) {
    failed = Fail("WEX32", "WexGet delivered another author or date than was stored");
  }
  if (WexClose(db, VRNWEX_CLOSE_DISCARD) != 0) failed = Fail("WEX32", "WexClose failed");
  return failed;
}

/* Prints the path of every loaded object whose name holds VRN32 or WEX32. */
static int PrintLibrary(struct dl_phdr_info* info, size_t size, void* unused) {
  (void)size;
  (void)unused;
  if (info->dlpi_name != NULL &&
      (strstr(info->dlpi_name, "VRN32") != NULL || strstr(info->dlpi_name, "WEX32") != NULL)) {
    printf("loaded %s\n", info->dlpi_name);
  }
  return 0;
}

int main(int argc, char** argv) {
  int failed;
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  failed = CheckVrn(argv[1]);
  failed |= CheckWex(argv[1]);
  dl_iterate_phdr(PrintLibrary, NULL);
  printf("version %s %d.%d.%d\n", VRNWEX_VERSION_STRING, VRNWEX_VERSION_MAJOR, VRNWEX_VERSION_MINOR,
         VRNWEX_VERSION_PATCH);
  if (failed) return 1;
  printf("VRN32 and WEX32 records read back\n");
  return 0;
}
