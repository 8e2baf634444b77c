#!/usr/bin/env python3
"""The folders of src/ and tools/inspect/ in layers: each folder includes
only the folders its row of LAYERS names, each of them a row above it, so
that no two folders include each other.  The README's source map says the
same: its "may include" column is checked against LAYERS.  And no source
file of the kit is longer than MAX_KIT_LINES.

Usage: include_layers.py ROOT   (the source tree, holding README.md)
"""
import os
import re
import sys

SRC = ["stream", "format", "page_table", "request", "driver", "main"]
ANY_SRC = ["src/" + f for f in SRC]


def kit(*folders):
    return ["tools/inspect/" + f for f in folders]


# Bottom first: a folder may include only folders of rows above it.
LAYERS = [
    ("src/stream", []),
    ("src/format", ["src/stream"]),
    ("src/page_table", ["src/format", "src/stream"]),
    ("src/request", ["src/page_table", "src/format", "src/stream"]),
    ("src/driver", ["src/request", "src/format", "src/stream"]),
    ("src/main", ["src/driver"]),
    ("tools/inspect/launch", []),
    ("tools/inspect/base", kit("launch") + ANY_SRC),
    ("tools/inspect/replay", kit("base") + ANY_SRC),
    ("tools/inspect/run", kit("base", "launch") + ANY_SRC),
    ("tools/inspect/judge", kit("base", "replay", "run") + ANY_SRC),
    ("tools/inspect/gen", kit("base", "replay") + ANY_SRC),
    ("tools/inspect/cover", kit("base", "replay") + ANY_SRC),
    ("tools/inspect/diff", kit("base", "replay", "judge") + ANY_SRC),
    ("tools/inspect/view", kit("base", "replay", "run", "judge") + ANY_SRC),
    ("tools/inspect/compare", kit("base", "replay", "run", "judge", "view") + ANY_SRC),
    ("tools/inspect/hunt",
     kit("base", "replay", "run", "judge", "gen", "cover", "compare") + ANY_SRC),
    ("tools/inspect/grade", kit("base", "replay", "run", "judge", "view", "compare") + ANY_SRC),
    ("tools/inspect/cli",
     kit("base", "replay", "run", "judge", "gen", "cover", "diff", "view", "compare", "hunt",
         "grade")
     + ANY_SRC),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


# Headers that every folder may include, as they include nothing of the
# project themselves (checked below), so no cycle can pass through them:
# the build's choice between fast paths and plain twins (at the top of
# src, in no folder), and the entry vocabulary with the level and process
# counts, which the result block's grammar also counts by.
ROOT_HEADERS = {"fast_paths.h", "page_table/entry.h"}


def folder_of_include(name, kit_names):
    """The folder an #include "x/y.h" names: a kit folder or a src folder."""
    first = name.split("/", 1)[0] if "/" in name else None
    if first in kit_names:
        return "tools/inspect/" + first
    if first in SRC:
        return "src/" + first
    return None


def check_layers(problems):
    seen = set()
    for i, (folder, allowed) in enumerate(LAYERS):
        if folder in seen:
            problems.append(f"LAYERS: {folder} twice")
        seen.add(folder)
        below = {f for f, _ in LAYERS[:i]}
        for a in allowed:
            if a not in below:
                problems.append(f"LAYERS: {folder} may include {a}, which is not below it")


def check_includes(root, problems):
    layers = dict(LAYERS)
    kit_names = {f.split("/")[-1] for f in layers if f.startswith("tools/inspect/")}
    for top in ("src", "tools/inspect"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for fname in sorted(files):
                if not fname.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, fname)
                rel = os.path.relpath(path, root)
                folder = os.path.dirname(rel)
                if os.path.relpath(path, os.path.join(root, "src")) in ROOT_HEADERS:
                    with open(path, encoding="utf-8") as f:
                        if any(INCLUDE.match(line) for line in f):
                            problems.append(f"{rel}: includes a header of the project, which "
                                            "every folder may include only while it includes none")
                if folder == "src" and fname in ROOT_HEADERS:
                    continue
                if folder not in layers:
                    problems.append(f"{rel}: its folder {folder} has no row in LAYERS")
                    continue
                with open(path, encoding="utf-8") as f:
                    for no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) in ROOT_HEADERS:
                            continue
                        target = folder_of_include(m.group(1), kit_names)
                        if target is None:
                            problems.append(f"{rel}:{no}: #include \"{m.group(1)}\" names no "
                                            "folder of src or tools/inspect")
                        elif target != folder and target not in layers[folder]:
                            problems.append(f"{rel}:{no}: {folder} includes {target} "
                                            f"(\"{m.group(1)}\"), which it may not")


def readme_rows(root):
    """The README source map's rows: folder -> what its "may include" says."""
    rows = {}
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Source tree", 1)[1]
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3 or not cells[0].startswith("`"):
            continue
        folders = re.findall(r"`([^`]+)`", cells[0])
        rows[folders[0].rstrip("/")] = (len(rows), cells[0], cells[2])
    return rows


def check_readme(root, problems):
    rows = readme_rows(root)
    order = []
    for folder, allowed in LAYERS:
        if folder not in rows:
            problems.append(f"README.md: the source map has no row for {folder}/")
            continue
        index, _, says = rows[folder]
        order.append(index)
        named = set()
        for word in re.findall(r"`([^`]+)`", says):
            if word.endswith(".h"):
                continue  # one of ROOT_HEADERS, named where it is used
            if word == "src":
                named.update(ANY_SRC)
            else:
                named.add(("src/" if folder.startswith("src/") else "tools/inspect/") + word)
        if says.startswith("—") and named:
            problems.append(f"README.md: {folder}/ may include nothing but names {sorted(named)}")
        if named != set(allowed):
            problems.append(f"README.md: {folder}/ may include {sorted(named)} in the source "
                            f"map, {sorted(allowed)} in LAYERS")
    if order != sorted(order):
        problems.append("README.md: the source map's rows are not in the order of LAYERS")


# The most lines a source file of the kit holds: one past it is split by
# role.
MAX_KIT_LINES = 700


def check_sizes(root, problems):
    for dirpath, _, files in os.walk(os.path.join(root, "tools/inspect")):
        for fname in sorted(files):
            if fname.endswith((".h", ".cpp")):
                path = os.path.join(dirpath, fname)
                with open(path, encoding="utf-8") as f:
                    n = sum(1 for _ in f)
                if n > MAX_KIT_LINES:
                    problems.append(f"{os.path.relpath(path, root)}: {n} lines, more than "
                                    f"{MAX_KIT_LINES}: split it by role")


def main():
    root = sys.argv[1]
    problems = []
    check_layers(problems)
    check_includes(root, problems)
    check_readme(root, problems)
    check_sizes(root, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
