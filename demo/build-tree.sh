#!/usr/bin/env bash
# Builds the demo update tree with the maker's publishing tool: new keys and
# the library's settings, the demo packages (zipped, hashed and signed with
# the package key), the KeloBook Pro 15 index filled in from
# demo/catalogue/kelobook-pro-15.xml, signed and enciphered into the
# Release and Debug trees with the model's pre-index, and the OS names file
# of both trees.
#
#   demo/build-tree.sh OUT_DIR [--http-base URL] [--https-base URL]
#
# KFP_PUBLISH names the kfp-publish binary (default build/demo/bin/kfp-publish),
# KFP_ROMWRITE the RomWrite.exe stand-in to pack (default: beside it),
# KFP_INSTALLER the installer stand-in KfpInstall.exe (default: beside it).
# Writes OUT_DIR/maker (private keys and kfpsettings.ini, the file to place
# beside the library), OUT_DIR/server (the root the update server serves),
# OUT_DIR/catalogue.xml (the index document as published) and
# OUT_DIR/signing (a throwaway code-signing root and certificate, made anew
# each time; ca.pem is the root the machine must trust).
#
# A package whose catalogue entry runs setup.exe gets the installer stand-in
# under that name, Authenticode-signed (osslsigncode). A Linux build's
# program goes into a PE file first, after its sections, where the
# signature covers it: the Linux machine image runs it from there.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 OUT_DIR [--http-base URL] [--https-base URL]" >&2
  exit 2
fi
OUT=$1
shift
PUBLISH="${KFP_PUBLISH:-$ROOT/build/demo/bin/kfp-publish}"
if [ ! -x "$PUBLISH" ]; then
  echo "build-tree: no kfp-publish at $PUBLISH" >&2
  exit 2
fi
MODEL="KeloBook Pro 15"

rm -rf "$OUT/maker" "$OUT/server" "$OUT/packages" "$OUT/signing" "$OUT/staging"
mkdir -p "$OUT/server" "$OUT/packages" "$OUT/signing" "$OUT/staging"
OUT="$(cd "$OUT" && pwd)"
"$PUBLISH" keys "$OUT/maker" "$@" >/dev/null

# The code-signing root and the maker's signing certificate under it.
S="$OUT/signing"
. "$HERE/../scripts/lib/codesign.sh"
codesign_init "$S"
codesign_root "$S" "$S" ca "/CN=KELO Demo Code Signing Root"
codesign_signer "$S" "$S" signer "/O=KELO Computer Inc./CN=KELO Computer Inc. (demo)" ca
installer="${KFP_INSTALLER:-$(dirname "$PUBLISH")/KfpInstall.exe}"
if [ ! -f "$installer" ]; then
  echo "build-tree: no installer stand-in at $installer" >&2
  exit 2
fi
if [ "$(head -c 2 "$installer")" = MZ ]; then
  cp "$installer" "$S/setup.exe"
else
  "$PUBLISH" stub-program "$S/stub.exe"
  cat "$S/stub.exe" "$installer" >"$S/setup.exe"
fi
codesign_sign "$S" "$S" signer "KELO installer" "$S/setup.exe" "$S/setup-signed.exe"
chmod 755 "$S/setup-signed.exe"

catalogue=$(cat "$HERE/catalogue/kelobook-pro-15.xml")
for dir in "$HERE"/packages/*/; do
  name=$(basename "$dir")
  zip_file="$OUT/packages/$name.zip"
  stage="$OUT/staging/$name"
  cp -r "$dir" "$stage"
  entry=$(awk -v z="/$name.zip<" 'BEGIN { RS = "</item>" } index($0, z) { print }' <<<"$catalogue")
  if grep -q '<\(pre-patch\|uninstall\|execute\|post-patch\)>setup\.exe' <<<"$entry"; then
    cp "$S/setup-signed.exe" "$stage/setup.exe"
  fi
  (cd "$stage" && zip -q -X -r "$zip_file" .)
  # The flash tool's package carries the built stand-in RomWrite.exe
  # (KFP_ROMWRITE: the one of the build that will run it).
  tool="${KFP_ROMWRITE:-$(dirname "$PUBLISH")/RomWrite.exe}"
  if [[ $name == romwrite-* && -f $tool ]]; then
    zip -q -X -j "$zip_file" "$tool"
  fi
  rel=$(grep -o "<zip-path>[^<]*/$name.zip</zip-path>" <<<"$catalogue" | sed 's/<[^>]*>//g')
  if [ -z "$rel" ]; then
    echo "build-tree: the catalogue names no package $name" >&2
    exit 1
  fi
  "$PUBLISH" place-package "$OUT/server" "$rel" "$zip_file" >/dev/null
  size=$(stat -c %s "$zip_file")
  hash=$(sha256sum "$zip_file" | cut -d' ' -f1)
  sig=$("$PUBLISH" sign-package "$OUT/maker" "$zip_file")
  catalogue=${catalogue//@SIZE:$name@/$size}
  catalogue=${catalogue//@HASH:$name@/$hash}
  catalogue=${catalogue//@SIG:$name@/$sig}
done
if grep -q '>@[A-Z]*:' <<<"$catalogue"; then
  echo "build-tree: unfilled package fields remain" >&2
  exit 1
fi
printf '%s\n' "$catalogue" >"$OUT/catalogue.xml"

# The OS names the catalogue's os lists use, for the trees that ask for them.
printf '[OS_NAME]\r\nMajor6Minor1=Win7\r\nMajor6Minor2=Win8\r\nMajor6Minor3=Win8_1\r\nMajor10Minor0=Win10\r\n' \
  >"$OUT/osname.idx"
# The pre-index carries the index's release tag, so that the check-now path
# finds the kept index current; directive 0 leaves the notifier's task alone.
rt=$(sed -n 's/.*<product [^>]*rt="\([^"]*\)".*/\1/p' "$OUT/catalogue.xml" | head -n 1)
printf '[%s]\r\nRT=%s\r\nCS=0\r\nFQ=7\r\n' "${MODEL//\//_}" "$rt" >"$OUT/preindex.ini"
for tree in Release Debug; do
  "$PUBLISH" publish "$OUT/maker" "$OUT/server" "$tree" 0 "$MODEL" "$OUT/catalogue.xml" \
    "$OUT/preindex.ini"
  "$PUBLISH" place-settings "$OUT/server" "$tree" "$OUT/osname.idx" >/dev/null
done
rm -rf "$OUT/staging"
rm -f "$S/ca.key" "$S/signer.key" "$S/signer.csr" "$S/stub.exe" "$S/setup.exe"
echo "settings: $OUT/maker/kfpsettings.ini"
