// Opening and closing databases, and the memory bound the record operations
// share: while more than 8 databases are open only the active one keeps its
// search path below the root in memory.
#ifndef API_DATABASE_H_
#define API_DATABASE_H_

#include <cstdint>

namespace vrn {

inline constexpr int32_t kResidentPathLimit = 8;

// Writes out the active database's path below the root and makes no database
// active: 1 when none was active, 0 on success, -1 with "Memory allocation
// error" when the flush failed.
int32_t FlushActiveDatabase();

// The active-database rule of Get, Store and Delete: when db is not the active
// database and more than 8 are open, the active one is flushed first. Then db
// becomes the active database. false when the flush failed.
bool MakeActiveDatabase(int32_t db);

}  // namespace vrn

#endif  // API_DATABASE_H_
