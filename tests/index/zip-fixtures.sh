#!/usr/bin/env bash
# Makes the ZIP archives of the outside writers into OUT_DIR: ZIP64 from
# Python's zipfile and from Info-ZIP's zip, archives with a stub in front
# (offsets shifted by the writer and not), and hostile or damaged ZIP64
# archives. OUT_DIR/src holds the files they were made from; "ready" is
# written last.
#
#   zip-fixtures.sh OUT_DIR
#
# Everything is made anew on every run. Needs python3 and zip.
set -euo pipefail
OUT="$1"
for tool in python3 zip; do
  command -v "$tool" >/dev/null 2>&1 || { echo "zip-fixtures: $tool is missing" >&2; exit 2; }
done
rm -rf "$OUT"
mkdir -p "$OUT/src/tree/deep"
cd "$OUT/src"
printf 'alpha\r\n' >a.txt
: >empty.txt
printf 'deep' >tree/deep/leaf.txt
# Half text, half noise: deflated, and still more than one read chunk.
python3 - <<'EOF'
import random
r = random.Random(38)
text = b"".join(b"line %d of the fixture\n" % i for i in range(20000))
noise = bytes(r.getrandbits(8) for _ in range(300000))
open("tree/mixed.bin", "wb").write(text + noise)
EOF
FILES=(a.txt empty.txt tree/deep/leaf.txt tree/mixed.bin)

# Python, streaming each entry with force_zip64 (ZIP64 local headers and data
# descriptors); and once more with its limits lowered so that every size,
# offset and count goes through the ZIP64 extra fields and end records.
python3 - "$OUT" "${FILES[@]}" <<'EOF'
import sys, zipfile
out, files = sys.argv[1], sys.argv[2:]

def write(path, names, stream):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, arcname in names:
            data = open(name, "rb").read()
            if stream:
                with z.open(arcname, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                z.writestr(arcname, data)

write(out + "/zip64-python.zip", [(f, f) for f in files], True)
saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 0
write(out + "/zip64-python-wide.zip", [(f, f) for f in files], True)
write(out + "/zip64-slip.zip", [("a.txt", "ok.txt"), ("a.txt", "../evil.txt")], True)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved
EOF

# Info-ZIP with ZIP64 forced.
zip -q -X -fz "$OUT/zip64-infozip.zip" "${FILES[@]}"
zip -q -X "$OUT/plain.zip" "${FILES[@]}"

# A stub in front: as cat leaves it (offsets not counting the stub), and as
# zip -A leaves it (offsets shifted).
python3 -c 'import sys; sys.stdout.buffer.write(b"MZ" + bytes(range(256)) * 40)' >"$OUT/stub.bin"
cat "$OUT/stub.bin" "$OUT/plain.zip" >"$OUT/prefixed.zip"
cat "$OUT/stub.bin" "$OUT/plain.zip" >"$OUT/prefixed-shifted.zip"
zip -q -A "$OUT/prefixed-shifted.zip"
cat "$OUT/stub.bin" "$OUT/zip64-infozip.zip" >"$OUT/prefixed-zip64.zip"

# Damaged: the classic end record says "see the ZIP64 record" and the
# locator is gone; the ZIP64 record's directory reaches past its start.
python3 - "$OUT" <<'EOF'
import struct, sys
out = sys.argv[1]
data = bytearray(open(out + "/zip64-infozip.zip", "rb").read())
loc = data.rfind(b"PK\x06\x07")
rec = data.rfind(b"PK\x06\x06")
assert loc > 0 and rec > 0
broken = bytearray(data)
broken[loc:loc + 4] = b"XX\x06\x07"
open(out + "/zip64-no-locator.zip", "wb").write(broken)
wide = bytearray(data)
wide[rec + 40:rec + 48] = struct.pack("<Q", rec + 1)
open(out + "/zip64-directory-too-big.zip", "wb").write(wide)
EOF
rm "$OUT/stub.bin"
: >"$OUT/ready"
