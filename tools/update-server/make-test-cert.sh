#!/usr/bin/env bash
# Makes a throwaway CA and a server certificate for "localhost" (and
# 127.0.0.1) signed by it, for the update server in tests and the demo.
#   make-test-cert.sh DIR
# writes DIR/ca.pem (and ca.der, for stores that import DER), DIR/ca.key,
# DIR/server.pem and DIR/server.key.
# Keys are unencrypted and only for loopback use; never commit them.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
umask 077
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 30 \
  -subj "/CN=kfpcore test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null

openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
  -keyout "$dir/server.key" -out "$tmp/server.csr" 2>/dev/null

cat > "$tmp/ext.cnf" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
EXT
openssl x509 -req -in "$tmp/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
  -CAcreateserial -CAserial "$tmp/ca.srl" -days 30 -sha256 \
  -extfile "$tmp/ext.cnf" -out "$dir/server.pem" 2>/dev/null
openssl x509 -in "$dir/ca.pem" -outform DER -out "$dir/ca.der"
chmod 644 "$dir/ca.pem" "$dir/ca.der" "$dir/server.pem"
