"""Runs the tests against the libraries of the checkout's build tree (or the
directory VRNWEX_LIBRARY_DIR names), and without a display: the libraries'
dialogs and message boxes then fail instead of opening a window."""

import os
import sys
from pathlib import Path

import pytest

os.environ.pop("DISPLAY", None)
os.environ.pop("WAYLAND_DISPLAY", None)

_PYTHON = Path(__file__).resolve().parent.parent
os.environ.setdefault("VRNWEX_LIBRARY_DIR", str(_PYTHON.parent / "build"))
sys.path.insert(0, str(_PYTHON))

import vrnwex  # noqa: E402


@pytest.fixture(params=[False, True], ids=["VRN32", "WEX32"])
def collate(request):
    """Both libraries, for what they share."""
    return request.param


@pytest.fixture
def new_db(tmp_path, collate):
    """A created database of either library; discarded if a test leaves it open."""
    db = vrnwex.open(tmp_path / "records.db", "c", collate=collate)
    yield db
    db.discard()


@pytest.fixture(autouse=True)
def no_display():
    assert "DISPLAY" not in os.environ
    yield
