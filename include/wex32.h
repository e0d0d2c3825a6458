/* WEX32: embedded database of keyed records, keys ordered by a German
 * dictionary collation; records may carry an author and a date.
 *
 * Up to 16 databases are open at once, numbered 0 to 15. Functions return -1
 * or a null pointer on failure; WexError shows and returns the last error
 * message. The library is single-threaded: call it from one thread at a time.
 *
 * On Windows the library is WEX32.dll and every function uses the __stdcall
 * calling convention (VRNWEX_CALL); each is exported by its undecorated name
 * and by a fixed ordinal, so a host may import either way. */
#ifndef WEX32_H_
#define WEX32_H_

#include "vrnwex_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef WEX32_API
#define WEX32_API
#endif

/* Records. */
WEX32_API RecordView* VRNWEX_CALL WexGet(int32_t db, const FieldRef* key, int32_t mode);
WEX32_API int32_t VRNWEX_CALL WexStore(int32_t db, const FieldRef* key, const FieldRef* data,
                                       const char* author, int32_t date);
WEX32_API int32_t VRNWEX_CALL WexDelete(int32_t db, const FieldRef* key);
WEX32_API RecordView* VRNWEX_CALL WexNext(int32_t db, const FieldRef* key);
WEX32_API RecordView* VRNWEX_CALL WexPrev(int32_t db, const FieldRef* key);

/* Databases. */
WEX32_API int32_t VRNWEX_CALL WexClose(int32_t db, int32_t mode);
WEX32_API int32_t VRNWEX_CALL WexOpen(const char* name, int32_t mode, int32_t ignored1,
                                      int32_t ignored2);
WEX32_API const char* VRNWEX_CALL WexFname(int32_t db, int32_t last_component_only);
WEX32_API int32_t VRNWEX_CALL WexPark(int32_t db);
WEX32_API int32_t VRNWEX_CALL WexExit(int32_t ignored);
WEX32_API char* VRNWEX_CALL WexError(VrnWindow owner, const char* caption);
WEX32_API int32_t VRNWEX_CALL WexLock(int32_t ignored);
WEX32_API int32_t VRNWEX_CALL WexUnlock(int32_t ignored1, int32_t ignored2);
WEX32_API int32_t VRNWEX_CALL WexNetMode(int32_t ignored);
WEX32_API const char* VRNWEX_CALL WexLastError(void);

/* Record filter. */
WEX32_API int32_t VRNWEX_CALL WexMakeFilter(int32_t db, VrnWindow parent);
WEX32_API intptr_t VRNWEX_CALL WexDatumDlgProc(VrnWindow window, uint32_t message, uintptr_t wparam,
                                               intptr_t lparam);
WEX32_API int32_t VRNWEX_CALL WexSetFilter(int32_t db, int32_t on);
WEX32_API int32_t VRNWEX_CALL WexGetFilter(int32_t db);

#ifdef __cplusplus
}
#endif

#endif /* WEX32_H_ */
