"""The collating library: dictionary order, Windows-1252 text keys, records
with author and date, and the record filter."""

import datetime

import pytest

import vrnwex

UTC = datetime.timezone.utc


@pytest.fixture
def wex(tmp_path):
    db = vrnwex.open(tmp_path / "dictionary.wex", "c", collate=True)
    yield db
    db.discard()


class TestOrder:
    @pytest.mark.parametrize("lower, higher", [
        ("Apfel", "Äpfel"),       # equal letters: the one with more accents later
        ("Äpfel", "apfelbaum"),
        ("Bar", "bär"),
        ("bär", "Birne"),
        ("ol", "Öl"),
        ("Öl", "Straße"),
        ("a b", "a-b"),           # a hyphen is not a separator
        ("Strasse", "Zebra"),
    ])
    def test_pairs(self, wex, lower, higher):
        wex[higher] = b"h"
        wex[lower] = b"l"
        assert [r.data for r in wex.items()] == [b"l", b"h"]
        assert [r.data for r in wex.items(reverse=True)] == [b"h", b"l"]
        assert wex.get(lower, ">").data == b"h"
        assert wex.get(higher, "<").data == b"l"

    @pytest.mark.parametrize("one, other", [
        ("ABC", "abc"),
        ("Zebra", "ZEBRA"),
        ("a b", "A.B"),
        ("a b", "a  b"),
    ])
    def test_equal_keys_are_one_record(self, wex, one, other):
        assert wex.store(one, b"first") is True
        assert other in wex
        assert wex[other] == b"first"
        assert wex.store(other, b"second") is False
        assert len(wex) == 1
        assert wex[one] == b"second"

    @pytest.mark.parametrize("keys", [
        ["zz", "yy", "ÿÿ"],
        ["¿x", "zebra", "\xbb"],
        [" zebra", "...", "z", "Öl"],
        ["a", "'quoted'", "-minus", "ZZ" * 400],
    ])
    def test_walks_back_from_the_end(self, wex, keys):
        for key in keys:
            wex[key] = key.encode("cp1252")
        forward = [r.key for r in wex.items()]
        assert sorted(forward) == sorted(k.encode("cp1252") for k in keys)
        assert [r.key for r in wex.items(reverse=True)] == forward[::-1]
        assert [r.key for r in wex.items(start=forward[-1], reverse=True)] == forward[::-1]

    def test_text_keys_are_windows_1252(self, wex):
        wex["Größe"] = b"v"
        assert wex.get(b"Gr\xf6\xdfe").key == "Größe".encode("cp1252")
        assert list(wex) == [b"Gr\xf6\xdfe"]
        with pytest.raises(UnicodeEncodeError):
            wex["Ωmega"] = b"v"

    def test_long_keys(self, wex):
        keys = ["Wort%03d " % n + "ä" * 600 + "x" * 390 for n in range(20)]
        for n, key in enumerate(keys):
            assert len(key.encode("cp1252")) == 998
            wex[key] = b"%d" % n + b"." * 3000
        assert [r.data.split(b".")[0] for r in wex.items(start=keys[10], reverse=True)] == [
            b"%d" % n for n in range(10, -1, -1)]
        del wex[keys[3]]
        assert keys[3] not in wex
        assert len(wex) == 19


