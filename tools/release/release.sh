#!/usr/bin/env bash
# Turns a launcher build folder into what the update host serves:
#
#   tools/release/release.sh --build DIR --version VERSION --base-url URL --out DIR [--exe NAME]
#                            [--sign-key PEM [--serial N] [--expires-in DAYS] [--certificate FILE]]
#                            [--no-installer]
#
#   --build     the complete build as installed: the launcher executable at its root, everything else
#               at the path it has in an installation
#   --version   the build's version: numbers of 1 to 18 digits joined by single dots, e.g. 1.4.0 or
#               2024.12.16.7, nothing else ("+7", "-rc1" or letters would make it newer than itself to
#               the launcher, which would then install it at every start)
#   --base-url  the https address the host serves OUT's files under, e.g. https://updates.example/launcher
#   --out       the host's folder: receives VeltranaSetup-VERSION.exe, launcher-VERSION.zip and then
#               version.json
#   --exe       the launcher's file name (default veltrana_launcher.exe)
#   --sign-key  the Ed25519 secret key (PEM) whose public half the launchers were built with: the
#               manifest then carries "signature", "release_signature" and the signed statement
#               "release", which such launchers require
#   --serial    the statement's serial (default: the time in seconds, or one more than the serial of
#               OUT's version.json when that is not lower); it must be higher than that one
#   --expires-in  days until the statement expires (1 to 366, default 30): launchers take nothing from
#               the manifest after that, so the release is signed again before then
#   --certificate  the root's certificate of the signing key (certify_key.sh), put into the statement
#               (default: release-key.json beside the signing key, when there is one)
#   --no-installer  writes no VeltranaSetup-VERSION.exe (and so needs no makensis)
#
# The build must say the same version as --version: its version.txt, when it has a non-blank one, and
# the "ProductVersion" of the launcher's Windows version resource up to its first "+", when the
# executable has one (read from its .rsrc section with binutils' objcopy).
#
# The archive holds the build at its relative paths with "version.txt" (the version) at its root. The
# manifest names the version, the archive's address, its SHA-256 (lower-case hex) and its "size" in
# bytes. With --sign-key it also carries two base64 Ed25519 signatures of UTF-8 texts without a final
# line feed: "signature" of VERSION, a line feed and the digest (what launchers released so far check),
# and "release_signature" of VERSION, a line feed, the digest, a line feed and the size in decimal. Its
# member "release" is the release statement of release_statement.sh (kind "launcher", over the archive's
# digest and size), which launchers that know it check: a lower serial than one taken before, or a
# statement past its "expires", installs nothing.
# The manifest is written last and replaced in one step, so the host never names an archive it does not
# have yet.
#
# The installer VeltranaSetup-VERSION.exe is the same build as a per-user Windows setup program, made by
# NSIS (makensis, Debian package nsis) from installer.nsi beside this script. It is made before anything
# is written to OUT: when makensis fails, OUT receives nothing.
set -euo pipefail

usage() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { printf 'release: %s\n' "$*" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/release_statement.sh"

build= version= version_given= base_url= out= exe=veltrana_launcher.exe sign_key= installer=1 serial= days= certificate=
while [ $# -gt 0 ]; do
    case "$1" in
        --build|--version|--base-url|--out|--exe|--sign-key|--serial|--expires-in|--certificate) [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --version) version="$2"; version_given=1; shift 2 ;;
        --base-url) base_url="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --exe) exe="$2"; shift 2 ;;
        --sign-key) sign_key="$2"; [ -n "$sign_key" ] || usage; shift 2 ;;
        --serial) serial="$2"; shift 2 ;;
        --expires-in) days="$2"; shift 2 ;;
        --certificate) certificate="$2"; [ -n "$certificate" ] || usage; shift 2 ;;
        --no-installer) installer=; shift ;;
        -h|--help) usage ;;
        *) printf 'release: unknown option %s\n' "$1" >&2; usage ;;
    esac
done
[ -n "$build" ] && [ -n "$version_given" ] && [ -n "$base_url" ] && [ -n "$out" ] || usage

