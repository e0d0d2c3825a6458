/* A tour of WEX32 as a C host uses it: create a database, store records with
 * an author and a date, find them in each of the five lookup modes under the
 * German dictionary order, walk forward and back, delete one, switch the
 * record filter, commit, read the file back read-only, and discard an update
 * cycle so that the file stays as it was.
 *
 *   wex32_tour [--filter-dialog] [DIR]
 *
 * The database is DIR/wex32_tour.db and stays there for a look with the vrn
 * tool (--collate); without DIR it goes into a new temporary directory,
 * removed at the end. --filter-dialog also shows the filter dialog (it needs
 * a display) and walks the records that pass. Every result is checked: the
 * tour prints what happens and exits with status 1 at the first unexpected
 * result, 0 when all went as described. It includes only the public header
 * and links libWEX32. Key and author texts are Windows-1252 bytes; the tour
 * prints them as UTF-8. */
#define _POSIX_C_SOURCE 200809L /* mkdtemp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "wex32.h"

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

/* Prints Windows-1252 bytes as UTF-8 (the letters 0xA0-0xFF are Latin-1's;
 * the rest of the upper half is shown as '?'). */
static void PrintText(const char* bytes, int length) {
  int i;
  for (i = 0; i < length; ++i) {
    const unsigned char c = (unsigned char)bytes[i];
    if (c < 0x80) {
      putchar(c);
    } else if (c >= 0xA0) {
      putchar(0xC0 | (c >> 6));
      putchar(0x80 | (c & 0x3F));
    } else {
      putchar('?');
    }
  }
}

static void PrintKey(const RecordView* record) {
  PrintText((const char*)record->key.bytes, record->key.length);
}

/* A failure is -1 or a null record; interactive hosts show its text with the Error export. */
static void FailCode(const char* what, long code) {
  fflush(stdout);
  fprintf(stderr, "wex32_tour: %s: unexpected result %ld\n", what, code);
  exit(1);
}

