/* WEX32: embedded database of keyed records, keys ordered by a German
 * dictionary collation; records may carry an author and a date.
 *
 * Every exported function is documented above its declaration below; the
 * types, modes and the RecordView are in vrnwex_types.h.
 *
 * Databases. Up to 16 databases are open at once, numbered 0 to 15; the
 * number WexOpen returns names the database in every other call. Each is one
 * file; changes reach it only when the database is closed with commit
 * (VRNWEX_CLOSE_COMMIT), and a file always holds either its last commit or
 * the new one.
 *
 * Keys and encoding. Keys are texts in the Windows-1252 code page, compared
 * as a dictionary orders words: letter case is ignored, so keys that differ
 * only in case are the same key (storing "MEIER" replaces "Meier", and either
 * finds the other; this holds for A to Z and the letters 0xC0 to 0xFF, while
 * the letters 0x80 to 0xBF compare as they are); the accented letters 0xC0 to
 * 0xFF count as their base
 * letter (0xDF, sharp s, as s; 0xC6 and 0xE6 as a), yet a key keeps apart
 * from the same key with fewer accented letters, which sorts first ("Muller"
 * before "M\xFCller", two records; "M\xFCller" and "M\xFBller" are one key;
 * strings here in C notation, bytes in Windows-1252); a run of spaces and
 * punctuation counts as one separator ("a b", "a,b" and "a, b" are one key),
 * where only a hyphen or an apostrophe that starts the run matters; byte 31
 * is ignored. The library appends one NUL byte per accented letter to every
 * key it stores or searches; it never writes the host's FieldRef, and
 * delivered keys come without those NUL bytes.
 *
 * Limits. WexStore takes keys of 0 to 1000 bytes and data of 0 to 3062 bytes;
 * a record with a date stores 5 + author length + data length bytes, at most
 * 3062. WexDelete takes keys of up to 3062 bytes. Longer keys or data, and
 * negative lengths, are refused without a message; only an attributed record
 * too long for a page records "Invalid key or data field length or mode".
 * Keys and data are byte strings with explicit lengths (a FieldRef); the
 * library reads exactly `length` bytes and never looks for a NUL.
 *
 * Attributed records. A record stored with a date carries its date and author
 * in front of its data; retrieval delivers them in the RecordView's
 * record_date and record_author and the data after them. The header has no
 * marker: data stored without a date that happen to begin like one (at least
 * 6 bytes, a NUL at offset 4 to 29 followed by a byte other than NUL) are
 * delivered as an attributed record too.
 *
 * Texts. Names, paths, authors and messages are NUL-terminated 8-bit texts in
 * the Windows-1252 code page.
 *
 * Results and errors. Functions return -1 or a null pointer on failure. A
 * failure with a reason records one of six fixed texts as the last error
 * message: "Open file error", "Memory allocation error", "Not a Vrn file",
 * "Vrn file corrupted", "Invalid key or data field length or mode",
 * "Record not found". Refusals of arguments the library cannot use (a
 * database number out of range or not open, a null pointer, a length out of
 * range, a read-only database for a change) record nothing and leave the
 * earlier text. Only a successful retrieval clears the message; other
 * successful calls keep it, so a host learns success from the result and the
 * reason from WexLastError (which shows nothing) or WexError (which shows it
 * in a message box).
 *
 * A failed update cycle. A store or delete that fails after it has begun to
 * change pages leaves a change that must never be committed: from then on
 * every store, delete and retrieval on that database fails with the text of
 * that failure, and a close with commit discards instead and returns -1. The
 * file keeps its last commit.
 *
 * Lifetime of results. The RecordView that WexGet, WexNext and WexPrev return
 * is one structure owned by the library; its key, data and author pointers
 * point into the library's page buffers and stay valid only until the next
 * call of any function of this library. A host copies what it needs before
 * that. The same holds for the name WexFname returns and the buffer WexError
 * returns.
 *
 * Threads. None: all state is process-wide and unguarded (the key expansion
 * among it). The host must call the library from one thread at a time, never
 * from two at once.
 *
 * Memory. With up to 8 databases open every database keeps its search path in
 * memory; beyond 8 only the active one (the one of the last get, store or
 * delete) does, and WexNext and WexPrev on another database fail without a
 * message until a WexGet makes it the active one.
 *
 * On Windows the library is WEX32.dll and every function uses the __stdcall
 * calling convention (VRNWEX_CALL); each is exported by its undecorated name
 * and by a fixed ordinal, so a host may import either way. Ordinals 2 to 20 are
 * the classic table, with 10 and 21 empty; WexLastError, ordinal 22, was added
 * after it. */
