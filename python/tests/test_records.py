"""Records in both libraries: store, get in every mode, walks, delete, the
update cycle and the limits."""

import pytest

import vrnwex
from vrnwex import GetMode

KEYS = [b"b", b"d", b"f"]


@pytest.fixture
def three(new_db):
    for key in KEYS:
        new_db[key] = b"data of " + key
    return new_db


class TestStore:
    def test_new_then_replaced(self, new_db):
        assert new_db.store(b"k", b"one") is True
        assert new_db.store(b"k", b"two") is False
        assert new_db[b"k"] == b"two"
        assert len(new_db) == 1

    def test_setitem_getitem_contains(self, new_db):
        new_db[b"k"] = b"v"
        assert b"k" in new_db
        assert b"x" not in new_db
        assert new_db[b"k"] == b"v"
        with pytest.raises(KeyError):
            new_db[b"x"]

    @pytest.mark.parametrize("data", [b"", b"x", bytes(range(1, 256)) * 12, b"y" * 3062])
    def test_data_round_trip(self, new_db, data):
        new_db[b"key"] = data
        assert new_db[b"key"] == data

    @pytest.mark.parametrize("key, data", [
        (b"k", b"d" * 3063),
        (b"k" * 3055, b"d"),
    ])
    def test_over_the_limits_is_refused(self, new_db, key, data):
        with pytest.raises(vrnwex.Error) as caught:
            new_db.store(key, data)
        assert caught.value.code == -1
        assert key not in new_db

    def test_longest_keys(self, new_db, collate):
        longest = 1000 if collate else 3054
        keys = [bytes([65 + n]) * longest for n in range(5)] + [b"m" * 1500]
        if collate:
            keys.pop()
        for n, key in enumerate(keys):
            new_db[key] = b"%d" % n * 1000
        for n, key in enumerate(keys):
            assert new_db[key] == b"%d" % n * 1000
        assert [r.key for r in new_db.items()] == sorted(keys, key=bytes.lower)
        with pytest.raises(vrnwex.Error):
            new_db.store(b"z" * (longest + 1), b"v")

    def test_long_key_with_full_data(self, new_db, collate):
        key = b"q" * (1000 if collate else 3054)
        new_db[key] = b"z" * 3062
        assert new_db.record(key) == vrnwex.Record(key, b"z" * 3062)

    @pytest.mark.parametrize("bad, error", [
        ("text key", None),
        (12, TypeError),
        (b"k" * 40000, ValueError),
    ])
    def test_key_types(self, new_db, collate, bad, error):
        if error is None:
            error = None if collate else TypeError
        if error is None:
            new_db[bad] = b"v"
            assert new_db[bad] == b"v"
        else:
            with pytest.raises(error):
                new_db[bad] = b"v"



def test_author_and_date_only_in_collating_databases(tmp_path):
    with vrnwex.open(tmp_path / "plain.db", "c") as db:
        with pytest.raises(ValueError):
            db.store(b"k", b"v", author="a", date=5)
        with pytest.raises(ValueError):
            db.store(b"k", b"v", date=5)
        assert b"k" not in db


# Keys b, d, f: what each mode finds.
GET_TABLE = [
    (b"d", GetMode.EXACT, b"d"),
    (b"c", GetMode.EXACT, None),
    (b"c", GetMode.AT_OR_AFTER, b"d"),
    (b"d", GetMode.AT_OR_AFTER, b"d"),
    (b"g", GetMode.AT_OR_AFTER, None),
    (b"", GetMode.AT_OR_AFTER, b"b"),
    (b"d", GetMode.AFTER, b"f"),
    (b"c", GetMode.AFTER, b"d"),
    (b"f", GetMode.AFTER, None),
    (b"c", GetMode.AT_OR_BEFORE, b"b"),
    (b"d", GetMode.AT_OR_BEFORE, b"d"),
    (b"a", GetMode.AT_OR_BEFORE, None),
    (b"d", GetMode.BEFORE, b"b"),
    (b"e", GetMode.BEFORE, b"d"),
    (b"b", GetMode.BEFORE, None),
    (b"z", GetMode.BEFORE, b"f"),
]


