#!/usr/bin/env bash
# Makes the Authenticode test fixtures into OUT_DIR: a throwaway root CA
# (trusted), a second root nobody trusts, code-signing certificates under
# each, one of them listed as disallowed, step programs signed in each way,
# and a package archive with a signed program and its pack-sig (key 1 of
# the maker folder). With INSTALLER (the build's KfpInstall.exe), also
# packages whose setup.exe is that installer signed, changed after
# signing, and unsigned.
#
#   authenticode-fixtures.sh OUT_DIR KFP_PUBLISH MAKER_DIR [INSTALLER]
#
# Everything is made anew on every run; nothing signed comes from elsewhere.
# Needs openssl, osslsigncode and msibuild (msitools).
set -euo pipefail
OUT="$1"
PUBLISH="$2"
MAKER="$3"
for tool in openssl osslsigncode msibuild; do
  command -v "$tool" >/dev/null 2>&1 || { echo "authenticode-fixtures: $tool is missing" >&2; exit 2; }
done
rm -rf "$OUT"
mkdir -p "$OUT/work"
W="$OUT/work"

. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/codesign.sh"
codesign_init "$W"
root() { codesign_root "$W" "$OUT" "$1" "/CN=$2"; }  # name, subject
signer() { codesign_signer "$W" "$OUT" "$1" "/CN=$2" "$3"; }  # name, subject, root
sign() { codesign_sign "$W" "$OUT" "$1" "kfpcore test" "$2" "$3"; }  # signer, in, out

root ca "kfpcore test root"
root other-ca "kfpcore untrusted root"
signer signer "kfpcore test signer" ca
signer revoked "kfpcore disallowed signer" ca
signer stranger "kfpcore stranger" other-ca
cp "$OUT/revoked.pem" "$OUT/disallowed.pem"

"$PUBLISH" stub-program "$OUT/unsigned.exe"
sign signer "$OUT/unsigned.exe" "$OUT/signed.exe"
sign stranger "$OUT/unsigned.exe" "$OUT/untrusted.exe"
sign revoked "$OUT/unsigned.exe" "$OUT/distrusted.exe"
# One byte of the code changed after signing.
cp "$OUT/signed.exe" "$OUT/tampered.exe"
printf '\x90' | dd of="$OUT/tampered.exe" bs=1 seek=$((0x201)) conv=notrunc status=none
# Installer packages: an empty database, signed, and changed after signing
# (a stream added).
msibuild "$OUT/unsigned.msi" -s "kfpcore test package" "kfpcore" ";" \
  "{6F1D3C2A-0B4E-4C1F-9A57-2E8D5B7C9A10}"
sign signer "$OUT/unsigned.msi" "$OUT/signed.msi"
sign stranger "$OUT/unsigned.msi" "$OUT/untrusted.msi"
cp "$OUT/signed.msi" "$OUT/tampered.msi"
printf 'added after signing\r\n' >"$W/extra.txt"
msibuild "$OUT/tampered.msi" -a Extra "$W/extra.txt"
# The embedded signatures on their own (DER PKCS #7).
for f in signed untrusted distrusted; do
  osslsigncode extract-signature -in "$OUT/$f.exe" -out "$OUT/$f.p7" >/dev/null
done
# Signed data that leaves out the signer's certificate.
openssl smime -sign -binary -nocerts -noattr -in "$W/ext.cnf" -signer "$OUT/signer.pem" \
  -inkey "$W/signer.key" -outform DER -out "$OUT/no-signer.p7"
# Not a program at all, under a program's name.
printf 'not a program\r\n' >"$OUT/text.exe"

# The package: a signed program, a signed installer package and a batch
# file, signed with key 1.
mkdir -p "$W/package"
cp "$OUT/signed.exe" "$W/package/setup.exe"
cp "$OUT/signed.msi" "$W/package/tool.msi"
printf '@echo off\r\nexit /b 0\r\n' >"$W/package/post.bat"
"$PUBLISH" zip "$OUT/package.zip" "$W/package/setup.exe" "$W/package/tool.msi" "$W/package/post.bat"
"$PUBLISH" sign-package "$MAKER" "$OUT/package.zip" >"$OUT/package.sig"
mkdir -p "$W/unsigned-package"
cp "$OUT/unsigned.exe" "$W/unsigned-package/setup.exe"
"$PUBLISH" zip "$OUT/unsigned-package.zip" "$W/unsigned-package/setup.exe"
"$PUBLISH" sign-package "$MAKER" "$OUT/unsigned-package.zip" >"$OUT/unsigned-package.sig"

# The installer stand-in as a package carries it. A Linux program goes into
# a PE file first, after its sections, where the signature covers it (the
# machine image runs it from there).
if [ -n "${4:-}" ]; then
  if [ "$(head -c 2 "$4")" = MZ ]; then
    cp "$4" "$W/installer.exe"
  else
    "$PUBLISH" stub-program "$W/stub.exe"
    cat "$W/stub.exe" "$4" >"$W/installer.exe"
  fi
  for kind in signed tampered unsigned; do mkdir -p "$W/$kind-installer"; done
  sign signer "$W/installer.exe" "$W/signed-installer/setup.exe"
  cp "$W/signed-installer/setup.exe" "$W/tampered-installer/setup.exe"
  cp "$W/installer.exe" "$W/unsigned-installer/setup.exe"
  # One byte of the installer's code, well inside the signed part.
  at=$(( $(stat -c %s "$W/installer.exe") / 2 ))
  byte=$(od -An -tu1 -j "$at" -N 1 "$W/installer.exe" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 0xFF)))" |
    dd of="$W/tampered-installer/setup.exe" bs=1 seek="$at" conv=notrunc status=none
  for kind in signed tampered unsigned; do
    chmod 755 "$W/$kind-installer/setup.exe"
    zip -q -X -j "$OUT/$kind-installer.zip" "$W/$kind-installer/setup.exe"
    "$PUBLISH" sign-package "$MAKER" "$OUT/$kind-installer.zip" >"$OUT/$kind-installer.sig"
  done
fi

rm -rf "$W"
echo "authenticode-fixtures: made $OUT"