#ifndef WEX32_H_
#define WEX32_H_

#include "vrnwex_types.h"
#include "vrnwex_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef WEX32_API
#define WEX32_API
#endif

/* Records. */

/* WexGet: fetches a record by key, or its nearest neighbour in collation
 * order, and makes it the database's position for WexNext and WexPrev.
 *   db    an open database (0 to 15).
 *   key   the search key, read only during the call; must not be null and
 *         must have a byte pointer (there is no keyless form).
 *   mode  VRNWEX_GET_EXACT (0), VRNWEX_GET_EQUAL_OR_NEXT (1), VRNWEX_GET_NEXT
 *         (2), VRNWEX_GET_EQUAL_OR_PREV (-1) or VRNWEX_GET_PREV (-2); 10 and
 *         11 act as 0. While the database's filter is on, modes other than 0
 *         step past records that fail it; mode 0 is never filtered.
 * Result: the library's RecordView (always the same address): the record's
 * key without the NUL bytes the library appends to stored keys, its data
 * (after the header of an attributed record), the author and date of an
 * attributed record (else null and 0), and the match lengths against `key`;
 * the last error message cleared. Null on failure.
 * Failures: "Record not found" when no record meets the mode (also in an empty
 * database); "Invalid key or data field length or mode" for any other mode;
 * "Memory allocation error" when more than 8 databases are open and the
 * previously active database's path could not be written out; "Vrn file
 * corrupted" for a damaged tree; a page that cannot be read leaves the page
 * store's text ("Open file error", "Memory allocation error"). A database
 * number that is not open, a null key or byte pointer, or a negative length
 * give null and record nothing.
 * The host must not write through the RecordView nor use its pointers after
 * its next call of this library. */
WEX32_API RecordView* VRNWEX_CALL WexGet(int32_t db, const FieldRef* key, int32_t mode);

/* WexStore: adds a record, or replaces the data of the record with an equal
 * key under the collation (so "M\xDCLLER" replaces "M\xFCller"). The change belongs
 * to the update cycle and reaches the file when the database is closed with
 * commit.
 *   db      a database opened for create or update.
 *   key     0 to 1000 bytes of Windows-1252 text, copied during the call.
 *   data    0 to 3062 bytes, copied during the call.
 *   author  with a date: the record's author, a NUL-terminated text (null
 *           stores an empty one); without a date: not read. Delivery
 *           recognises authors of at most 25 characters, the filter compares
 *           at most 20, and the data of an attributed record must be
 *           non-empty and not begin with a NUL byte to be delivered as such.
 *   date    seconds since 1970 UTC; 0 stores the data as they are, any other
 *           value stores an attributed record: date, author and its NUL in
 *           front of the data (5 + author length + data length bytes).
 * Result: 1 when the record was inserted, 0 when an existing record's data
 * were replaced, -1 on failure. A successful store keeps the last error
 * message and does not change the RecordView, whose pointers may no longer
 * describe the record they did.
 * Failures: "Invalid key or data field length or mode" when an attributed
 * record would exceed 3062 bytes; "Memory allocation error" when the
 * previously active database's path could not be written out, the attributed
 * data could not be allocated, or a change could not be finished; "Vrn file
 * corrupted" for a damaged tree; the page store's text when a page cannot be
 * read or written. After a failure that changed pages the update cycle is
 * failed (see above). A database not open or read-only, a null key or data or
 * byte pointer, a negative length, a key of more than 1000 bytes or data of
 * more than 3062 bytes give -1 and record nothing. */
WEX32_API int32_t VRNWEX_CALL WexStore(int32_t db, const FieldRef* key, const FieldRef* data,
                                       const char* author, int32_t date);

/* WexDelete: removes the record whose key equals `key` under the collation.
 *   db   a database opened for create or update.
 *   key  the key, 0 to 3062 bytes, with a byte pointer.
 * Result: 0 when the record was removed, -1 on failure. A successful delete
 * keeps the last error message and does not change the RecordView.
 * Failures: "Record not found" when no record has the key (nothing changes);
 * "Memory allocation error" and "Vrn file corrupted" as for WexStore. A
 * database not open or read-only, a null key or byte pointer, a negative
 * length or a key of more than 3062 bytes give -1 and record nothing. The
 * filter plays no part. */
WEX32_API int32_t VRNWEX_CALL WexDelete(int32_t db, const FieldRef* key);