class TestDatedRecords:
    @pytest.mark.parametrize("author, date, seconds", [
        ("Hans", 1_000_000, 1_000_000),
        ("Jürgen", datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=UTC), 981173106),
        ("", datetime.datetime(2001, 2, 3, 4, 5, 6), 981173106),  # naive: UTC
        (None, datetime.date(1999, 12, 31), 946598400),
        ("x" * 25, -5, -5),
        ("Ende", 2 ** 31 - 1, 2 ** 31 - 1),
    ])
    def test_round_trip(self, wex, author, date, seconds):
        wex.store("Eintrag", b"Text", author=author, date=date)
        record = wex.record("Eintrag")
        assert record == vrnwex.Record(b"Eintrag", b"Text", author or "", seconds)
        assert record.datetime == datetime.datetime.fromtimestamp(seconds, UTC)
        assert wex["Eintrag"] == b"Text"
        assert list(wex.items()) == [record]

    def test_undated_record_has_none(self, wex):
        wex["a"] = b"plain"
        record = wex.record("a")
        assert (record.author, record.date, record.datetime) == (None, None, None)

    def test_replacing_changes_attributes(self, wex):
        assert wex.store("k", b"one", author="A", date=10) is True
        assert wex.store("k", b"two", author="B", date=20) is False
        assert wex.record("k") == vrnwex.Record(b"k", b"two", "B", 20)
        wex["k"] = b"three"
        assert wex.record("k") == vrnwex.Record(b"k", b"three")

    def test_longest_dated_data(self, wex):
        wex.store("k" * 1000, b"d" * 3053, author="Hans", date=77)
        assert wex.record("k" * 1000) == vrnwex.Record(b"k" * 1000, b"d" * 3053, "Hans", 77)
        with pytest.raises(vrnwex.Error):
            wex.store("m", b"d" * 3054, author="Hans", date=77)

    @pytest.mark.parametrize("kwargs", [
        dict(data=b"v", author="A"),                     # an author needs a date
        dict(data=b"v", author="A", date=0),
        dict(data=b"v", author="A", date=2 ** 31),
        dict(data=b"v", author="x" * 26, date=1),
        dict(data=b"v", author="a\0b", date=1),
        dict(data=b"", author="A", date=1),              # would not read back dated
        dict(data=b"\0v", author="A", date=1),
        dict(data=b"\1\0\0\0A\0rest"),                   # would read back dated
    ])
    def test_refused_before_the_library(self, wex, kwargs):
        with pytest.raises(ValueError):
            wex.store("k", **kwargs)
        assert "k" not in wex

    @pytest.mark.parametrize("data", [b"\0\0\0\0\0\0", b"abcd\0\0", b"abc\0def", b"x" * 40])
    def test_undated_data_that_stay_undated(self, wex, data):
        wex["k"] = data
        assert wex.record("k") == vrnwex.Record(b"k", data)

    def test_bad_date_type(self, wex):
        with pytest.raises(TypeError):
            wex.store("k", b"v", date="2001-01-01")


def _filled(db):
    db.store("a", b"1", author="Anna", date=100)
    db.store("b", b"2", author="Bert", date=200)
    db["c"] = b"3"
    db.store("d", b"4", author="Anna", date=300)
    db.store("e", b"5", date=400)
    return db


class TestRecordFilter:
    @pytest.mark.parametrize("settings, keys", [
        (dict(), b"abcde"),
        (dict(undated=False), b"abde"),
        (dict(author="Anna"), b"acd"),
        (dict(author="anna"), b"c"),                     # case-sensitive
        (dict(author="Anna", undated=False), b"ad"),
        (dict(since=200), b"bcde"),
        (dict(before=200), b"abc"),
        (dict(since=200, before=300, undated=False), b"bd"),
        (dict(author="", undated=False), b"e"),
        (dict(since=datetime.datetime.fromtimestamp(300, UTC)), b"cde"),
    ])
    def test_settings(self, wex, settings, keys):
        _filled(wex)
        chosen = vrnwex.RecordFilter(**settings)
        forward = b"".join(r.key for r in wex.items(filter=chosen))
        backward = b"".join(r.key for r in wex.items(reverse=True, filter=chosen))
        assert forward == keys
        assert backward == keys[::-1]
        assert b"".join(r.key for r in wex.items(start="c", filter=chosen)) == bytes(
            k for k in keys if k >= ord("c"))

    def test_library_filter_passes_everything_after_open(self, wex):
        _filled(wex)
        assert wex.filter_on is False
        # Settings that pass every record keep the filter off.
        assert wex.set_filter(True) is False
        assert wex.filter_on is False
        assert len(wex) == 5

    def test_filter_dialog_needs_a_display(self, wex):
        _filled(wex)
        with pytest.raises(vrnwex.Error, match="MakeFilter"):
            wex.edit_filter()
        # The dialog could not be shown: the filter is on with the settings
        # as they were, which pass every record.
        assert wex.filter_on is True
        assert b"".join(wex) == b"abcde"
        assert wex.set_filter(False) is False
        assert wex.filter_on is False

    def test_byte_order_library_has_the_filter_exports_too(self, tmp_path):
        with vrnwex.open(tmp_path / "v.db", "c") as db:
            db[b"k"] = b"v"
            assert db.filter_on is False
            assert db.set_filter(True) is False
