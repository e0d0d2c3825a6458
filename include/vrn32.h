/* VRN32: embedded database of keyed records, keys ordered byte by byte.
 *
 * Up to 16 databases are open at once, numbered 0 to 15. Functions return -1
 * or a null pointer on failure; VrnError shows and returns the last error
 * message. The library is single-threaded: call it from one thread at a time.
 *
 * On Windows the library is VRN32.dll and every function uses the __stdcall
 * calling convention (VRNWEX_CALL); each is exported by its undecorated name
 * and by a fixed ordinal, so a host may import either way. */
#ifndef VRN32_H_
#define VRN32_H_

#include "vrnwex_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef VRN32_API
#define VRN32_API
#endif

/* Records. */
VRN32_API RecordView* VRNWEX_CALL VrnGet(int32_t db, const FieldRef* key, int32_t mode);
VRN32_API int32_t VRNWEX_CALL VrnStore(int32_t db, const FieldRef* key, const FieldRef* data,
                                       const char* extra_text, int32_t extra_number);
VRN32_API int32_t VRNWEX_CALL VrnDelete(int32_t db, const FieldRef* key);
VRN32_API RecordView* VRNWEX_CALL VrnNext(int32_t db, const FieldRef* key);
VRN32_API RecordView* VRNWEX_CALL VrnPrev(int32_t db, const FieldRef* key);

/* Databases. */
VRN32_API int32_t VRNWEX_CALL VrnClose(int32_t db, int32_t mode);
VRN32_API int32_t VRNWEX_CALL VrnOpen(const char* name, int32_t mode, int32_t ignored);
VRN32_API const char* VRNWEX_CALL VrnFname(int32_t db, int32_t last_component_only);
VRN32_API int32_t VRNWEX_CALL VrnPark(int32_t db);
VRN32_API int32_t VRNWEX_CALL VrnExit(int32_t ignored);
VRN32_API char* VRNWEX_CALL VrnError(VrnWindow owner, const char* caption);
VRN32_API int32_t VRNWEX_CALL VrnLock(int32_t ignored);
VRN32_API int32_t VRNWEX_CALL VrnUnlock(int32_t ignored1, int32_t ignored2);
VRN32_API int32_t VRNWEX_CALL VrnNetMode(int32_t ignored);
VRN32_API const char* VRNWEX_CALL VrnLastError(void);

/* Record export. */
VRN32_API int32_t VRNWEX_CALL VrnGetFile(int32_t db, const char* name, const char* path);
VRN32_API int32_t VRNWEX_CALL VrnGetTmpFilename(char** out);

/* Record filter. */
VRN32_API int32_t VRNWEX_CALL VrnMakeFilter(int32_t db, VrnWindow parent);
VRN32_API intptr_t VRNWEX_CALL VrnDatumDlgProc(VrnWindow window, uint32_t message, uintptr_t wparam,
                                               intptr_t lparam);
VRN32_API int32_t VRNWEX_CALL VrnSetFilter(int32_t db, int32_t on);
VRN32_API int32_t VRNWEX_CALL VrnGetFilter(int32_t db);

#ifdef __cplusplus
}
#endif

#endif /* VRN32_H_ */