/* WexNext: steps from the database's position to the following record in
 * collation order (right after WexOpen: the first record), past records that
 * fail the filter while it is on.
 *   db   an open database.
 *   key  the key the match lengths of the delivered record are measured
 *        against; may be null (match lengths then 0).
 * Result: the RecordView as for WexGet, with the last error message cleared;
 * null on failure. At the end the position stays there: every further WexNext
 * fails again, and WexPrev delivers the last record.
 * Failures: "Record not found" past the last record; "Vrn file corrupted" for
 * a damaged tree; the page store's text when a page cannot be read. A number
 * not open, a key with a negative length or a null byte pointer and a
 * non-zero length, or (with more than 8 databases open) a database that is
 * not the active one, give null and record nothing. */
WEX32_API RecordView* VRNWEX_CALL WexNext(int32_t db, const FieldRef* key);

/* WexPrev: as WexNext, stepping to the preceding record (from a position that
 * is not valid, such as a path written out, to the last record, unfiltered).
 * Failures: "Record not found" before the first record (right after WexOpen,
 * for instance); otherwise as WexNext. */
WEX32_API RecordView* VRNWEX_CALL WexPrev(int32_t db, const FieldRef* key);

/* Databases. */

/* WexClose: ends a database's update cycle and frees its number.
 *   db    the database number.
 *   mode  VRNWEX_CLOSE_COMMIT (0x22) writes every change and commits it;
 *         VRNWEX_CLOSE_DISCARD (0x42) drops them (a file created by this open
 *         is deleted); VRNWEX_CLOSE_DELETE (0x1020) drops them and deletes the
 *         file; any other value discards. A read-only database is always
 *         discarded.
 * Result: 0; -1 when the commit failed, the database is closed all the same
 * and its file holds its last commit. A free number gives 0 and a number out
 * of range 0 to 15 gives -1; neither records anything.
 * Failures: the text of the failure that broke a failed update cycle (which is
 * discarded instead of committed); the page store's text ("Open file error",
 * "Memory allocation error") or "Vrn file corrupted" when a page or the header
 * cannot be written. The filter settings stay until the number's next open. */
WEX32_API int32_t VRNWEX_CALL WexClose(int32_t db, int32_t mode);

/* WexOpen: opens a database file and starts its update cycle. Files of both
 * libraries share one format, but keys are ordered by the library that
 * stored them: open only files that WEX32 wrote.
 *   name     the file's path (Windows-1252 text).
 *   mode     VRNWEX_OPEN_CREATE (0x1020) creates the file, emptying one that
 *            exists; VRNWEX_OPEN_READ (0x40) opens an existing one read-only;
 *            any other value (VRNWEX_OPEN_UPDATE, 0x22) opens an existing one
 *            for update. A read-only database may be read beside a writer
 *            in another process: every call answers from one committed
 *            state, and a walk goes on in the newest one from the key it
 *            stood on.
 *   ignored1, ignored2  not read.
 * Result: the database number (0 to 15), with the filter off and at its
 * defaults and the position before the first record; -1 on failure.
 * Failures: "Not a Vrn file" when the file cannot be opened, 16 files are open,
 * or it is not a database (no header with the magic, a bad root page); "Open
 * file error" when the file is open already under another number (that
 * database's file handle is parked; in read-only mode the call returns that
 * database's number instead of -1); "Memory allocation error" when the paths
 * that must be written out first (at 8 or more open) cannot be; "Vrn file
 * corrupted" or an earlier text when the tree of an existing file is damaged.
 * A null name gives -1 and records nothing. A failed open leaves its file as
 * it was (a file it created is deleted). The host must not open one file
 * twice for update; one update cycle per file. */
WEX32_API int32_t VRNWEX_CALL WexOpen(const char* name, int32_t mode, int32_t ignored1,
                                      int32_t ignored2);

/* WexFname: the file name of an open database.
 *   db                   the database number.
 *   last_component_only  0: the full path name; otherwise the text after the
 *                        last backslash, colon or slash (empty when the path
 *                        ends in one).
 * Result: a text owned by the library, valid until the database is closed and
 * at least until the next call; null for a number that is not open. Records
 * nothing. */
WEX32_API const char* VRNWEX_CALL WexFname(int32_t db, int32_t last_component_only);

/* WexPark: closes the file handle of an open database without closing the
 * database; the next page access re-opens the file for reading and writing.
 * A host parks databases it will not use for a while, to free file handles.
 *   db  the database number.
 * Result: 0 when the handle was closed, -1 otherwise (not open, or already
 * parked). Records nothing. */
WEX32_API int32_t VRNWEX_CALL WexPark(int32_t db);

/* WexExit: does nothing (a single-user library). Result: 0. */
WEX32_API int32_t VRNWEX_CALL WexExit(int32_t ignored);

