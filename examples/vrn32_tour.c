/* A tour of VRN32 as a C host uses it: create a database, store records, find
 * them in each of the five lookup modes, walk forward and back, delete one,
 * switch the record filter, commit, read the file back read-only, and discard
 * an update cycle so that the file stays as it was.
 *
 *   vrn32_tour [--filter-dialog] [DIR]
 *
 * The database is DIR/vrn32_tour.db and stays there for a look with the vrn
 * tool; without DIR it goes into a new temporary directory, removed at the
 * end. --filter-dialog also shows the filter dialog (it needs a display) and
 * walks the records that pass. Every result is checked: the tour prints what
 * happens and exits with status 1 at the first unexpected result, 0 when all
 * went as described. It includes only the public header and links libVRN32. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vrn32.h"

static char g_temp_dir[4096];
static char g_path[4096];

/* Removes the temporary directory and its database, when the tour made one. */
static void RemoveTempDir(void) {
  if (g_temp_dir[0] == '\0') return;
  remove(g_path);
  rmdir(g_temp_dir);
}

/* A key or data block described by its bytes and length; the library reads
 * exactly `length` bytes and needs no terminating NUL. */
static FieldRef Field(const char* text) {
  FieldRef field;
  field.bytes = text;
  field.length = (int16_t)strlen(text);
  return field;
}

static int SameText(const FieldRef* field, const char* text) {
  const size_t length = strlen(text);
  return field->length == (int16_t)length && memcmp(field->bytes, text, length) == 0;
}

/* A failure is -1 or a null record; interactive hosts show its text with the Error export. */
static void FailCode(const char* what, long code) {
  fflush(stdout);
  fprintf(stderr, "vrn32_tour: %s: unexpected result %ld\n", what, code);
  exit(1);
}

static void FailRecord(const char* what, const RecordView* record, const char* expected) {
  fflush(stdout);
  if (record == NULL) {
    fprintf(stderr, "vrn32_tour: %s: no record (null), expected \"%s\"\n", what,
            expected ? expected : "");
  } else {
    fprintf(stderr, "vrn32_tour: %s: record \"%.*s\", expected %s%s%s\n", what,
            (int)record->key.length, (const char*)record->key.bytes, expected ? "\"" : "",
            expected ? expected : "none", expected ? "\"" : "");
  }
  exit(1);
}

static void ExpectCode(const char* what, long got, long expected) {
  if (got != expected) FailCode(what, got);
}

/* Checks that `record` holds `key` (and `data`, unless null). */
static void ExpectRecord(const char* what, const RecordView* record, const char* key,
                         const char* data) {
  if (record == NULL || !SameText(&record->key, key) ||
      (data != NULL && !SameText(&record->data, data))) {
    FailRecord(what, record, key);
  }
}

/* The whole file, malloc'd; its size in *size. Null when it cannot be read. */
static char* ReadWholeFile(const char* path, long* size) {
  FILE* file = fopen(path, "rb");
  char* bytes = NULL;
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) >= 0 &&
      fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)*size + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

/* After the discard: a cycle this small stays in memory until the close, so
 * not a byte of the file changed. (A larger one writes pages that the
 * committed state does not use; the discard leaves them unused.) */
static void CompareWithCommitted(char* committed, long committed_size) {
  long size = 0;
  char* now = ReadWholeFile(g_path, &size);
  if (now == NULL) {
    perror(g_path);
    exit(1);
  }
  if (size != committed_size || memcmp(now, committed, (size_t)size) != 0) {
    FailCode("the file's bytes changed in the discarded cycle (size now)", size);
  }
  free(now);
  free(committed);
}

/* The five lookup modes of VrnGet, one line each. */
static void Lookup(int32_t db, const char* search, int32_t mode, const char* name,
                   const char* expected) {
  const FieldRef key = Field(search);
  const RecordView* record = VrnGet(db, &key, mode);
  char what[128];
  snprintf(what, sizeof what, "get \"%s\" %s", search, name);
  if (expected == NULL) {
    if (record != NULL) FailRecord(what, record, NULL);
    printf("  %-30s -> not found\n", what);
    return;
  }
  ExpectRecord(what, record, expected, NULL);
  printf("  %-30s -> %.*s\n", what, (int)record->key.length, (const char*)record->key.bytes);
}

/* Walks the whole database forward (from the first record, VrnGet at or
 * after the empty key, then VrnNext) or back (from the last, VrnGet at or
 * before a key above every other, then VrnPrev) and checks that the keys come
 * in the order given. A walk ends with a null record past the last one. */