class TestGet:
    @pytest.mark.parametrize("key, mode, found", GET_TABLE)
    def test_modes(self, three, key, mode, found):
        record = three.get(key, mode)
        if found is None:
            assert record is None
        else:
            assert record.key == found
            assert record.data == b"data of " + found

    @pytest.mark.parametrize("name, mode", [
        ("exact", GetMode.EXACT), ("==", GetMode.EXACT),
        (">=", GetMode.AT_OR_AFTER), ("at_or_after", GetMode.AT_OR_AFTER),
        (">", GetMode.AFTER), ("after", GetMode.AFTER),
        ("<=", GetMode.AT_OR_BEFORE), ("at_or_before", GetMode.AT_OR_BEFORE),
        ("<", GetMode.BEFORE), ("before", GetMode.BEFORE),
        (1, GetMode.AT_OR_AFTER), (-2, GetMode.BEFORE),
    ])
    def test_mode_names(self, three, name, mode):
        assert three.get(b"c", name) == three.get(b"c", mode)

    @pytest.mark.parametrize("mode", ["sideways", 3, -3])
    def test_unknown_modes(self, three, mode):
        with pytest.raises(ValueError):
            three.get(b"d", mode)

    def test_next_and_prev_step_from_the_position(self, three):
        assert three.get(b"d").key == b"d"
        assert three.next().key == b"f"
        assert three.next() is None
        assert three.get(b"d").key == b"d"
        assert three.prev().key == b"b"
        assert three.prev() is None


class TestWalks:
    @pytest.mark.parametrize("start, reverse, inclusive, expected", [
        (None, False, True, KEYS),
        (None, True, True, KEYS[::-1]),
        (b"d", False, True, [b"d", b"f"]),
        (b"d", False, False, [b"f"]),
        (b"c", False, False, [b"d", b"f"]),
        (b"d", True, True, [b"d", b"b"]),
        (b"d", True, False, [b"b"]),
        (b"e", True, True, [b"d", b"b"]),
        (b"z", True, True, KEYS[::-1]),
        (b"z", False, True, []),
        (b"a", True, True, []),
    ])
    def test_from_any_key(self, three, start, reverse, inclusive, expected):
        got = [r.key for r in three.items(start=start, reverse=reverse, inclusive=inclusive)]
        assert got == expected

    def test_empty(self, new_db):
        assert list(new_db.items()) == []
        assert list(new_db.items(reverse=True)) == []
        assert len(new_db) == 0

    @pytest.mark.parametrize("reverse", [False, True])
    def test_many_pages(self, new_db, reverse):
        keys = [b"%05d-" % (n * 7919 % 4000) + b"p" * (n % 300) for n in range(4000)]
        for key in keys:
            new_db[key] = key[:6]
        walked = [r.key for r in new_db.items(reverse=reverse)]
        assert walked == sorted(keys, reverse=reverse)
        assert all(new_db[key] == key[:6] for key in keys[::97])

    @pytest.mark.parametrize("reverse", [False, True])
    def test_loop_body_may_use_the_library(self, tmp_path, new_db, collate, reverse):
        keys = [b"%04d" % n for n in range(600)]
        for key in keys:
            new_db[key] = b"v"
        walked = []
        with vrnwex.open(tmp_path / "other.db", "c", collate=collate) as other:
            for record in new_db.items(reverse=reverse):
                walked.append(record.key)
                other[record.key] = new_db[record.key]
                assert new_db.get(b"0300", GetMode.AFTER).key == b"0301"
            assert len(other) == 600
        assert walked == sorted(keys, reverse=reverse)

    def test_delete_while_walking(self, new_db):
        keys = [b"%04d" % n for n in range(500)]
        for key in keys:
            new_db[key] = b"v"
        for record in new_db.items():
            if int(record.key) % 2:
                del new_db[record.key]
        assert list(new_db) == keys[::2]


class TestDelete:
    def test_delete(self, three):
        del three[b"d"]
        assert b"d" not in three
        assert list(three) == [b"b", b"f"]

    @pytest.mark.parametrize("key", [b"c", b"", b"d" * 3000])
    def test_absent_key(self, three, key):
        with pytest.raises(KeyError):
            del three[key]
        assert list(three) == KEYS

    def test_everything(self, three):
        for key in KEYS:
            three.delete(key)
        assert list(three.items(reverse=True)) == []


