#!/usr/bin/env bash
# Turns a launcher build folder into what the update host serves:
#
#   tools/release/release.sh --build DIR --version VERSION --base-url URL --out DIR [--exe NAME]
#                            [--sign-key PEM]
#
#   --build     the complete build as installed: the launcher executable at its root, everything else
#               at the path it has in an installation
#   --version   the build's version, e.g. 1.4.0 (letters, digits, ".", "-", "_" and "+")
#   --base-url  the https address the host serves OUT's files under, e.g. https://updates.example/launcher
#   --out       the host's folder: receives launcher-VERSION.zip and then version.json
#   --exe       the launcher's file name (default veltrana_launcher.exe)
#   --sign-key  the Ed25519 secret key (PEM) whose public half the launchers were built with: the
#               manifest then carries "signature", which such launchers require
#
# The archive holds the build at its relative paths with "version.txt" (the version) at its root. The
# manifest names the version, the archive's address and its SHA-256 and, with --sign-key, the base64
# Ed25519 signature of the version, a line feed and the lower-case hex digest. It is written last and
# replaced in one step, so the host never names an archive it does not have yet.
set -euo pipefail

usage() { sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { printf 'release: %s\n' "$*" >&2; exit 1; }

build= version= base_url= out= exe=veltrana_launcher.exe sign_key=
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="${2:-}"; shift 2 ;;
        --version) version="${2:-}"; shift 2 ;;
        --base-url) base_url="${2:-}"; shift 2 ;;
        --out) out="${2:-}"; shift 2 ;;
        --exe) exe="${2:-}"; shift 2 ;;
        --sign-key) sign_key="${2:-}"; [ -n "$sign_key" ] || usage; shift 2 ;;
        -h|--help) usage ;;
        *) printf 'release: unknown option %s\n' "$1" >&2; usage ;;
    esac
done
[ -n "$build" ] && [ -n "$version" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage

command -v zip >/dev/null || fail "zip is missing (Debian package zip)"
command -v sha256sum >/dev/null || fail "sha256sum is missing (Debian package coreutils)"
[ -d "$build" ] || fail "no build folder $build"
[ -f "$build/$exe" ] || fail "the build has no $exe at its root"
[[ "$version" =~ ^[0-9A-Za-z._+-]+$ ]] || fail "version '$version' may hold only letters, digits and . _ + -"
[[ "$version" =~ [0-9] ]] || fail "version '$version' has no number in it"
[[ "$base_url" =~ ^[Hh][Tt][Tt][Pp][Ss]:// ]] || fail "the base address must be https"
unsafe='[[:cntrl:][:space:]"\]'
if [[ "$base_url" =~ $unsafe ]]; then fail "the base address holds a character no URL has"; fi
if [ -n "$sign_key" ]; then
    command -v openssl >/dev/null || fail "openssl is missing (Debian package openssl)"
    [ -r "$sign_key" ] || fail "cannot read the signing key $sign_key"
    key_text="$(openssl pkey -in "$sign_key" -noout -text 2>/dev/null)" || key_text=
    [[ "$key_text" == "ED25519 Private-Key"* ]] || fail "$sign_key is no Ed25519 secret key in PEM"
fi

mkdir -p "$out"
out="$(cd "$out" && pwd)"
name="launcher-$version.zip"
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT

printf '%s\n' "$version" > "$staging/version.txt"
# The build's files at their paths (links stored as what they point to), then our version.txt over any
# the build may carry. No extra attributes, so the archive depends on the files alone.
(cd "$build" && zip -q -r -X "$staging/$name" . -x version.txt)
(cd "$staging" && zip -q -X "$name" version.txt)

digest="$(sha256sum "$staging/$name" | cut -d' ' -f1)"
signature_member=
if [ -n "$sign_key" ]; then
    printf '%s\n%s' "$version" "$digest" > "$staging/signed.txt"
    openssl pkeyutl -sign -rawin -inkey "$sign_key" -in "$staging/signed.txt" -out "$staging/signature.bin" ||
        fail "signing with $sign_key failed"
    [ "$(wc -c < "$staging/signature.bin")" -eq 64 ] || fail "the signature is not 64 bytes long"
    signature_member="$(printf ',\n  "signature": "%s"' "$(base64 -w 0 "$staging/signature.bin")")"
fi
mv -f "$staging/$name" "$out/$name"
url="${base_url%/}/$name"
printf '{\n  "version": "%s",\n  "url": "%s",\n  "sha256": "%s"%s\n}\n' "$version" "$url" "$digest" \
    "$signature_member" > "$out/.version.json.tmp"
mv -f "$out/.version.json.tmp" "$out/version.json"
printf 'release: %s (%s)\nrelease: %s\n' "$out/$name" "$digest" "$out/version.json"
