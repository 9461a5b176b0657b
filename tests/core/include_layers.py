#!/usr/bin/python3
"""Holds the tree to the README's layout tables: every quoted include of a folder's C and C++
files names a header of the folder itself or of what its row lets it include.

Usage: include_layers.py <source root>. Prints each include that breaks a row and exits 1;
exits 1 too when a table cannot be read or an engine folder has no row."""
import pathlib
import re
import sys

ROW = re.compile(r"^\|\s*(?P<folders>[^|]*)\|[^|]*\|\s*(?P<allowed>[^|]*)\|\s*$")
NAME = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_rows(readme):
    """Folder -> list of allowed prefixes, from every three-column table of the Layout part."""
    text = readme.read_text(encoding="utf-8")
    layout = text.split("## Layout", 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in layout.splitlines():
        match = ROW.match(line)
        if not match or line.startswith("|---"):
            continue
        folders = NAME.findall(match.group("folders"))
        allowed = match.group("allowed").strip()
        if not folders or allowed == "may include":
            continue
        names = None if allowed.startswith("anything") else NAME.findall(allowed)
        for folder in folders:
            rows[folder.rstrip("/") + "/"] = names
    return rows


def row_of(path, rows):
    """The most specific row whose folder holds the file, or None."""
    best = None
    for folder in rows:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def allowed_for(path, rows):
    folder = row_of(path, rows)
    if folder is None:
        return None
    if rows[folder] is None:
        return []  # anything
    allowed = list(rows[folder])
    # A folder includes its own headers; an engine folder also what the engine's own row allows and
    # the public headers beside its folders.
    allowed.append(str(pathlib.PurePosixPath(path).parent) + "/*.h")
    parent = row_of(folder.rstrip("/").rsplit("/", 1)[0] + "/", rows)
    if parent and parent != folder and folder.count("/") > 1:
        allowed.extend(rows[parent] or [])
        allowed.append(parent + "*.h")
    return allowed


def permits(allowed, include):
    for name in allowed:
        if name.endswith("*.h"):
            base = name[:-3]
            if include.startswith(base) and "/" not in include[len(base) :]:
                return True
        elif name.endswith("/") and include.startswith(name):
            return True
        elif include == name:
            return True
    return False


def main():
    root = pathlib.Path(sys.argv[1])
    rows = read_rows(root / "README.md")
    engine = [f for f in rows if f.startswith("sound/") and f != "sound/"]
    if len(engine) < 2:
        print("README.md: no table of the engine's folders under Layout")
        return 1
    faults = []
    for folder in sorted(p for p in (root / "sound").iterdir() if p.is_dir()):
        if "sound/" + folder.name + "/" not in rows:
            faults.append(f"sound/{folder.name}/: no row in the README's engine table")
    top = sorted({folder.split("/", 1)[0] for folder in rows})
    files = sorted(
        str(f.relative_to(root))
        for name in top
        for f in (root / name).rglob("*")
        if f.suffix in (".cpp", ".h", ".c") and f.is_file()
    )
    for path in files:
        allowed = allowed_for(path, rows)
        if not allowed:  # no row, or a row that allows anything
            continue
        text = (root / path).read_text(encoding="utf-8", errors="replace")
        for include in INCLUDE.findall(text):
            if "/" in include and not permits(allowed, include):
                faults.append(f"{path}: includes {include}, which its row does not allow")
    for fault in faults:
        print(fault)
    print(f"{len(files)} files against {len(rows)} rows: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