static void FailRecord(const char* what, const RecordView* record, const char* expected) {
  fflush(stdout);
  if (record == NULL) {
    fprintf(stderr, "wex32_tour: %s: no record (null), expected \"%s\"\n", what,
            expected ? expected : "");
  } else {
    fprintf(stderr, "wex32_tour: %s: record \"%.*s\", expected %s%s%s\n", what,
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

/* The records of the tour. A record stored with a date (not 0) carries its
 * author and date; RecordView delivers them beside the host's data. */
typedef struct Entry {
  const char* key;
  const char* data;
  const char* author; /* null: a record without author and date */
  int32_t date;       /* seconds since 1970 UTC */
} Entry;

static const Entry kEntries[] = {
    {"Abend", "evening", "Anna", 1579046400},         /* 2020-01-15 */
    {"\xC4hre", "ear of grain", "Bernd", 1622505600}, /* Ähre, 2021-06-01 */
    {"Apfel", "apple", "Anna", 1646870400},           /* 2022-03-10 */
    {"M\xFCller", "miller", NULL, 0},                 /* Müller */
    {"Zebra", "zebra", "Bernd", 1696032000},          /* 2023-09-30 */
};
enum { kEntryCount = sizeof kEntries / sizeof kEntries[0] };

/* Checks the author and date a record delivered against its entry. */
static void ExpectAttributes(const char* what, const RecordView* record, const Entry* entry) {
  const int same_author =
      entry->author == NULL
          ? record->record_author == NULL
          : record->record_author != NULL && strcmp(record->record_author, entry->author) == 0;
  if (!same_author || record->record_date != entry->date) {
    fflush(stdout);
    fprintf(stderr, "wex32_tour: %s: author \"%s\" date %ld, expected \"%s\" date %ld\n", what,
            record->record_author ? record->record_author : "(none)", (long)record->record_date,
            entry->author ? entry->author : "(none)", (long)entry->date);
    exit(1);
  }
}

static void PrintRecord(const RecordView* record) {
  printf("  ");
  PrintKey(record);
  printf(": \"%.*s\"", (int)record->data.length, (const char*)record->data.bytes);
  if (record->record_date != 0) {
    const time_t date = (time_t)record->record_date;
    char day[32];
    strftime(day, sizeof day, "%Y-%m-%d", gmtime(&date));
    printf(" by ");
    PrintText(record->record_author, (int)strlen(record->record_author));
    printf(" on %s", day);
  } else {
    printf(" (no author, no date)");
  }
  printf("\n");
}

/* The five lookup modes of WexGet, one line each. */
static void Lookup(int32_t db, const char* search, int32_t mode, const char* name,
                   const char* expected) {
  const FieldRef key = Field(search);
  const RecordView* record = WexGet(db, &key, mode);
  char what[128];
  snprintf(what, sizeof what, "get \"%s\" %s", search, name);
  if (expected == NULL) {
    if (record != NULL) FailRecord(what, record, NULL);
    printf("  %-30s -> not found\n", what);
    return;
  }
  ExpectRecord(what, record, expected, NULL);
  printf("  %-30s -> ", what);
  PrintKey(record);
  printf("\n");
}

/* Walks the whole database forward (from the first record, WexGet at or
 * after the empty key, then WexNext) or back (from the last, WexGet at or
 * before a key above every other here, then WexPrev) and checks that the
 * entries `order` names come in that order, with their data, authors and
 * dates. A walk ends with a null record past the last one. */
static void Walk(int32_t db, const char* label, int backward, const int* order, int count) {
  const FieldRef empty = Field("");
  const FieldRef top = Field("zzzz");
  const RecordView* record = backward ? WexGet(db, &top, VRNWEX_GET_EQUAL_OR_PREV)
                                      : WexGet(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT);
  int n;
  printf("  %-8s", label);
  for (n = 0; n < count; ++n) {
    const Entry* entry = &kEntries[order[n]];
    ExpectRecord(label, record, entry->key, entry->data);
    ExpectAttributes(label, record, entry);
    printf(" ");
    PrintKey(record);
    record = backward ? WexPrev(db, NULL) : WexNext(db, NULL);
  }
  if (record != NULL) FailRecord(label, record, NULL);
  printf("\n");
}

/* The filter dialog, for a host with a user: the user types an author and a
 * date range, ticks whether records without a date pass, and switches the
 * filter on; the walks then skip every record that fails it. */
static void ShowFilterDialog(int32_t db) {
  const FieldRef empty = Field("");
  const RecordView* record;
  const int32_t on = WexMakeFilter(db, NULL);
  printf("  the filter dialog returned %d (1 on, 0 off, -1 not shown)\n", (int)on);
  printf("  records that pass:\n");
  for (record = WexGet(db, &empty, VRNWEX_GET_EQUAL_OR_NEXT); record != NULL;
       record = WexNext(db, NULL)) {
    PrintRecord(record);
  }
  ExpectCode("WexSetFilter off", WexSetFilter(db, 0), 0);
}

int main(int argc, char** argv) {
  static const int kAll[] = {0, 1, 2, 3, 4};
  static const int kAllBack[] = {4, 3, 2, 1, 0};
  static const int kCommitted[] = {0, 1, 3, 4}; /* Apfel deleted */
  static const int kCommittedBack[] = {4, 3, 1, 0};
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
        snprintf(g_temp_dir, sizeof g_temp_dir, "%s/wex32_tour.XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (length >= (int)sizeof g_temp_dir || mkdtemp(g_temp_dir) == NULL) {
      perror("wex32_tour: mkdtemp");
      return 1;
    }
    atexit(RemoveTempDir);
    dir = g_temp_dir;
  }
  if (snprintf(g_path, sizeof g_path, "%s/wex32_tour.db", dir) >= (int)sizeof g_path) {
    fprintf(stderr, "wex32_tour: directory name too long\n");
    return 2;
  }

  /* Create: the file is made (or emptied) and open for update, numbered 0-15. */
  db = WexOpen(g_path, VRNWEX_OPEN_CREATE, 0, 0);
  if (db < 0) FailCode("WexOpen create", db);
  printf("created %s as database %d\n", g_path, (int)db);

  /* Store: 1 for a new record, 0 when the key was there and its data
   * replaced. A date other than 0 stores the author and the date with the
   * record; date 0 stores the data alone. */
  for (i = 0; i < kEntryCount; ++i) {
    const FieldRef key = Field(kEntries[i].key);
    const FieldRef data = Field(kEntries[i].data);
    ExpectCode("WexStore", WexStore(db, &key, &data, kEntries[i].author, kEntries[i].date), 1);
  }
  printf("stored, with author and date where given:\n");
  for (i = 0; i < kEntryCount; ++i) {
    const FieldRef key = Field(kEntries[i].key);
    const RecordView* record = WexGet(db, &key, VRNWEX_GET_EXACT);
    ExpectRecord("get stored record", record, kEntries[i].key, kEntries[i].data);
    ExpectAttributes("get stored record", record, &kEntries[i]);
    PrintRecord(record);
  }
  {
    /* A store of a key that is there replaces its record: 0. */
    const FieldRef key = Field("Zebra");
    const FieldRef data = Field("striped");
    const FieldRef first_data = Field("zebra");
    ExpectCode("WexStore Zebra again", WexStore(db, &key, &data, "Bernd", 1696032000), 0);
    ExpectRecord("get Zebra", WexGet(db, &key, VRNWEX_GET_EXACT), "Zebra", "striped");
    /* Back to the first data, which the walks below expect. */
    ExpectCode("WexStore Zebra", WexStore(db, &key, &first_data, "Bernd", 1696032000), 0);
  }
  printf("stored Zebra again: its record replaced (0), not added\n");

  /* Lookups: keys are in dictionary order, accented letters beside their
   * base letters and case folded. */
  printf("lookups:\n");
  Lookup(db, "apfel", VRNWEX_GET_EXACT, "exact", "Apfel");
  Lookup(db, "Birne", VRNWEX_GET_EXACT, "exact", NULL);
  Lookup(db, "Birne", VRNWEX_GET_EQUAL_OR_NEXT, "at or after", "M\xFCller");
  Lookup(db, "Apfel", VRNWEX_GET_EQUAL_OR_NEXT, "at or after", "Apfel");
  Lookup(db, "Abend", VRNWEX_GET_NEXT, "after", "\xC4hre");
  Lookup(db, "Zebra", VRNWEX_GET_NEXT, "after", NULL);
  Lookup(db, "Birne", VRNWEX_GET_EQUAL_OR_PREV, "at or before", "Apfel");
  Lookup(db, "Apfel", VRNWEX_GET_PREV, "before", "\xC4hre");
  Lookup(db, "Abend", VRNWEX_GET_PREV, "before", NULL);

  printf("walks (\xC3\x84hre between Abend and Apfel, not after Zebra as in byte order):\n");
  Walk(db, "forward", 0, kAll, kEntryCount);
  Walk(db, "back", 1, kAllBack, kEntryCount);

  /* Delete: 0, or -1 when there is no record with that key. */
  {
    const FieldRef key = Field("Apfel");
    const RecordView* record;
    ExpectCode("WexDelete Apfel", WexDelete(db, &key), 0);
    ExpectCode("WexDelete Apfel again", WexDelete(db, &key), -1);
    record = WexGet(db, &key, VRNWEX_GET_EXACT);
    if (record != NULL) FailRecord("get deleted Apfel", record, NULL);
  }
  printf("deleted Apfel; a second delete of it is refused (-1)\n");
  Walk(db, "forward", 0, kCommitted, kEntryCount - 1);

  /* The filter: its settings (author, date range, records without a date)
   * are made in the dialog WexMakeFilter shows; every open starts without
   * settings and with the filter off, and switching on a filter that would
   * pass every record leaves it off. */
  ExpectCode("WexGetFilter", WexGetFilter(db), 0);
  ExpectCode("WexSetFilter on without settings", WexSetFilter(db, 1), 0);
  ExpectCode("WexGetFilter", WexGetFilter(db), 0);
  printf("filter: off after open; without settings WexSetFilter(db, 1) leaves it off\n");
  if (filter_dialog) ShowFilterDialog(db);

  /* Commit: the update cycle is written and the handle closed. */
  ExpectCode("WexClose commit", WexClose(db, VRNWEX_CLOSE_COMMIT), 0);
  printf("closed with commit\n");

  /* Read-only: the committed records are there, with their authors and
   * dates; changes are refused. */
  db = WexOpen(g_path, VRNWEX_OPEN_READ, 0, 0);
  if (db < 0) FailCode("WexOpen read-only", db);
  {
    const FieldRef key = Field("Abend");
    const FieldRef data = Field("night");
    ExpectCode("WexStore read-only", WexStore(db, &key, &data, "Anna", 1579046400), -1);
  }
  printf("reopened read-only (a store is refused):\n");
  Walk(db, "forward", 0, kCommitted, kEntryCount - 1);
  Walk(db, "back", 1, kCommittedBack, kEntryCount - 1);
  ExpectCode("WexClose read-only", WexClose(db, VRNWEX_CLOSE_DISCARD), 0);

  /* Discard: changes of an update cycle that is not committed are dropped. */
  committed = ReadWholeFile(g_path, &committed_size);
  if (committed == NULL) {
    perror(g_path);
    return 1;
  }
  db = WexOpen(g_path, VRNWEX_OPEN_UPDATE, 0, 0);
  if (db < 0) FailCode("WexOpen update", db);
  {
    const FieldRef key = Field("Birne");
    const FieldRef data = Field("pear");
    const FieldRef abend = Field("Abend");
    ExpectCode("WexStore Birne", WexStore(db, &key, &data, "Anna", 1700000000), 1);
    ExpectCode("WexDelete Abend", WexDelete(db, &abend), 0);
  }
  ExpectCode("WexClose discard", WexClose(db, VRNWEX_CLOSE_DISCARD), 0);
  printf("reopened for update, stored Birne, deleted Abend, closed with discard\n");

  db = WexOpen(g_path, VRNWEX_OPEN_READ, 0, 0);
  if (db < 0) FailCode("WexOpen read-only after discard", db);
  CompareWithCommitted(committed, committed_size);
  printf("the file is as committed, byte for byte:\n");
  Walk(db, "forward", 0, kCommitted, kEntryCount - 1);
  ExpectCode("WexClose read-only", WexClose(db, VRNWEX_CLOSE_DISCARD), 0);

  printf("wex32_tour: every result as expected\n");
  return 0;
}
