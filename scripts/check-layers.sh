#!/bin/bash
# Fails when a source file includes a header that doc/ARCHITECTURE.md does not allow its folder
# to include, naming the file and the include. Reads the includes of the tracked C and C++
# files outside tests/ and the rows of the page's "Which folder may include which" table; needs
# no build.
#   scripts/check-layers.sh
#
# A row is `| folder | allowed, allowed, ... |`. An allowed item is a folder of its own row
# (everything in it, not its sub-folders that have rows of their own), a folder inside one
# (platform/audiounit/base, view/include) or one file; words in parentheses are notes. A file
# may always include its own folder's headers, and anything outside the tree (the system's,
# the libraries') is not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, subprocess, sys

page = "doc/ARCHITECTURE.md"
rows = {}
in_table = False
for line in open(page, encoding="utf-8"):
    if line.startswith("## "):
        in_table = line.strip() == "## Which folder may include which"
        continue
    m = re.match(r"^\| ([^|]+) \| ([^|]+) \|\s*$", line) if in_table else None
    if not m or m.group(1).strip() in ("folder", "---"):
        continue
    allowed = re.sub(r"\([^)]*\)", "", m.group(2))
    items = [a.strip() for a in allowed.split(",") if a.strip()]
    for folder in m.group(1).split(","):
        rows[folder.strip()] = items
if not rows:
    sys.exit(f"check-layers: no rows found in {page}'s include table")

files = subprocess.run(["git", "ls-files", "*.c", "*.cpp", "*.h", "*.h.in"], check=True,
                       capture_output=True, text=True).stdout.split()
if not files:
    sys.exit("check-layers: no tracked C or C++ files found (is git installed?)")
tracked = set(files)
top = {f.split("/")[0] for f in files}
# Where the build's include paths point: <Framework/Header.h> lives under some include/ folder,
# and a quoted name that is neither beside the file nor rooted is in one of these.
by_include = {}
for f in files:
    i = f.find("/include/")
    if i >= 0:
        by_include.setdefault(f[i + len("/include/"):], f)
search = ["host", "platform/audiounit/base"]

def key_of(path):
    best = None
    for k in rows:
        if (path == k or path.startswith(k + "/")) and (best is None or len(k) > len(best)):
            best = k
    return best

def resolve(source, name, quoted):
    if quoted:
        for c in [os.path.normpath(os.path.join(os.path.dirname(source), name)), name] + \
                 [os.path.join(d, name) for d in search]:
            if c in tracked or c + ".in" in tracked:
                return c
        if name.split("/")[0] in top:
            return name  # generated into the build tree under its source path
    return by_include.get(name)

def allowed(source_key, target):
    target_key = key_of(target)
    if target_key == source_key:
        return True
    for item in rows[source_key]:
        if target == item:
            return True
        if target.startswith(item + "/") and target_key is not None and \
                (item == target_key or item.startswith(target_key + "/")):
            return True
    return False

include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
faults = 0
unruled = set()
for f in files:
    if f.startswith("tests/"):
        continue
    k = key_of(f)
    if k is None:
        unruled.add(f.split("/")[0] if "/" in f else f)
        continue
    with open(f, encoding="utf-8", errors="replace") as text:
        for number, line in enumerate(text, 1):
            m = include.match(line)
            if not m:
                continue
            target = resolve(f, m.group(2), m.group(1) == '"')
            if target is not None and not allowed(k, target):
                print(f"{f}:{number}: includes {m.group(2)} ({target}), which {page} does not "
                      f"allow {k} to include", file=sys.stderr)
                faults += 1
for folder in sorted(unruled):
    print(f"check-layers: {folder} has code but no row in {page}", file=sys.stderr)
    faults += 1
if faults:
    sys.exit(f"check-layers: {faults} crossing(s) against {page}")
print(f"layers: {len(files)} files, as {page} allows")
PY
