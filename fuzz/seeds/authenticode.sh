#!/usr/bin/env bash
# Seeds of the Authenticode fuzz targets, made anew: the fixture programs
# and installer packages (unsigned, signed, signed under an untrusted root,
# by a disallowed signer, changed after signing), their extracted signatures, and the fixture roots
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
for f in unsigned.exe signed.exe untrusted.exe distrusted.exe tampered.exe \
         unsigned.msi signed.msi tampered.msi; do
  if [ "$TARGET" = authenticode_blob_fuzz ]; then
    case "$f" in unsigned.*) continue ;; esac
    [ -e "$CORPUS/$f.p7" ] || osslsigncode extract-signature -in "$FIX/$f" -out "$CORPUS/$f.p7" >/dev/null
  else
    cp "$FIX/$f" "$CORPUS/$f"
  fi
done
rm -rf "$FIX" "$WORK/maker"
