/* VRN32: embedded database of keyed records, keys ordered byte by byte.
 *
 * Every exported function is documented above its declaration below; the
 * types, modes and the RecordView are in vrnwex_types.h.
 *
 * Databases. Up to 16 databases are open at once, numbered 0 to 15; the
 * number VrnOpen returns names the database in every other call. Each is one
 * file; changes reach it only when the database is closed with commit
 * (VRNWEX_CLOSE_COMMIT), and a file always holds either its last commit or
 * the new one.
 *
 * Limits. A key is 0 to 3054 bytes, compared as unsigned bytes (a key that is
 * a prefix of another sorts first); data are 0 to 3062 bytes. VrnStore refuses
 * longer keys or data, and negative lengths, with "Invalid key or data field
 * length or mode". Lookups and deletes accept keys of any length that is not
 * negative: a key longer than any stored one is simply not found. Keys and
 * data are byte strings with explicit lengths (a FieldRef); the library reads
 * exactly `length` bytes and never looks for a NUL.
 *
 * Texts. Names, paths and messages are NUL-terminated 8-bit texts in the
 * Windows-1252 code page.
 *
 * Results and errors. Functions return -1 or a null pointer on failure. A
 * failure with a reason records one of six fixed texts as the last error
 * message: "Open file error", "Memory allocation error", "Not a Vrn file",
 * "Vrn file corrupted", "Invalid key or data field length or mode",
 * "Record not found". Refusals of arguments the library cannot use (a
 * database number out of range or not open, a null pointer, a read-only
 * database for a change) record nothing and leave the earlier text. Only a
 * successful retrieval clears the message; other successful calls keep it, so
 * a host learns success from the result and the reason from VrnLastError
 * (which shows nothing) or VrnError (which shows it in a message box).
 *
 * A failed update cycle. A store or delete that fails after it has begun to
 * change pages leaves a change that must never be committed: from then on
 * every store, delete and retrieval on that database fails with the text of
 * that failure, and a close with commit discards instead and returns -1. The
 * file keeps its last commit.
 *
 * Lifetime of results. The RecordView that VrnGet, VrnNext and VrnPrev return
 * is one structure owned by the library; its key and data pointers point into
 * the library's page buffers and stay valid only until the next call of any
 * function of this library. A host copies what it needs before that. The
 * same holds for the name VrnFname returns and the buffer VrnError returns.
 *
 * Threads. None: all state is process-wide and unguarded. The host must call
 * the library from one thread at a time, never from two at once.
 *
 * Memory. With up to 8 databases open every database keeps its search path in
 * memory; beyond 8 only the active one (the one of the last get, store or
 * delete) does, and VrnNext and VrnPrev on another database fail without a
 * message until a VrnGet makes it the active one.
 *
 * On Windows the library is VRN32.dll and every function uses the __stdcall
 * calling convention (VRNWEX_CALL); each is exported by its undecorated name
 * and by a fixed ordinal, so a host may import either way. Ordinals 2 to 21 are
 * the classic table; VrnLastError, ordinal 22, was added after it. */
#ifndef VRN32_H_
#define VRN32_H_

#include "vrnwex_types.h"
#include "vrnwex_version.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VRN32_API
#define VRN32_API
#endif

/* Records. */

/* VrnGet: fetches a record by key, or its nearest neighbour in key order, and
 * makes it the database's position for VrnNext and VrnPrev.
 *   db    an open database (0 to 15).
 *   key   the search key, read only during the call; null for none (modes 0,
 *         1 and 2 then deliver the first record, -1 and -2 the last).
 *   mode  VRNWEX_GET_EXACT (0), VRNWEX_GET_EQUAL_OR_NEXT (1), VRNWEX_GET_NEXT
 *         (2), VRNWEX_GET_EQUAL_OR_PREV (-1) or VRNWEX_GET_PREV (-2); 10 and
 *         11 act as 0. While the database's filter is on, modes other than 0
 *         step past records that fail it; mode 0 is never filtered.
 * Result: the library's RecordView describing the record (always the same
 * address; see vrnwex_types.h for its match state), and the last error
 * message cleared; null on failure.
 * Failures: "Record not found" when no record meets the mode (also in an empty
 * database); "Invalid key or data field length or mode" for any other mode;
 * "Memory allocation error" when more than 8 databases are open and the
 * previously active database's path could not be written out; "Vrn file
 * corrupted" for a damaged tree; a page that cannot be read leaves the page
 * store's text ("Open file error", "Memory allocation error"). A database
 * number that is not open, or a key with a null byte pointer and a non-zero
 * length, gives null and records nothing.
 * The host must not write through the RecordView nor use its pointers after
 * its next call of this library. */
