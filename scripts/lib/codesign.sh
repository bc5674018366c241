# Throwaway code-signing certificates, made anew for each tree or test run:
# a root, signers under it, and Authenticode signatures with osslsigncode.
# Sourced; keys go to KEY_DIR, certificates to CERT_DIR (may be the same).
# Nothing signed here is kept: callers delete the keys when done.

codesign_init() {  # KEY_DIR: the extensions file of roots and signers
  cat >"$1/ext.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
}

codesign_root() {  # KEY_DIR CERT_DIR NAME SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/$3.key" -out "$2/$3.pem" \
    -subj "$4" -days 30 -config "$1/ext.cnf" -extensions root 2>/dev/null
}

codesign_signer() {  # KEY_DIR CERT_DIR NAME SUBJECT ROOT
  openssl req -newkey rsa:2048 -nodes -keyout "$1/$3.key" -out "$1/$3.csr" -subj "$4" 2>/dev/null
  openssl x509 -req -in "$1/$3.csr" -CA "$2/$5.pem" -CAkey "$1/$5.key" \
    -set_serial "0x$(openssl rand -hex 8)" -out "$2/$3.pem" -days 30 -extfile "$1/ext.cnf" \
    -extensions signer 2>/dev/null
}

codesign_sign() {  # KEY_DIR CERT_DIR SIGNER DESCRIPTION IN OUT
  osslsigncode sign -certs "$2/$3.pem" -key "$1/$3.key" -h sha256 -n "$4" \
    -in "$5" -out "$6" >/dev/null
}