class TestCycle:
    def test_commit_keeps_and_discard_drops(self, tmp_path, collate):
        path = tmp_path / "cycle.db"
        with vrnwex.open(path, "c", collate=collate) as db:
            db[b"kept"] = b"1"
        db = vrnwex.open(path, "w", collate=collate)
        db[b"dropped"] = b"2"
        del db[b"kept"]
        db.discard()
        with vrnwex.open(path, "r", collate=collate) as db:
            assert list(db.items()) == [vrnwex.Record(b"kept", b"1")]

    def test_exception_in_with_discards(self, tmp_path, collate):
        path = tmp_path / "cycle.db"
        with vrnwex.open(path, "c", collate=collate) as db:
            db[b"a"] = b"1"
        with pytest.raises(RuntimeError):
            with vrnwex.open(path, "w", collate=collate) as db:
                db[b"a"] = b"changed"
                raise RuntimeError("stop")
        assert db.closed
        with vrnwex.open(path, "r", collate=collate) as db:
            assert db[b"a"] == b"1"

    def test_discarding_a_created_file_deletes_it(self, tmp_path, collate):
        path = tmp_path / "gone.db"
        db = vrnwex.open(path, "c", collate=collate)
        db[b"a"] = b"1"
        db.discard()
        assert not path.exists()

    def test_create_empties(self, tmp_path, collate):
        path = tmp_path / "again.db"
        with vrnwex.open(path, "c", collate=collate) as db:
            db[b"a"] = b"1"
        with vrnwex.open(path, "c", collate=collate) as db:
            assert len(db) == 0

    @pytest.mark.parametrize("use", [
        lambda db: db[b"a"],
        lambda db: db.store(b"a", b"1"),
        lambda db: list(db.items()),
        lambda db: db.next(),
    ])
    def test_closed_database_refuses(self, tmp_path, collate, use):
        db = vrnwex.open(tmp_path / "c.db", "c", collate=collate)
        db.commit()
        with pytest.raises(vrnwex.Error, match="closed"):
            use(db)
        db.commit()  # closing again does nothing

    def test_read_only_refuses_changes(self, tmp_path, collate):
        path = tmp_path / "ro.db"
        with vrnwex.open(path, "c", collate=collate) as db:
            db[b"a"] = b"1"
        with vrnwex.open(path, "r", collate=collate) as db:
            with pytest.raises(vrnwex.Error):
                db[b"b"] = b"2"
            with pytest.raises(vrnwex.Error):
                del db[b"a"]
            assert list(db) == [b"a"]

    @pytest.mark.parametrize("mode", ["r", "w"])
    def test_missing_file(self, tmp_path, collate, mode):
        with pytest.raises(vrnwex.Error, match="Open"):
            vrnwex.open(tmp_path / "missing.db", mode, collate=collate)

    def test_not_a_database(self, tmp_path, collate):
        path = tmp_path / "text.db"
        path.write_bytes(b"not records\n" * 1000)
        with pytest.raises(vrnwex.Error):
            vrnwex.open(path, "w", collate=collate)
        assert path.read_bytes() == b"not records\n" * 1000

    @pytest.mark.parametrize("mode", ["x", "rw", 0x22])
    def test_unknown_open_mode(self, tmp_path, collate, mode):
        with pytest.raises(ValueError):
            vrnwex.open(tmp_path / "m.db", mode, collate=collate)

    def test_sixteen_at_most(self, tmp_path, collate):
        open_now = []
        try:
            for n in range(vrnwex.MAX_DATABASES):
                db = vrnwex.open(tmp_path / ("%d.db" % n), "c", collate=collate)
                db[b"n"] = b"%d" % n
                open_now.append(db)
            with pytest.raises(vrnwex.Error):
                vrnwex.open(tmp_path / "17.db", "c", collate=collate)
            # More than 8 open: walks still work through every database.
            for n, db in enumerate(open_now):
                assert [r.data for r in db.items(reverse=n % 2 == 1)] == [b"%d" % n]
        finally:
            for db in open_now:
                db.commit()
        with vrnwex.open(tmp_path / "17.db", "c", collate=collate) as db:
            assert len(db) == 0

    def test_file_open_twice(self, tmp_path, collate):
        path = tmp_path / "twice.db"
        with vrnwex.open(path, "c", collate=collate) as db:
            db[b"a"] = b"1"
            with pytest.raises(vrnwex.Error, match="already open"):
                vrnwex.open(path, "r", collate=collate)
            with pytest.raises(vrnwex.Error):
                vrnwex.open(path, "w", collate=collate)
            assert db[b"a"] == b"1"
            assert db.name == str(path)