VRN32_API RecordView* VRNWEX_CALL VrnGet(int32_t db, const FieldRef* key, int32_t mode);

/* VrnStore: adds a record, or replaces the data of the record with an equal
 * key. The change belongs to the update cycle and reaches the file when the
 * database is closed with commit.
 *   db            a database opened for create or update.
 *   key, data     the record; 0 to 3054 key bytes and 0 to 3062 data bytes,
 *                 copied during the call.
 *   extra_text    ignored (WEX32 takes a record's author here).
 *   extra_number  ignored (WEX32 takes a record's date here); any values of
 *                 the two give the same result.
 * Result: 1 when the record was inserted, 0 when an existing record's data
 * were replaced, -1 on failure. A successful store keeps the last error
 * message; it does not change the RecordView, whose pointers may no longer
 * describe the record they did. The position moves to the key: as a rule a
 * following VrnNext delivers a new record, or the record after a replaced one.
 * Failures: "Invalid key or data field length or mode" for a negative length,
 * a key of more than 3054 bytes or data of more than 3062 bytes; "Memory
 * allocation error" when the previously active database's path could not be
 * written out, or a change could not be finished; "Vrn file corrupted" for a
 * damaged tree; the page store's text when a page cannot be read or written.
 * After a failure that changed pages the update cycle is failed (see above).
 * A database not open, one opened read-only, a null key or data, or a null
 * byte pointer with a non-zero length give -1 and record nothing. */
VRN32_API int32_t VRNWEX_CALL VrnStore(int32_t db, const FieldRef* key, const FieldRef* data,
                                       const char* extra_text, int32_t extra_number);

/* VrnDelete: removes the record whose key equals `key`.
 *   db   a database opened for create or update.
 *   key  the key; any length that is not negative.
 * Result: 0 when the record was removed, -1 on failure. A successful delete
 * keeps the last error message and does not change the RecordView.
 * Failures: "Record not found" when no record has the key (nothing changes);
 * "Invalid key or data field length or mode" for a negative length; "Memory
 * allocation error" and "Vrn file corrupted" as for VrnStore. A database not
 * open or read-only, a null key, or a null byte pointer with a non-zero
 * length give -1 and record nothing. The filter plays no part. */
VRN32_API int32_t VRNWEX_CALL VrnDelete(int32_t db, const FieldRef* key);

/* VrnNext: steps from the database's position to the following record in key
 * order (right after VrnOpen: the first record), past records that fail the
 * filter while it is on.
 *   db   an open database.
 *   key  not read by this library; may be null.
 * Result: the RecordView, with the last error message cleared; null on
 * failure. At the end the position stays there: every further VrnNext fails
 * again, and VrnPrev delivers the last record.
 * Failures: "Record not found" past the last record; "Vrn file corrupted" for
 * a damaged tree; the page store's text when a page cannot be read. A number
 * not open, or (with more than 8 databases open) a database that is not the
 * active one, gives null and records nothing. */
VRN32_API RecordView* VRNWEX_CALL VrnNext(int32_t db, const FieldRef* key);

/* VrnPrev: as VrnNext, stepping to the preceding record (from a position that
 * is not valid, such as a path written out, to the last record, unfiltered).
 * Failures: "Record not found" before the first record (right after VrnOpen,
 * for instance); otherwise as VrnNext. */
VRN32_API RecordView* VRNWEX_CALL VrnPrev(int32_t db, const FieldRef* key);

/* Databases. */

