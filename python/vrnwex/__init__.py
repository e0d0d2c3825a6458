"""Python access to the keyed-record libraries VRN32 (byte order) and WEX32
(German dictionary collation, records with author and date), through ctypes.

The libraries are single-threaded: use this package from one thread at a
time. At most 16 databases are open at once per library.
"""

from ._database import (MAX_DATABASES, Database, Error, GetMode, Record,
                        RecordFilter, open)
from ._library import ENV_DIR, candidates, load

__all__ = ["open", "Database", "Error", "GetMode", "Record", "RecordFilter",
           "MAX_DATABASES", "ENV_DIR", "candidates", "load"]
__version__ = "1.0.0"
