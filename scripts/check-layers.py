#!/usr/bin/env python3
"""Checks the #include "..." lines of src/ (both backends) against the layer
order of docs/architecture.md: a file includes its own folder or folders
below it, and no two folders include each other (directly or in a ring).

Usage: check-layers.py [SRC_DIR]. Prints one line per fault and exits 1."""
import os
import re
import sys

# Lowest first. A folder may include those before it in this list.
ORDER = ["base", "platform", "state", "diag", "sysinfo", "tasks", "net",
         "catalogue", "index", "install", "api"]
RANK = {name: i for i, name in enumerate(ORDER)}
# The public header sits beside src/ and may be included everywhere.
ANYWHERE = {"kfpcore.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path_in_src):
    parts = path_in_src.split("/")
    return parts[0] if len(parts) > 1 else None


def scan(src):
    """Yields (file, line number, including folder, included path)."""
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc", ".c", ".inc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m:
                        yield rel, number, folder_of(rel), m.group(1)


def find_cycle(edges):
    """A ring of folders in `edges` (folder -> set of folders), or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                ring = visit(nxt)
                if ring:
                    return ring
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            ring = visit(node)
            if ring:
                return ring
    return None


def check(src):
    faults = []
    edges = {}
    where = {}
    for rel, number, folder, target in scan(src):
        if folder is None:
            faults.append("%s:%d: file outside a layer folder" % (rel, number))
            continue
        if folder not in RANK:
            faults.append("src/%s:%d: folder %s/ has no place in the layer order"
                          % (rel, number, folder))
            continue
        if target in ANYWHERE:
            if folder == "base":
                faults.append('src/%s:%d: base/ includes "%s"; base/ includes nothing '
                              'of the project' % (rel, number, target))
            continue
        to = folder_of(target)
        if to is None:
            # A bare name: a file of the same folder (as the compiler finds it).
            if not os.path.exists(os.path.join(src, os.path.dirname(rel), target)):
                faults.append('src/%s:%d: "%s" names no folder' % (rel, number, target))
            continue
        if to not in RANK:
            faults.append('src/%s:%d: "%s" is in folder %s/, which has no place in the order'
                          % (rel, number, target, to))
            continue
        if to == folder:
            continue
        edges.setdefault(folder, set()).add(to)
        where.setdefault((folder, to), "src/%s:%d" % (rel, number))
        if RANK[to] > RANK[folder]:
            faults.append('src/%s:%d: %s/ includes "%s" of %s/, which is above it'
                          % (rel, number, folder, target, to))
    ring = find_cycle(edges)
    if ring:
        steps = ", ".join("%s -> %s (%s)" % (a, b, where[(a, b)])
                          for a, b in zip(ring, ring[1:]))
        faults.append("folders include each other in a ring: " + steps)
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src")
    faults = check(os.path.normpath(src))
    for fault in faults:
        print(fault)
    if faults:
        print("layer order (lowest first): " + " < ".join(ORDER))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