/* VrnClose: ends a database's update cycle and frees its number.
 *   db    the database number.
 *   mode  VRNWEX_CLOSE_COMMIT (0x22) writes every change and commits it;
 *         VRNWEX_CLOSE_DISCARD (0x42) drops them (a file created by this open
 *         is deleted); VRNWEX_CLOSE_DELETE (0x1020) drops them and deletes the
 *         file; any other value discards. A read-only database is always
 *         discarded.
 * Result: 0; -1 when the commit failed, the database is closed all the same
 * and its file holds its last commit. A number that is not open or out of
 * range gives 0 and records nothing.
 * Failures: the text of the failure that broke a failed update cycle (which is
 * discarded instead of committed); the page store's text ("Open file error",
 * "Memory allocation error") or "Vrn file corrupted" when a page or the header
 * cannot be written. The filter settings stay until the number's next open. */
VRN32_API int32_t VRNWEX_CALL VrnClose(int32_t db, int32_t mode);

/* VrnOpen: opens a database file and starts its update cycle.
 *   name     the file's path (Windows-1252 text).
 *   mode     VRNWEX_OPEN_CREATE (0x1020) creates the file, emptying one that
 *            exists; VRNWEX_OPEN_READ (0x40) opens an existing one read-only;
 *            any other value (VRNWEX_OPEN_UPDATE, 0x22) opens an existing one
 *            for update. A read-only database may be read beside a writer
 *            in another process: every call answers from one committed
 *            state, and a walk goes on in the newest one from the key it
 *            stood on.
 *   ignored  not read.
 * Result: the database number (0 to 15), with the filter off and at its
 * defaults and the position before the first record; -1 on failure. Every
 * call, even a refused one, makes the next VrnGetFile create its file anew.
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
VRN32_API int32_t VRNWEX_CALL VrnOpen(const char* name, int32_t mode, int32_t ignored);

/* VrnFname: the file name of an open database.
 *   db                   the database number.
 *   last_component_only  0: the full path name; otherwise the text after the
 *                        last backslash, colon or slash (empty when the path
 *                        ends in one).
 * Result: a text owned by the library, valid until the database is closed and
 * at least until the next call; null for a number that is not open. Records
 * nothing. */
VRN32_API const char* VRNWEX_CALL VrnFname(int32_t db, int32_t last_component_only);

/* VrnPark: closes the file handle of an open database without closing the
 * database; the next page access re-opens the file for reading and writing.
 * A host parks databases it will not use for a while, to free file handles.
 *   db  the database number.
 * Result: 0 when the handle was closed, -1 otherwise (not open, or already
 * parked). Records nothing. */
VRN32_API int32_t VRNWEX_CALL VrnPark(int32_t db);

/* VrnExit: does nothing (a single-user library). Result: 0. */
VRN32_API int32_t VRNWEX_CALL VrnExit(int32_t ignored);

/* VrnError: shows the last error message in a message box with an OK button
 * and returns it.
 *   owner    the window that owns the box, or null.
 *   caption  the box's caption, or null.
 * Result: the library's message buffer holding the text (at most 127
 * characters): the last error message, or "No error" when none is recorded.
 * The buffer is overwritten by the next VrnError and VrnGetFile. Showing it
 * clears nothing. The call waits until the user closes the box: on Linux with
 * a display (DISPLAY set) that is a modal window, without one the text goes to
 * standard error. A host without a user, such as a console program or a
 * service, uses VrnLastError instead. */
VRN32_API char* VRNWEX_CALL VrnError(VrnWindow owner, const char* caption);

/* VrnLock: does nothing (a single-user library). Result: 0. */
VRN32_API int32_t VRNWEX_CALL VrnLock(int32_t ignored);
/* VrnUnlock: does nothing (a single-user library). Result: 0. */
VRN32_API int32_t VRNWEX_CALL VrnUnlock(int32_t ignored1, int32_t ignored2);
/* VrnNetMode: does nothing (no network mode). Result: 0. */
VRN32_API int32_t VRNWEX_CALL VrnNetMode(int32_t ignored);

/* VrnLastError: the text VrnError would show, without showing anything.
 * Takes no arguments.
 * Result: the last error message (one of the six texts above), or "No error"
 * when none is recorded; never null. The text is
 * constant: the pointer stays valid while the library is loaded and the host
 * must not write through it. Changes nothing: the message stays recorded and
 * the message buffer of VrnError is not touched. Touches no window or
 * display, so it is safe in any host. Added after the classic exports
 * (ordinal 22): a host that must also run with older builds looks it up and
 * falls back to VrnError. */
