"""Kinds of entries for the picture and page tests, judged independently of
ptsim-inspect: by the man page's definitions (data/entry_kinds) and by the
entries of pictures.req worked out by hand (data/pictures.kinds)."""
from pathlib import Path

DATA = Path(__file__).resolve().parent / "data"


def _rows(name):
    for line in (DATA / name).read_text().splitlines():
        if line and not line.startswith("#"):
            yield line.split()


_BY_DEFINITION = {(int(level), int(v), int(rwx)): kind
                  for level, v, rwx, kind in _rows("entry_kinds")}


def kind(level, raw):
    """The kind of an entry of level (0, 1, 2) holding raw (a number, or a
    hexadecimal string as state --json writes it)."""
    raw = int(raw, 16) if isinstance(raw, str) else raw
    if raw == 0:
        return "empty"
    return _BY_DEFINITION[(level, raw & 1, int(raw & 0xe != 0))]


def hand_entries():
    """pictures.req's hand-derived entries: (line, pid, level, index, raw, kind)."""
    for line, pid, entry, raw, k in _rows("pictures.kinds"):
        yield int(line), int(pid), int(entry[2]), int(entry[4:-1]), int(raw, 16), k


def check_definitions(check):
    """Every level and combination has a kind in the table, and the
    hand-derived kinds are the table's."""
    check(len(_BY_DEFINITION) == 12, f"entry_kinds has {len(_BY_DEFINITION)} rows, not 12")
    for line, pid, level, index, raw, k in hand_entries():
        check(kind(level, raw) == k,
              f"pictures.kinds line {line} process {pid} lv{level}[{index}]: "
              f"{k}, but entry_kinds says {kind(level, raw)}")