static void Walk(int32_t db, const char* label, int backward, const char* const* keys, int count) {
  const FieldRef empty = Field("");
  const FieldRef top = Field("\xff");
  const RecordView* record = backward ? VrnGet(db, &top, VRNWEX_GET_EQUAL_OR_PREV)
                                      : VrnGet(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT);
  int n;
  printf("  %-8s", label);
  for (n = 0; n < count; ++n) {
    ExpectRecord(label, record, keys[n], NULL);
    printf(" %.*s", (int)record->key.length, (const char*)record->key.bytes);
    record = backward ? VrnPrev(db, NULL) : VrnNext(db, NULL);
  }
  if (record != NULL) FailRecord(label, record, NULL);
  printf("\n");
}

/* The filter dialog, for a host with a user: the user types an author and a
 * date range and switches the filter on; the walks then skip what fails it.
 * VRN32 records carry no date, so they pass exactly when the dialog's box for
 * records without a date is ticked. */
static void ShowFilterDialog(int32_t db) {
  const FieldRef empty = Field("");
  const RecordView* record;
  const int32_t on = VrnMakeFilter(db, NULL);
  printf("  the filter dialog returned %d (1 on, 0 off, -1 not shown)\n", (int)on);
  printf("  records that pass:");
  for (record = VrnGet(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT); record != NULL;
       record = VrnNext(db, NULL)) {
    printf(" %.*s", (int)record->key.length, (const char*)record->key.bytes);
  }
  printf("\n");
  ExpectCode("VrnSetFilter off", VrnSetFilter(db, 0), 0);
}

