"""Finding the libraries, the record layout, and how failures are reported."""

import ctypes
from pathlib import Path

import pytest

import vrnwex
from vrnwex import _library


@pytest.mark.parametrize("stem", ["VRN32", "WEX32"])
def test_configured_directory_comes_first_and_alone(monkeypatch, tmp_path, stem):
    monkeypatch.setenv(vrnwex.ENV_DIR, str(tmp_path))
    found = vrnwex.candidates(stem)
    assert found and all(Path(p).parent == tmp_path for p in found)
    assert Path(found[0]).name == "lib%s.so.1" % stem


@pytest.mark.parametrize("stem", ["VRN32", "WEX32"])
def test_checkout_build_tree_then_system_loader(monkeypatch, stem):
    monkeypatch.delenv(vrnwex.ENV_DIR, raising=False)
    found = vrnwex.candidates(stem)
    build = Path(__file__).resolve().parents[2] / "build"
    assert Path(found[0]).parent == build
    assert found[-1] == "lib%s.so.1" % stem


@pytest.mark.parametrize("stem, prefix", [("VRN32", "Vrn"), ("WEX32", "Wex")])
def test_loaded_from_the_build_tree(stem, prefix):
    library = vrnwex.load(stem)
    assert library.prefix == prefix
    assert Path(library.path).parent == Path(__file__).resolve().parents[2] / "build"


def test_record_view_layout():
    pointer = ctypes.sizeof(ctypes.c_void_p)
    field = _library.FieldRef
    view = _library.RecordView
    if pointer == 4:
        expected = [0, 4, 8, 12, 16, 18, 20, 24, 28, 32]
    else:
        expected = [0, 8, 16, 24, 32, 34, 36, 40, 48, 52]
    offsets = [view.key.offset, view.key.offset + field.length.offset,
               view.data.offset, view.data.offset + field.length.offset,
               view.match_state.offset, view.first_match_length.offset,
               view.second_match_length.offset, view.record_author.offset,
               view.record_date.offset, view.reserved.offset]
    assert offsets == expected


def test_the_message_box_export_is_never_looked_up(tmp_path, collate):
    with vrnwex.open(tmp_path / "x", "c", collate=collate) as db:
        db[b"k"] = b"v"
        with pytest.raises(vrnwex.Error):
            db.store(b"k" * 3100, b"v")
        assert db.get(b"missing") is None
    library = vrnwex.load("WEX32" if collate else "VRN32")
    assert library.prefix + "Error" not in library._dll.__dict__
    assert "Error" not in library.resolved_names()


def test_error_carries_function_and_code_without_text(tmp_path, collate, monkeypatch):
    library = vrnwex.load("WEX32" if collate else "VRN32")
    monkeypatch.setattr(library, "last_error", None)
    with vrnwex.open(tmp_path / "x", "c", collate=collate) as db:
        with pytest.raises(vrnwex.Error) as caught:
            db.store(b"k" * 3100, b"v")
    assert caught.value.function == library.prefix + "Store"
    assert caught.value.code == -1
    assert caught.value.text is None
    assert "Store failed (returned -1)" in str(caught.value)


def test_error_uses_the_library_text_when_it_can_be_read(tmp_path, collate, monkeypatch):
    library = vrnwex.load("WEX32" if collate else "VRN32")
    texts = iter(["Invalid key or data field length or mode"])
    monkeypatch.setattr(library, "last_error", lambda: next(texts))
    with vrnwex.open(tmp_path / "x", "c", collate=collate) as db:
        with pytest.raises(vrnwex.Error, match="Invalid key or data field length") as caught:
            db.store(b"k" * 3100, b"v")
    assert caught.value.text == "Invalid key or data field length or mode"


@pytest.mark.parametrize("text, absent", [
    (None, True),
    ("Record not found", True),
    ("Vrn file corrupted", False),
])
def test_a_null_record_is_absent_or_a_failure_by_the_text(tmp_path, collate, monkeypatch,
                                                          text, absent):
    library = vrnwex.load("WEX32" if collate else "VRN32")
    with vrnwex.open(tmp_path / "x", "c", collate=collate) as db:
        monkeypatch.setattr(library, "last_error", lambda: text)
        if absent:
            assert db.get(b"nothing") is None
            with pytest.raises(KeyError):
                db[b"nothing"]
        else:
            with pytest.raises(vrnwex.Error, match="corrupted"):
                db.get(b"nothing")


def test_an_installed_copy_skips_the_build_tree(monkeypatch):
    monkeypatch.delenv(vrnwex.ENV_DIR, raising=False)
    monkeypatch.setattr(_library, "_checkout_build_dir", lambda: None)
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda stem: None)
    assert vrnwex.candidates("WEX32") == ["libWEX32.so.1"]


def test_a_dropped_database_is_discarded(tmp_path, collate):
    import gc
    path = tmp_path / "dropped.db"
    db = vrnwex.open(path, "c", collate=collate)
    db[b"k"] = b"v"
    del db
    gc.collect()
    assert not path.exists()
    # Its number is free again: all sixteen can be opened.
    opened = [vrnwex.open(tmp_path / ("%d.db" % n), "c", collate=collate) for n in range(16)]
    for db in opened:
        db.discard()
