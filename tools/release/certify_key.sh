#!/usr/bin/env bash
# Certifies a release key with the offline root key: the certificate the release tools put into every
# release statement, by which launchers built with the root's public half trust the release key.
#
#   tools/release/certify_key.sh --root-key PEM --key PEM --out FILE [--serial N] [--expires-in DAYS]
#
#   --root-key    the root's Ed25519 secret key (PEM); kept offline, used only here
#   --key         the release key to certify: its public half, or the secret key itself (PEM)
#   --out         the certificate to write, e.g. release-key.json beside the release key
#   --serial      higher than that of every certificate before (default: the time in seconds); a
#                 launcher that took a certificate refuses every one with a lower serial, which is how a
#                 release key is revoked: certify its successor
#   --expires-in  days until the certificate expires (1 to 3660, default 365); then launchers take no
#                 release signed with the key until it is certified again
#
# The certificate is one JSON object on one line:
#
#   {"key": "<base64 of the raw 32-byte public key>", "serial": N, "expires": "YYYY-MM-DDTHH:MM:SSZ",
#    "signature": "<base64>"}
#
# "signature" is the root's Ed25519 signature of these lines joined by line feeds without a final one:
# "veltrana-release-key", the key in lower-case hex, the serial, "expires" as written.
set -euo pipefail

usage() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { printf 'certify_key: %s\n' "$*" >&2; exit 1; }

root_key= key= out= serial= days=365
while [ $# -gt 0 ]; do
    case "$1" in
        --root-key|--key|--out|--serial|--expires-in) [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --root-key) root_key="$2"; shift 2 ;;
        --key) key="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --serial) serial="$2"; shift 2 ;;
        --expires-in) days="$2"; shift 2 ;;
        -h|--help) usage ;;
        *) printf 'certify_key: unknown option %s\n' "$1" >&2; usage ;;
    esac
done
[ -n "$root_key" ] && [ -n "$key" ] && [ -n "$out" ] || usage
serial="${serial:-$(date -u +%s)}"
[[ "$serial" =~ ^[1-9][0-9]{0,14}$ ]] || fail "the serial '$serial' must be a whole number from 1 to 15 digits"
[[ "$days" =~ ^[1-9][0-9]{0,3}$ && "$days" -le 3660 ]] || fail "--expires-in '$days' must be a number of days from 1 to 3660"
command -v openssl >/dev/null || fail "openssl is missing (Debian package openssl)"
root_text="$(openssl pkey -in "$root_key" -noout -text 2>/dev/null)" || root_text=
[[ "$root_text" == "ED25519 Private-Key"* ]] || fail "$root_key is no Ed25519 secret key in PEM"

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
# The raw public key: the last 32 bytes of its DER form, from a public or a secret key.
if ! openssl pkey -pubin -in "$key" -outform DER -out "$staging/key.der" 2>/dev/null &&
    ! openssl pkey -in "$key" -pubout -outform DER -out "$staging/key.der" 2>/dev/null; then
    fail "$key is no PEM key"
fi
[ "$(od -An -tx1 -N12 "$staging/key.der" | tr -d ' \n')" = 302a300506032b6570032100 ] &&
    [ "$(wc -c < "$staging/key.der")" -eq 44 ] || fail "$key is no Ed25519 key"
tail -c 32 "$staging/key.der" > "$staging/key.raw"
key_hex="$(od -An -v -tx1 "$staging/key.raw" | tr -d ' \n')"
expires="$(date -u -d "+$days days" +%Y-%m-%dT%H:%M:%SZ)"

printf '%s' "veltrana-release-key"$'\n'"$key_hex"$'\n'"$serial"$'\n'"$expires" > "$staging/certified.txt"
openssl pkeyutl -sign -rawin -inkey "$root_key" -in "$staging/certified.txt" -out "$staging/signature.bin" ||
    fail "signing with $root_key failed"
[ "$(wc -c < "$staging/signature.bin")" -eq 64 ] || fail "the signature is not 64 bytes long"
printf '{"key": "%s", "serial": %s, "expires": "%s", "signature": "%s"}\n' "$(base64 -w 0 "$staging/key.raw")" \
    "$serial" "$expires" "$(base64 -w 0 "$staging/signature.bin")" > "$staging/certificate.json"
mv -f "$staging/certificate.json" "$out"
printf 'certify_key: %s (serial %s, until %s)\n' "$out" "$serial" "$expires"