int main(int argc, char** argv) {
  static const char* const kStored[] = {"apple", "banana", "cherry", "date", "fig"};
  static const char* const kData[] = {"red", "yellow", "dark red", "brown", "purple"};
  static const char* const kCommitted[] = {"apple", "banana", "date", "fig"};
  static const char* const kCommittedBack[] = {"fig", "date", "banana", "apple"};
  static const char* const kAllBack[] = {"fig", "date", "cherry", "banana", "apple"};
  const char* dir = NULL;
  int filter_dialog = 0;
  char* committed;
  long committed_size = 0;
  int32_t db;
  int i;

  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--filter-dialog") == 0) {
      filter_dialog = 1;
    } else if (dir == NULL && argv[i][0] != '-') {
      dir = argv[i];
    } else {
      fprintf(stderr, "usage: %s [--filter-dialog] [DIR]\n", argv[0]);
      return 2;
    }
  }
  if (dir == NULL) {
    const char* tmp = getenv("TMPDIR");
    const int length =
        snprintf(g_temp_dir, sizeof g_temp_dir, "%s/vrn32_tour.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (length >= (int)sizeof g_temp_dir || mkdtemp(g_temp_dir) == NULL) {
      perror("vrn32_tour: mkdtemp");
      return 1;
    }
    atexit(RemoveTempDir);
    dir = g_temp_dir;
  }
  if (snprintf(g_path, sizeof g_path, "%s/vrn32_tour.db", dir) >= (int)sizeof g_path) {
    fprintf(stderr, "vrn32_tour: directory name too long\n");
    return 2;
  }

  /* Create: the file is made (or emptied) and open for update, numbered 0-15. */
  db = VrnOpen(g_path, VRNWEX_OPEN_CREATE, 0);
  if (db < 0) FailCode("VrnOpen create", db);
  printf("created %s as database %d\n", g_path, (int)db);

  /* Store: 1 for a new record, 0 when the key was there and its data replaced.
   * VRN32 ignores the last two arguments (author and date are WEX32's). */
  for (i = 0; i < 5; ++i) {
    const FieldRef key = Field(kStored[i]);
    const FieldRef data = Field(kData[i]);
    ExpectCode("VrnStore", VrnStore(db, &key, &data, NULL, 0), 1);
  }
  {
    const FieldRef key = Field("banana");
    const FieldRef data = Field("green");
    ExpectCode("VrnStore replacing banana", VrnStore(db, &key, &data, NULL, 0), 0);
  }
  printf("stored apple banana cherry date fig; banana stored again replaced its data\n");
  {
    const FieldRef key = Field("banana");
    ExpectRecord("get banana", VrnGet(db, &key, VRNWEX_GET_EXACT), "banana", "green");
  }

  /* Lookups: keys are ordered byte by byte. */
  printf("lookups:\n");
  Lookup(db, "cherry", VRNWEX_GET_EXACT, "exact", "cherry");
  Lookup(db, "coconut", VRNWEX_GET_EXACT, "exact", NULL);
  Lookup(db, "coconut", VRNWEX_GET_EQUAL_OR_NEXT, "at or after", "date");
  Lookup(db, "cherry", VRNWEX_GET_EQUAL_OR_NEXT, "at or after", "cherry");
  Lookup(db, "cherry", VRNWEX_GET_NEXT, "after", "date");
  Lookup(db, "fig", VRNWEX_GET_NEXT, "after", NULL);
  Lookup(db, "coconut", VRNWEX_GET_EQUAL_OR_PREV, "at or before", "cherry");
  Lookup(db, "cherry", VRNWEX_GET_PREV, "before", "banana");
  Lookup(db, "apple", VRNWEX_GET_PREV, "before", NULL);

  printf("walks:\n");
  Walk(db, "forward", 0, kStored, 5);
  Walk(db, "back", 1, kAllBack, 5);

  /* Delete: 0, or -1 when there is no record with exactly that key. */
  {
    const FieldRef key = Field("cherry");
    ExpectCode("VrnDelete cherry", VrnDelete(db, &key), 0);
    ExpectCode("VrnDelete cherry again", VrnDelete(db, &key), -1);
    const RecordView* record = VrnGet(db, &key, VRNWEX_GET_EXACT);
    if (record != NULL) FailRecord("get deleted cherry", record, NULL);
  }
  printf("deleted cherry; a second delete of it is refused (-1)\n");
  Walk(db, "forward", 0, kCommitted, 4);

  /* The filter: its settings (author, date range, records without a date)
   * are made in the dialog VrnMakeFilter shows; every open starts without
   * settings and with the filter off, and switching on a filter that would
   * pass every record leaves it off. */
  ExpectCode("VrnGetFilter", VrnGetFilter(db), 0);
  ExpectCode("VrnSetFilter on without settings", VrnSetFilter(db, 1), 0);
  ExpectCode("VrnGetFilter", VrnGetFilter(db), 0);
  printf("filter: off after open; without settings VrnSetFilter(db, 1) leaves it off\n");
  if (filter_dialog) ShowFilterDialog(db);

  /* Commit: the update cycle is written and the handle closed. */
  ExpectCode("VrnClose commit", VrnClose(db, VRNWEX_CLOSE_COMMIT), 0);
  printf("closed with commit\n");

  /* Read-only: the committed records are there; changes are refused. */
  db = VrnOpen(g_path, VRNWEX_OPEN_READ, 0);
  if (db < 0) FailCode("VrnOpen read-only", db);
  {
    const FieldRef key = Field("banana");
    const FieldRef data = Field("blue");
    ExpectRecord("get banana read-only", VrnGet(db, &key, VRNWEX_GET_EXACT), "banana", "green");
    ExpectCode("VrnStore read-only", VrnStore(db, &key, &data, NULL, 0), -1);
  }
  printf("reopened read-only (a store is refused):\n");
  Walk(db, "forward", 0, kCommitted, 4);
  Walk(db, "back", 1, kCommittedBack, 4);
  ExpectCode("VrnClose read-only", VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);

  /* Discard: changes of an update cycle that is not committed are dropped. */
  committed = ReadWholeFile(g_path, &committed_size);
  if (committed == NULL) {
    perror(g_path);
    return 1;
  }
  db = VrnOpen(g_path, VRNWEX_OPEN_UPDATE, 0);
  if (db < 0) FailCode("VrnOpen update", db);
  {
    const FieldRef key = Field("grape");
    const FieldRef data = Field("green");
    const FieldRef apple = Field("apple");
    ExpectCode("VrnStore grape", VrnStore(db, &key, &data, NULL, 0), 1);
    ExpectCode("VrnDelete apple", VrnDelete(db, &apple), 0);
  }
  ExpectCode("VrnClose discard", VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);
  printf("reopened for update, stored grape, deleted apple, closed with discard\n");

  db = VrnOpen(g_path, VRNWEX_OPEN_READ, 0);
  if (db < 0) FailCode("VrnOpen read-only after discard", db);
  CompareWithCommitted(committed, committed_size);
  printf("the file is as committed, byte for byte:\n");
  Walk(db, "forward", 0, kCommitted, 4);
  ExpectCode("VrnClose read-only", VrnClose(db, VRNWEX_CLOSE_DISCARD), 0);

  printf("vrn32_tour: every result as expected\n");
  return 0;
}
