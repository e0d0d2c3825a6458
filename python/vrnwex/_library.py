"""Finding, loading and describing the two shared libraries.

The libraries are looked up in this order, the first hit wins:

1. the directory named by the environment variable ``VRNWEX_LIBRARY_DIR``
   (when it is set, only there);
2. the build tree of a checkout: ``../build`` relative to the ``python/``
   directory that holds this package;
3. the system loader: ``ctypes.util.find_library`` and then the plain
   soname (``libVRN32.so.1``, ``libWEX32.so.1``; ``VRN32.dll`` and
   ``WEX32.dll`` on Windows).

Nothing here calls the libraries' ``Error`` exports: they show a message box,
which is a modal window when a display is available. The text of the last
failure is read through a ``VrnLastError``/``WexLastError`` export
(``const char* (void)``) when the loaded library has one.
"""

import ctypes
import ctypes.util
import os
import sys
import weakref
from pathlib import Path

ENV_DIR = "VRNWEX_LIBRARY_DIR"

_WINDOWS = sys.platform == "win32"


class FieldRef(ctypes.Structure):
    """The caller's description of a key or a data block."""

    _fields_ = [("bytes", ctypes.c_void_p), ("length", ctypes.c_int16)]


class RecordView(ctypes.Structure):
    """The library's one record view; valid only until the next call."""

    _fields_ = [
        ("key", FieldRef),
        ("data", FieldRef),
        ("match_state", ctypes.c_int16),
        ("first_match_length", ctypes.c_int16),
        ("second_match_length", ctypes.c_int16),
        ("record_author", ctypes.c_void_p),
        ("record_date", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


_RECORD_P = ctypes.POINTER(RecordView)
_FIELD_P = ctypes.POINTER(FieldRef)
_I32 = ctypes.c_int32


def _file_names(stem):
    if _WINDOWS:
        return [stem + ".dll"]
    return ["lib%s.so.1" % stem, "lib%s.so" % stem]


def _checkout_build_dir():
    """The checkout's build/ when this package runs from python/ of a
    checkout (not from an installed copy), else None."""
    python = Path(__file__).resolve().parent.parent
    if not (python / "pyproject.toml").is_file():
        return None
    return python.parent / "build"


def candidates(stem):
    """The paths or names tried for library `stem` (VRN32 or WEX32), in order."""
    configured = os.environ.get(ENV_DIR)
    if configured:
        return [str(Path(configured) / name) for name in _file_names(stem)]
    found = []
    build = _checkout_build_dir()
    for name in _file_names(stem):
        if build is not None and (build / name).is_file():
            found.append(str(build / name))
    located = ctypes.util.find_library(stem)
    if located:
        found.append(located)
    found.append(_file_names(stem)[0])
    return found


class Library:
    """One loaded library with its prototypes.

    Every call goes through :meth:`call`, which counts calls: a walk that sees
    the count unchanged since its own last call knows the library's position
    is still the one it left.
    """

    def __init__(self, prefix, dll, path):
        self.prefix = prefix  # "Vrn" or "Wex"
        self.path = path
        self.calls = 0
        # number -> Database; weak, so a dropped Database is discarded.
        self.open_databases = weakref.WeakValueDictionary()
        self._dll = dll
        self._functions = {}
        f = self._declare
        f("Open", _I32, [ctypes.c_char_p, _I32, _I32] + ([_I32] if prefix == "Wex" else []))
        f("Close", _I32, [_I32, _I32])
        f("Get", _RECORD_P, [_I32, _FIELD_P, _I32])
        f("Next", _RECORD_P, [_I32, _FIELD_P])
        f("Prev", _RECORD_P, [_I32, _FIELD_P])
        f("Store", _I32, [_I32, _FIELD_P, _FIELD_P, ctypes.c_char_p, _I32])
        f("Delete", _I32, [_I32, _FIELD_P])
        f("Fname", ctypes.c_char_p, [_I32, _I32])
        f("MakeFilter", _I32, [_I32, ctypes.c_void_p])
        f("SetFilter", _I32, [_I32, _I32])
        f("GetFilter", _I32, [_I32])
        self.last_error = self._find_last_error()

    def _declare(self, verb, restype, argtypes):
        function = getattr(self._dll, self.prefix + verb)
        function.restype = restype
        function.argtypes = argtypes
        self._functions[verb] = function

    def _find_last_error(self):
        """A callable giving the last failure's text (or None), or None."""
        try:
            function = getattr(self._dll, self.prefix + "LastError")
        except AttributeError:
            return None
        function.restype = ctypes.c_char_p
        function.argtypes = []

        def text():
            value = function()
            return value.decode("cp1252", "replace") if value else None

        return text

    def name(self, verb):
        return self.prefix + verb

    def call(self, verb, *args):
        self.calls += 1
        return self._functions[verb](*args)

    def resolved_names(self):
        """The export names this object has looked up in the library."""
        return set(self._functions) | ({"LastError"} if self.last_error else set())


_loaded = {}


def load(stem):
    """The Library for stem "VRN32" or "WEX32", loaded on first use."""
    if stem in _loaded:
        return _loaded[stem]
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL
    errors = []
    for candidate in candidates(stem):
        try:
            dll = loader(candidate)
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
            continue
        library = Library("Vrn" if stem == "VRN32" else "Wex", dll, candidate)
        _loaded[stem] = library
        return library
    raise OSError("cannot load %s; tried %s" % (stem, "; ".join(errors)))