VRN32_API const char* VRNWEX_CALL VrnLastError(void);

/* Record export. */

/* VrnGetFile: writes the data of the record stored under the key "0" followed
 * by `name` (the character 0, then the name's bytes without its NUL) to a file,
 * every LF written as CR LF and followed by the two bytes 2E 00.
 *   db    an open database.
 *   name  the text after the leading 0 of the key, at most 510 characters.
 *   path  the output file. While the host asks for the same path, the open
 *         file is rewritten from its start without being shortened; another
 *         path (or the first call after a VrnOpen) closes it, deletes the
 *         file at `path`, clearing a read-only attribute first, and creates
 *         it anew.
 * Result: 1 when the record was written; 0 when no record was delivered for
 * the key (no file is created or touched); -1 when an argument is null, empty
 * or negative, the name is too long, or the file cannot be opened or written.
 * Failures: 0 leaves the text VrnGet recorded ("Record not found", ...); -1
 * records nothing. The lookup is exact, so the filter never hides a record.
 * The key is built in VrnError's message buffer, which is overwritten. The
 * output file stays open until the process ends or another path is given. */
VRN32_API int32_t VRNWEX_CALL VrnGetFile(int32_t db, const char* name, const char* path);

/* VrnGetTmpFilename: creates an empty temporary file with the prefix "qvtemp"
 * in the system's directory for temporary files, for use as VrnGetFile's path.
 *   out  receives the address of the library's export file name buffer (also
 *        when the call fails); may be null.
 * Result: 1 when the file was made and its name is in the buffer; 0 when not.
 * The buffer is emptied by the next VrnOpen and replaced by the next VrnGetFile
 * that creates a file, so the host copies the name. An open export file is
 * closed. Records nothing. */
VRN32_API int32_t VRNWEX_CALL VrnGetTmpFilename(char** out);

/* Record filter. The filter of a database restricts what VrnGet (modes other
 * than 0), VrnNext and VrnPrev deliver to dated records of one author in a
 * date range. Records of this library carry no date, so while the filter is
 * on they all pass when "records without data" is ticked in the dialog, and
 * none passes when it is not. */

/* VrnMakeFilter: shows the filter dialog (German texts, dialog resource 100)
 * modally for an open database, lets the user edit its filter, and switches
 * the filter on or off as the user chose.
 *   db      an open database.
 *   parent  the host window that owns the dialog, or null.
 * Result: the new filter-on flag: 1 when the user switched the filter on
 * ("Einschalten" with a restricting setting), 0 when off; -1 for a number that
 * is not open, or when the dialog cannot be shown (the flag is then -1, which
 * counts as on, with the settings as they were). Records nothing. The call
 * waits for the user: the host must not call it without a user and a display. */
VRN32_API int32_t VRNWEX_CALL VrnMakeFilter(int32_t db, VrnWindow parent);

/* VrnDatumDlgProc: the filter dialog's procedure, exported for the dialog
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
VRN32_API intptr_t VRNWEX_CALL VrnDatumDlgProc(VrnWindow window, uint32_t message, uintptr_t wparam,
                                               intptr_t lparam);

/* VrnSetFilter: switches a database's filter on (any non-zero `on`) or off.
 *   db  a database number, 0 to 15; need not be open (the settings of a closed
 *       number stay until its next open resets them).
 *   on  the flag to store (its low 16 bits).
 * Result: the stored flag; 0 whatever `on` was when the filter would pass
 * every record (no author, no dates, records without data accepted); -1 for a
 * number out of range. Records nothing. */
VRN32_API int32_t VRNWEX_CALL VrnSetFilter(int32_t db, int32_t on);

/* VrnGetFilter: a database's filter-on flag, widened with its sign.
 *   db  a database number, 0 to 15; need not be open.
 * Result: the flag (0 off, non-zero on); -1 for a number out of range. */
VRN32_API int32_t VRNWEX_CALL VrnGetFilter(int32_t db);

#ifdef __cplusplus
}
#endif

#endif /* VRN32_H_ */
