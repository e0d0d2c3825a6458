"""Databases, records, positioning modes and errors."""

import ctypes
import datetime as _datetime
import enum
import os

from . import _library
from ._library import FieldRef

MAX_DATABASES = 16

_OPEN_MODES = {"r": 0x0040, "w": 0x0022, "c": 0x1020}
_CLOSE_COMMIT = 0x0022
_CLOSE_DISCARD = 0x0042
_AUTHOR_LIMIT = 25  # the author's NUL must lie within the first 30 data bytes
_RECORD_NOT_FOUND = "Record not found"


class Error(Exception):
    """A call of the library failed.

    ``function`` is the export (e.g. ``"VrnStore"``), ``code`` what it
    returned (-1, or None for a null record), ``text`` the library's message
    when the library offers a way to read it without a message box, else None.
    """

    def __init__(self, function, code=None, text=None, reason=None):
        self.function = function
        self.code = code
        self.text = text
        message = "%s failed" % function
        if code is not None:
            message += " (returned %d)" % code
        if text:
            message += ": " + text
        elif reason:
            message += ": " + reason
        super().__init__(message)


class GetMode(enum.IntEnum):
    """Where a get lands relative to its key."""

    EXACT = 0
    AT_OR_AFTER = 1
    AFTER = 2
    AT_OR_BEFORE = -1
    BEFORE = -2


_MODE_NAMES = {
    "exact": GetMode.EXACT, "==": GetMode.EXACT,
    "at_or_after": GetMode.AT_OR_AFTER, ">=": GetMode.AT_OR_AFTER,
    "after": GetMode.AFTER, ">": GetMode.AFTER,
    "at_or_before": GetMode.AT_OR_BEFORE, "<=": GetMode.AT_OR_BEFORE,
    "before": GetMode.BEFORE, "<": GetMode.BEFORE,
}


def _get_mode(mode):
    if isinstance(mode, str):
        try:
            return _MODE_NAMES[mode.lower()]
        except KeyError:
            raise ValueError("unknown get mode %r" % mode) from None
    return GetMode(mode)


class Record:
    """A record as delivered: its own copies of key and data.

    ``author`` (str) and ``date`` (int seconds since 1970 UTC) are None for a
    record stored without them; ``datetime`` gives the date as an aware UTC
    datetime.
    """

    __slots__ = ("key", "data", "author", "date")

    def __init__(self, key, data, author=None, date=None):
        self.key = key
        self.data = data
        self.author = author
        self.date = date

    @property
    def datetime(self):
        if self.date is None:
            return None
        return _datetime.datetime.fromtimestamp(self.date, _datetime.timezone.utc)

    def __iter__(self):  # key, data = record
        return iter((self.key, self.data))

    def __eq__(self, other):
        if not isinstance(other, Record):
            return NotImplemented
        return (self.key, self.data, self.author, self.date) == (
            other.key, other.data, other.author, other.date)

    def __repr__(self):
        extra = ""
        if self.date is not None:
            extra = ", author=%r, date=%r" % (self.author, self.date)
        data = self.data if len(self.data) <= 40 else self.data[:40] + b"..."
        return "Record(%r, %r%s)" % (self.key, data, extra)


def _seconds(date):
    """A store date as the library's signed 32-bit seconds since 1970 UTC."""
    if isinstance(date, _datetime.datetime):
        if date.tzinfo is None:
            date = date.replace(tzinfo=_datetime.timezone.utc)
        date = int(date.timestamp())
    elif isinstance(date, _datetime.date):
        date = int(_datetime.datetime(date.year, date.month, date.day,
                                      tzinfo=_datetime.timezone.utc).timestamp())
    if not isinstance(date, int) or isinstance(date, bool):
        raise TypeError("a date is an int, a date or a datetime")
    if date == 0 or not -(2 ** 31) <= date < 2 ** 31:
        raise ValueError("a date is a non-zero 32-bit count of seconds since 1970")
    return date