# The launcher compares versions by their runs of digits as 64-bit numbers: anything but digits and
# single dots, or a number too long for that, would read as another version than the one released.
digits='[0123456789]{1,18}'
[[ "$version" =~ ^$digits(\.$digits)*$ ]] ||
    fail "version '$version' must be numbers of 1 to 18 digits joined by single dots (such as 1.4.0), nothing else"

statement_check_options "$serial" "$days"
[ -n "$sign_key" ] || [ -z "$serial$days$certificate" ] ||
    fail "--serial, --expires-in and --certificate need --sign-key"

command -v zip >/dev/null || fail "zip is missing (Debian package zip)"
command -v sha256sum >/dev/null || fail "sha256sum is missing (Debian package coreutils)"
[ -d "$build" ] || fail "no build folder $build"
[ -f "$build/$exe" ] || fail "the build has no $exe at its root"
[[ "$base_url" =~ ^[Hh][Tt][Tt][Pp][Ss]:// ]] || fail "the base address must be https"
unsafe='[[:cntrl:][:space:]"\]'
if [[ "$base_url" =~ $unsafe ]]; then fail "the base address holds a character no URL has"; fi
if [ -n "$sign_key" ]; then
    command -v openssl >/dev/null || fail "openssl is missing (Debian package openssl)"
    [ -r "$sign_key" ] || fail "cannot read the signing key $sign_key"
    key_text="$(openssl pkey -in "$sign_key" -noout -text 2>/dev/null)" || key_text=
    [[ "$key_text" == "ED25519 Private-Key"* ]] || fail "$sign_key is no Ed25519 secret key in PEM"
    certificate="$(statement_certificate "$certificate" "$sign_key")"
fi
if [ -n "$installer" ]; then
    command -v makensis >/dev/null || fail "makensis is missing (Debian package nsis), or pass --no-installer"
    # The name goes into the installer's shortcuts and registry commands as it is.
    [[ "$exe" =~ ^[A-Za-z0-9_.-]+\.[Ee][Xx][Ee]$ ]] ||
        fail "the installer needs a launcher name of letters, digits, '_', '-' and '.' ending in .exe, not '$exe'"
fi

staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT

# The build's own version.txt, without a UTF-8 byte-order mark and white space around it.
if [ -f "$build/version.txt" ]; then
    own="$(cat "$build/version.txt")"
    own="${own#$'\xef\xbb\xbf'}"
    own="${own#"${own%%[![:space:]]*}"}"
    own="${own%"${own##*[![:space:]]}"}"
    if [ -n "$own" ] && [ "$own" != "$version" ]; then
        fail "the build's version.txt says '$own', not $version"
    fi
fi

# Each "ProductVersion" value of a resource section, one a line: the value follows the key's
# terminating NUL at once (the key ends 4-byte aligned), and its length in UTF-16 units stands two
# units before the key. Units other than printable ASCII are shown as \uXXXX.
product_versions() {
    od -An -v -tx2 --endian=little -w2 "$1" | awk '
        function number(hex,   i, n) {
            n = 0
            for (i = 1; i <= length(hex); i++) n = n * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
            return n
        }
        function shown(unit) { return unit >= 32 && unit < 127 ? sprintf("%c", unit) : sprintf("\\u%04x", unit) }
        BEGIN {
            key = "ProductVersion"; n = length(key)
            for (c = 32; c < 127; c++) code[sprintf("%c", c)] = c
            for (i = 1; i <= n; i++) want[i] = code[substr(key, i, 1)]
        }
        {
            unit[NR] = number($1); delete unit[NR - n - 3]
            if (reading) {
                if (unit[NR] == 0 || left == 0) { print text; reading = 0 } else { text = text shown(unit[NR]); left-- }
                next
            }
            if (unit[NR] != 0 || NR <= n + 2) next
            for (i = 1; i <= n; i++) if (unit[NR - n + i - 1] != want[i]) next
            left = unit[NR - n - 2]; text = ""; reading = 1
        }
        END { if (reading) print text }'
}

# The version the launcher reads from its Windows executable: the ProductVersion up to its first "+".
if [ "$(od -An -tx1 -N2 "$build/$exe" | tr -d ' \n')" = 4d5a ]; then
    command -v objcopy >/dev/null || fail "objcopy is missing (Debian package binutils)"
    objcopy -O binary --only-section=.rsrc "$build/$exe" "$staging/rsrc.bin" 2>"$staging/objcopy.txt" ||
        fail "cannot read the resources of $exe: $(head -n 1 "$staging/objcopy.txt")"
    product_versions "$staging/rsrc.bin" > "$staging/product-versions.txt"
    while IFS= read -r product; do
        # A blank value is skipped by the launcher, which looks in the next string table.
        [ -n "$product" ] || continue
        [ "${product%%+*}" = "$version" ] ||
            fail "$exe has ProductVersion '$product', so the launcher would call itself '${product%%+*}', not $version"
    done < "$staging/product-versions.txt"
fi

# The installer, from the build through a link of ours: makensis reads no path given by the caller.
setup="VeltranaSetup-$version.exe"
if [ -n "$installer" ]; then
    ln -s "$(cd "$build" && pwd)" "$staging/build"
    nsis_script="$(dirname "${BASH_SOURCE[0]}")/installer.nsi"
    if ! makensis -V2 -INPUTCHARSET UTF8 -NOCD "-DVERSION=$version" "-DSOURCE=$staging/build" "-DEXE=$exe" \
        "-DOUTFILE=$staging/$setup" "$nsis_script" > "$staging/makensis.txt" 2>&1; then
        cat "$staging/makensis.txt" >&2
        fail "makensis failed: nothing written to $out"
    fi
    [ -s "$staging/$setup" ] || fail "makensis wrote no installer: nothing written to $out"
fi

mkdir -p "$out"
out="$(cd "$out" && pwd)"
name="launcher-$version.zip"

printf '%s\n' "$version" > "$staging/version.txt"
# The build's files at their paths (links stored as what they point to), then our version.txt over any
# the build may carry. No extra attributes, so the archive depends on the files alone.
(cd "$build" && zip -q -r -X "$staging/$name" . -x version.txt)
(cd "$staging" && zip -q -X "$name" version.txt)

digest="$(sha256sum "$staging/$name" | cut -d' ' -f1)"
size="$(wc -c < "$staging/$name")"
size="$((size))"

# Signs the text given as is (no final line feed) and prints the base64 signature.
sign() { statement_sign "$sign_key" "$1"; }
signature_members=
if [ -n "$sign_key" ]; then
    signature="$(sign "$version"$'\n'"$digest")"
    release_signature="$(sign "$version"$'\n'"$digest"$'\n'"$size")"
    serial="$(statement_serial "$serial" "$(statement_serial_in "$out/version.json" '    ')")"
    statement="$(statement_members "$sign_key" launcher "$version" "$digest" "$size" "$serial" \
        "$(statement_expires "$days")" '    ' "$certificate")"
    signature_members="$(printf ',\n  "signature": "%s",\n  "release_signature": "%s",\n  "release": {\n%s\n  }' \
        "$signature" "$release_signature" "$statement")"
fi
if [ -n "$installer" ]; then
    mv -f "$staging/$setup" "$out/$setup"
fi
mv -f "$staging/$name" "$out/$name"
url="${base_url%/}/$name"
printf '{\n  "version": "%s",\n  "url": "%s",\n  "sha256": "%s",\n  "size": %s%s\n}\n' "$version" "$url" \
    "$digest" "$size" "$signature_members" > "$out/.version.json.tmp"
mv -f "$out/.version.json.tmp" "$out/version.json"
printf 'release: %s (%s, %s bytes)\nrelease: %s\n' "$out/$name" "$digest" "$size" "$out/version.json"
if [ -n "$installer" ]; then
    printf 'release: %s (%s bytes)\n' "$out/$setup" "$(($(wc -c < "$out/$setup")))"
fi
