#!/usr/bin/env bash
# Makes a certificate authority and a server certificate for loopback HTTPS:
#   tools/tls/make-ca.sh OUTPUT_FOLDER [NAME]
# Writes ca.pem, ca.key, server.pem (for 127.0.0.1, ::1 and localhost, signed by the CA) and server.key.
# Does nothing when OUTPUT_FOLDER/server.pem already exists. Keys are readable by their owner only.
set -euo pipefail
out="${1:?usage: make-ca.sh OUTPUT_FOLDER [NAME]}"
name="${2:-Veltrana Development CA}"
[ -f "$out/server.pem" ] && exit 0
mkdir -p "$out"
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7300 \
    -subj "/CN=$name" -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' > "$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 7300 -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null
chmod 644 "$work/ca.pem" "$work/server.pem"
mv "$work/ca.key" "$work/ca.pem" "$work/server.key" "$out/"
mv "$work/server.pem" "$out/server.pem"
