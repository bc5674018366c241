#!/usr/bin/env python3
"""The layer check finds an upward include, a ring of folders and a folder
outside the order in a small tree, names file and line, and passes a tree
that keeps the order."""
import importlib.util
import os
import sys
import tempfile

spec = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(sys.argv[1], "scripts", "check-layers.py"))
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


def tree(files):
    root = tempfile.TemporaryDirectory()
    for path, text in files.items():
        full = os.path.join(root.name, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


CASES = [
    ("downward and own-folder includes pass",
     {"diag/trace.h": '#include "state/module.h"\n#include "kfpcore.h"\n',
      "diag/trace.cc": '#include "diag/trace.h"\n#include "base/text.h"\n',
      "install/run.cc": '#include "index/daily.h"\n#include "run.h"\n',
      "install/run.h": ""},
     []),
    ("an upward include names file and line",
     {"sysinfo/osinfo.cc": '#include <string>\n\n#include "index/daily.h"\n'},
     ['src/sysinfo/osinfo.cc:3: sysinfo/ includes "index/daily.h" of index/, which is above it']),
    ("a ring between two folders is named",
     {"diag/a.cc": '#include "index/b.h"\n', "index/b.cc": '#include "diag/a.h"\n'},
     ['src/diag/a.cc:1: diag/ includes "index/b.h" of index/, which is above it',
      "folders include each other in a ring: diag -> index (src/diag/a.cc:1), "
      "index -> diag (src/index/b.cc:1)"]),
    ("the platform reaching up to the exports",
     {"platform/posix/entry.cc": '#include "api/loader.h"\n'},
     ['src/platform/posix/entry.cc:1: platform/ includes "api/loader.h" of api/, '
      'which is above it']),
    ("a folder without a place in the order",
     {"extra/x.cc": '#include "base/text.h"\n', "net/y.cc": '#include "extra/x.h"\n'},
     ["src/extra/x.cc:1: folder extra/ has no place in the layer order",
      'src/net/y.cc:1: "extra/x.h" is in folder extra/, which has no place in the order']),
    ("base includes nothing of the project, the public header neither",
     {"base/text.cc": '#include "kfpcore.h"\n'},
     ['src/base/text.cc:1: base/ includes "kfpcore.h"; base/ includes nothing of the project']),
]

failed = 0
for what, files, expected in CASES:
    with tree(files) as root:
        got = check_layers.check(root)
    if sorted(got) != sorted(expected):
        failed += 1
        print("FAIL %s\n  expected %s\n  got      %s" % (what, expected, got))
print("%s" % ("all cases pass" if not failed else "%d case(s) failed" % failed))
sys.exit(1 if failed else 0)