/* WexError: shows the last error message in a message box with an OK button
 * and returns it.
 *   owner    the window that owns the box, or null.
 *   caption  the box's caption, or null.
 * Result: the library's message buffer holding the text (at most 127
 * characters): the last error message, or "No error" when none is recorded.
 * The buffer is overwritten by the next WexError. Showing it
 * clears nothing. The call waits until the user closes the box: on Linux with
 * a display (DISPLAY set) that is a modal window, without one the text goes to
 * standard error. A host without a user, such as a console program or a
 * service, uses WexLastError instead. */
WEX32_API char* VRNWEX_CALL WexError(VrnWindow owner, const char* caption);

/* WexLock: does nothing (a single-user library). Result: 0. */
WEX32_API int32_t VRNWEX_CALL WexLock(int32_t ignored);
/* WexUnlock: does nothing (a single-user library). Result: 0. */
WEX32_API int32_t VRNWEX_CALL WexUnlock(int32_t ignored1, int32_t ignored2);
/* WexNetMode: does nothing (no network mode). Result: 0. */
WEX32_API int32_t VRNWEX_CALL WexNetMode(int32_t ignored);

/* WexLastError: the text WexError would show, without showing anything.
 * Takes no arguments.
 * Result: the last error message (one of the six texts above), or "No error"
 * when none is recorded; never null. The text is
 * constant: the pointer stays valid while the library is loaded and the host
 * must not write through it. Changes nothing: the message stays recorded and
 * the message buffer of WexError is not touched. Touches no window or
 * display, so it is safe in any host. Added after the classic exports
 * (ordinal 22, as in VRN32): a host that must also run with older builds looks it up and
 * falls back to WexError. */
WEX32_API const char* VRNWEX_CALL WexLastError(void);

/* Record filter. The filter of a database restricts what WexGet (modes other
 * than 0), WexNext and WexPrev deliver: an attributed record passes when its
 * author equals the filter's (case-sensitive; an empty filter author accepts
 * any) and its date lies within the since and before bounds (inclusive; 0 is
 * no bound). A record without a date passes exactly when the dialog's box for
 * records without data is ticked. */

/* WexMakeFilter: shows the filter dialog (German texts, dialog resource 100)
 * modally for an open database, lets the user edit its filter, and switches
 * the filter on or off as the user chose.
 *   db      an open database.
 *   parent  the host window that owns the dialog, or null.
 * Result: the new filter-on flag: 1 when the user switched the filter on
 * ("Einschalten" with a restricting setting), 0 when off; -1 for a number that
 * is not open, or when the dialog cannot be shown (the flag is then -1, which
 * counts as on, with the settings as they were). Records nothing. The call
 * waits for the user: the host must not call it without a user and a display. */
WEX32_API int32_t VRNWEX_CALL WexMakeFilter(int32_t db, VrnWindow parent);

/* WexDatumDlgProc: the filter dialog's procedure, exported for the dialog
 * service; hosts do not call it.
 *   window   the dialog.
 *   message  WM_INITDIALOG (272) fills the fields from the filter; WM_COMMAND
 *            (273) with control id 1 ("Einschalten") takes them over and ends
 *            the dialog, id 2 ("Ausschalten") ends it with the filter off and
 *            nothing taken over, id 123 ("L\xF6schen") clears the filter. The
 *            low 16 bits are compared.
 *   wparam   for WM_COMMAND the control id in its low 16 bits.
 *   lparam   not read.
 * Result: 1 when the message was handled, 0 when not. */
WEX32_API intptr_t VRNWEX_CALL WexDatumDlgProc(VrnWindow window, uint32_t message, uintptr_t wparam,
                                               intptr_t lparam);

/* WexSetFilter: switches a database's filter on (any non-zero `on`) or off.
 *   db  a database number, 0 to 15; need not be open (the settings of a closed
 *       number stay until its next open resets them).
 *   on  the flag to store (its low 16 bits).
 * Result: the stored flag; 0 whatever `on` was when the filter would pass
 * every record (no author, no dates, records without data accepted); -1 for a
 * number out of range. Records nothing. */
WEX32_API int32_t VRNWEX_CALL WexSetFilter(int32_t db, int32_t on);

/* WexGetFilter: a database's filter-on flag, widened with its sign.
 *   db  a database number, 0 to 15; need not be open.
 * Result: the flag (0 off, non-zero on); -1 for a number out of range. */
WEX32_API int32_t VRNWEX_CALL WexGetFilter(int32_t db);

#ifdef __cplusplus
}
#endif

#endif /* WEX32_H_ */
