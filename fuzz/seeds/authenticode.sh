#!/usr/bin/env bash
# Seeds of the Authenticode fuzz targets, made anew: the fixture programs
# (unsigned, signed, signed under an untrusted root, by a disallowed signer,
# changed after signing), their extracted signatures, and the fixture roots
# as ca.pem and disallowed.pem in the target's working folder.
#
#   authenticode.sh TARGET WORK_DIR CORPUS_DIR BUILD_DIR
set -euo pipefail
TARGET="$1" WORK="$2" CORPUS="$3" BUILD="$4"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PUBLISH="$BUILD/bin/kfp-publish"
FIX="$WORK/fixtures"
rm -rf "$FIX" "$WORK/maker"
"$PUBLISH" keys "$WORK/maker" >/dev/null
"$ROOT/tests/install/authenticode-fixtures.sh" "$FIX" "$PUBLISH" "$WORK/maker" >/dev/null
cp "$FIX/ca.pem" "$FIX/disallowed.pem" "$WORK/"
for f in unsigned signed untrusted distrusted tampered; do
  if [ "$TARGET" = authenticode_blob_fuzz ]; then
    if [ "$f" != unsigned ] && [ ! -e "$CORPUS/$f.p7" ]; then
      osslsigncode extract-signature -in "$FIX/$f.exe" -out "$CORPUS/$f.p7" >/dev/null
    fi
  else
    cp "$FIX/$f.exe" "$CORPUS/$f.exe"
  fi
done
rm -rf "$FIX" "$WORK/maker"