class RecordFilter:
    """The record test of the library's filter, applied by this package.

    The libraries take filter settings only through their dialog
    (:meth:`Database.edit_filter`); this class applies the same test to the
    records a walk delivers: a record without a date passes exactly when
    ``undated`` is true; a dated one passes when its author equals ``author``
    (case-sensitive; None: any author) and its date lies within ``since`` and
    ``before`` (both inclusive; None: no bound).
    """

    def __init__(self, author=None, since=None, before=None, undated=True):
        self.author = author
        self.since = None if since is None else _seconds(since)
        self.before = None if before is None else _seconds(before)
        self.undated = undated

    def passes(self, record):
        if record.date is None:
            return bool(self.undated)
        if self.author is not None and (record.author or "") != self.author:
            return False
        if self.since is not None and record.date < self.since:
            return False
        if self.before is not None and record.date > self.before:
            return False
        return True


class Database:
    """One open database; see :func:`open`. Use from one thread only."""

    def __init__(self, library, number, path, mode, collate):
        self._lib = library
        self._db = number
        self.path = path
        self.mode = mode
        self.collate = collate

    # --- plumbing -----------------------------------------------------------

    def _key_bytes(self, key):
        if isinstance(key, str):
            if not self.collate:
                raise TypeError("keys of a byte-order database are bytes")
            key = key.encode("cp1252")
        return self._bytes(key, "key")

    @staticmethod
    def _bytes(value, what):
        if isinstance(value, (bytearray, memoryview)):
            value = bytes(value)
        if not isinstance(value, bytes):
            raise TypeError("a %s is bytes, not %s" % (what, type(value).__name__))
        if len(value) > 0x7FFF:
            raise ValueError("a %s has at most 32767 bytes" % what)
        return value

    @staticmethod
    def _field(value):
        # The c_char_p keeps the bytes alive for as long as the FieldRef is.
        buffer = ctypes.c_char_p(value)
        field = FieldRef(ctypes.cast(buffer, ctypes.c_void_p), len(value))
        field._keep = buffer
        return field

    def _check_open(self):
        if self._db is None:
            raise Error(self._lib.name("Close"), reason="the database is closed")

    def _failure(self, verb, code=None, reason=None):
        text = self._lib.last_error() if self._lib.last_error else None
        return Error(self._lib.name(verb), code, text, reason)

    def _not_found(self):
        """True when a null record means no record rather than a failure."""
        if not self._lib.last_error:
            return True
        text = self._lib.last_error()
        return text is None or text == _RECORD_NOT_FOUND

    def _record(self, view):
        """Copies the record out of the library's view at once."""
        if not view:
            return None
        view = view.contents
        key = ctypes.string_at(view.key.bytes, view.key.length) if view.key.length > 0 else b""
        data = ctypes.string_at(view.data.bytes, view.data.length) if view.data.length > 0 else b""
        if self.collate and view.record_date != 0:
            author = ctypes.string_at(view.record_author) if view.record_author else b""
            return Record(key, data, author.decode("cp1252", "replace"), view.record_date)
        return Record(key, data)

    def _get(self, key, mode):
        field = self._field(key)
        record = self._record(self._lib.call("Get", self._db, ctypes.byref(field), int(mode)))
        if record is None and not self._not_found():
            raise self._failure("Get")
        return record

    # --- records ------------------------------------------------------------

    def get(self, key, mode=GetMode.EXACT):
        """The record `mode` finds for `key`, or None when there is none.

        Modes: GetMode members or "exact"/"==", "at_or_after"/">=",
        "after"/">", "at_or_before"/"<=", "before"/"<".
        """
        self._check_open()
        return self._get(self._key_bytes(key), _get_mode(mode))

    def __getitem__(self, key):
        record = self.get(key)
        if record is None:
            raise KeyError(key)
        return record.data

    def __contains__(self, key):
        return self.get(key) is not None

    def record(self, key):
        """The record with exactly this key (KeyError when absent)."""
        record = self.get(key)
        if record is None:
            raise KeyError(key)
        return record

    def store(self, key, data, author=None, date=None):
        """Stores a record; True when it is new, False when it replaced one.

        Collating databases only: `date` (int seconds since 1970 UTC, a date or
        a datetime; naive ones are UTC) and `author` (str of at most 25
        Windows-1252 bytes, needs a date) are kept with the record.
        """
        self._check_open()
        key = self._key_bytes(key)
        data = self._bytes(data, "data block")
        author_bytes = None
        seconds = 0
        if author is not None or date is not None:
            if not self.collate:
                raise ValueError("only collating databases keep an author and a date")
            if date is None:
                raise ValueError("an author is kept only with a date")
            seconds = _seconds(date)
            author_bytes = (author or "").encode("cp1252")
            if b"\0" in author_bytes or len(author_bytes) > _AUTHOR_LIMIT:
                raise ValueError("an author has at most %d bytes and no NUL" % _AUTHOR_LIMIT)
            if not data or data[0] == 0:
                # The record would not be recognised as attributed.
                raise ValueError("dated data must not be empty or begin with a NUL")
        elif self.collate and _reads_as_attributed(data):
            raise ValueError("these data would read back as a dated record")
        key_field, data_field = self._field(key), self._field(data)
        result = self._lib.call("Store", self._db, ctypes.byref(key_field),
                                ctypes.byref(data_field), author_bytes, seconds)
        if result < 0:
            raise self._failure("Store", result)
        return result == 1

    def __setitem__(self, key, data):
        self.store(key, data)

    def delete(self, key):
        """Deletes the record with exactly this key (KeyError when absent)."""
        self._check_open()
        key = self._key_bytes(key)
        if self._get(key, GetMode.EXACT) is None:
            raise KeyError(key)
        field = self._field(key)
        result = self._lib.call("Delete", self._db, ctypes.byref(field))
        if result < 0:
            raise self._failure("Delete", result)

    def __delitem__(self, key):
        self.delete(key)

    # --- walks --------------------------------------------------------------

    def next(self):
        """The record after the library's position (None at the end)."""
        self._check_open()
        record = self._record(self._lib.call("Next", self._db, None))
        if record is None and not self._not_found():
            raise self._failure("Next")
        return record

    def prev(self):
        """The record before the library's position (None at the start)."""
        self._check_open()
        record = self._record(self._lib.call("Prev", self._db, None))
        if record is None and not self._not_found():
            raise self._failure("Prev")
        return record

    def _last(self):
        """The last record (None when empty)."""
        # Byte order: longer than any key, of the greatest byte. Collation:
        # the greatest first weight (0xBF); keys that begin with a separator
        # may still follow it.
        guess = b"\xbf" * 600 if self.collate else b"\xff" * 3055
        record = self._get(guess, GetMode.AT_OR_BEFORE)
        if record is None:
            record = self._get(b"", GetMode.AT_OR_AFTER)
        if record is None:
            return None
        # Whatever lies after the guess is walked to; the guess is exact for
        # byte order.
        while True:
            following = self._get(record.key, GetMode.AFTER)
            if following is None:
                return record
            record = following

    def items(self, start=None, reverse=False, inclusive=True, filter=None):
        """Records in key order from `start` (None: from the first, or the
        last going back), backward when `reverse`; `start` itself is included
        when `inclusive`. `filter` is a RecordFilter or None. The library's
        own filter, when on, applies as well.

        The walk steps with Next/Prev while nothing else used the library
        since its last step, and otherwise finds its place again by key, so
        the loop body may use this and other databases.
        """
        self._check_open()
        if start is not None:
            start = self._key_bytes(start)
        step, again = ("Prev", GetMode.BEFORE) if reverse else ("Next", GetMode.AFTER)
        # True while the library's position is on the record just delivered.
        positioned = not (start is None and reverse)
        if start is None:
            record = self._last() if reverse else self._get(b"", GetMode.AT_OR_AFTER)
        elif reverse:
            record = self._get(start, GetMode.AT_OR_BEFORE if inclusive else GetMode.BEFORE)
        else:
            record = self._get(start, GetMode.AT_OR_AFTER if inclusive else GetMode.AFTER)
        while record is not None:
            seen = self._lib.calls
            if filter is None or filter.passes(record):
                yield record
                self._check_open()
            if positioned and self._lib.calls == seen:
                view = self._lib.call(step, self._db, None)
                following = self._record(view)
                if following is None and not self._not_found():
                    raise self._failure(step)
            else:
                following = self._get(record.key, again)
            positioned = True
            record = following

    def __iter__(self):
        for record in self.items():
            yield record.key

    def keys(self, start=None, reverse=False):
        return (record.key for record in self.items(start, reverse))

    def values(self, start=None, reverse=False):
        return (record.data for record in self.items(start, reverse))

    def __len__(self):
        return sum(1 for _ in self.items())

    # --- the library's filter -------------------------------------------------

    @property
    def filter_on(self):
        """Whether the library's filter is on (its walks skip records)."""
        self._check_open()
        return self._lib.call("GetFilter", self._db) != 0

    def set_filter(self, on):
        """Switches the library's filter; the state it is in afterwards. It
        stays off while its settings would pass every record."""
        self._check_open()
        return self._lib.call("SetFilter", self._db, 1 if on else 0) != 0

    def edit_filter(self, parent=None):
        """Shows the library's filter dialog (author, since, before, records
        without a date) and switches the filter by its result; needs a display.
        True when the filter is on afterwards."""
        self._check_open()
        result = self._lib.call("MakeFilter", self._db, parent)
        if result == -1:
            raise self._failure("MakeFilter", result, "the filter dialog could not be shown")
        return result != 0

    # --- closing ------------------------------------------------------------

    @property
    def name(self):
        """The full path name the library keeps for the file."""
        self._check_open()
        value = self._lib.call("Fname", self._db, 0)
        return os.fsdecode(value) if value is not None else None

    @property
    def closed(self):
        return self._db is None

    def _close(self, mode):
        if self._db is None:
            return
        number, self._db = self._db, None
        self._lib.open_databases.pop(number, None)
        result = self._lib.call("Close", number, mode)
        if result < 0:
            raise self._failure("Close", result)

    def commit(self):
        """Commits the update cycle and closes the database."""
        self._close(_CLOSE_COMMIT)

    def discard(self):
        """Discards the update cycle (a file created by this open is deleted)
        and closes the database."""
        self._close(_CLOSE_DISCARD)

    close = commit

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.commit()
        else:
            self.discard()
        return False

    def __del__(self):
        try:
            self.discard()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self._db is None else "db %d" % self._db
        return "<vrnwex.Database %r %s>" % (self.path, state)


def _reads_as_attributed(data):
    """The libraries' recognition rule for data that carry a date and author."""
    if len(data) < 6:
        return False
    nul = data.find(b"\0", 4, min(29, len(data) - 1) + 1)
    return nul >= 0 and nul + 1 < len(data) and data[nul + 1] != 0


def open(path, mode="r", collate=False):
    """Opens a database file.

    mode: "r" read only, "w" read and write an existing file, "c" create (or
    empty) the file. collate: False for the byte-order library (VRN32), True
    for the German dictionary collation with dated, attributed records
    (WEX32). Returns a Database; as a context manager it commits on a normal
    exit and discards on an exception.
    """
    if mode not in _OPEN_MODES:
        raise ValueError("mode is 'r', 'w' or 'c', not %r" % (mode,))
    library = _library.load("WEX32" if collate else "VRN32")
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("a path has no NUL")
    extra = (0, 0) if collate else (0,)
    number = library.call("Open", name, _OPEN_MODES[mode], *extra)
    if number < 0:
        text = library.last_error() if library.last_error else None
        raise Error(library.name("Open"), number, text,
                    "cannot open %s (missing, not a database, or %d already open)"
                    % (os.fsdecode(path), MAX_DATABASES))
    if number in library.open_databases:
        # A read-only open of a file already open gives that database back.
        raise Error(library.name("Open"), number, None,
                    "%s is already open in this process" % os.fsdecode(path))
    database = Database(library, number, path, mode, collate)
    library.open_databases[number] = database
    return database
