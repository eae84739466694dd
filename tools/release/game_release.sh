#!/usr/bin/env bash
# Turns a game folder into the release the update host serves to launchers that install the game:
#
#   tools/release/game_release.sh --game DIR --version VERSION --out DIR [--chunk-tool PROGRAM]
#                                 [--pack-size MIB]
#                                 [--sign-key PEM [--serial N] [--expires-in DAYS] [--certificate FILE]]
#
#   --game      the game as installed: every file at the path it has in an installation
#   --version   the game's version: numbers of 1 to 18 digits joined by single dots, e.g. 1.4.0,
#               nothing else (as for the launcher's releases)
#   --out       the release folder: receives files/SHA256 for every file of the game, packs/SHA256 and
#               index/SHA256 for its chunks, and then manifest.json (with manifest.json.sig and
#               release.json); it may hold earlier releases
#   --chunk-tool  the veltrana-chunk-release program of a build (cmake --build BUILD --target
#               veltrana-chunk-release; BUILD/tools/chunk_release/veltrana-chunk-release), which cuts the
#               files into chunks (default: veltrana-chunk-release from PATH)
#   --pack-size  MiB a pack of new chunks grows to at most (1 to 4096, default 64)
#   --sign-key  the Ed25519 secret key (PEM) whose public half the launchers were built with; without
#               it no manifest.json.sig and release.json are written (and earlier ones are removed)
#   --serial    release.json's serial (default: the time in seconds, or one more than the serial of
#               OUT's release.json when that is not lower); it must be higher than that one
#   --expires-in  days until release.json expires (1 to 366, default 30): launchers take nothing from
#               the release after that, so it is signed again before then
#   --certificate  the root's certificate of the signing key (certify_key.sh), put into the statement
#               (default: release-key.json beside the signing key, when there is one)
#
# Every file is stored once under files/ by its SHA-256 (64 lower-case hex digits): a file that did not
# change between versions is not stored again, and a stored file is never rewritten. manifest.json is
#
#   {"version": "1.2.3", "files": [{"path": "Kestrune.exe", "size": 123, "sha256": "…",
#    "executable": true}, …]}
#
# with one entry per file (no folders), sorted by path (byte order), paths relative with "/";
# "executable": true only for files whose owner may execute them. After "version" it names the chunk
# index: "chunk_index": {"sha256": "…", "size": N, "content_size": N}, the digest and length of
# index/SHA256 and the length of its JSON (launchers that do not know the member pass it over).
#
# Every file is also cut into content-defined chunks (FastCDC with normalised chunking: min 16 KiB,
# average 64 KiB, max 256 KiB, normalisation 1; src/game/chunking.h), each named by the SHA-256
# of its bytes and compressed with zstd (level 19) where that saves more than 1/64 of it. Chunks that no
# index of OUT names yet are written, in the order of the files and of their bytes, into new packs,
# packs/SHA256 (the digest of the whole pack): a pack is never rewritten, and a chunk that an earlier
# release stored is not stored again. index/SHA256 is one zstd frame of the index's JSON: every chunk
# of the release with its pack, offset, stored length and compression, and every file with its chunks
# in order (src/game/chunk_index.h has the format). manifest.json.sig is the base64 Ed25519
# signature (one line, no final line feed) of manifest.json's exact bytes. release.json is the release
# statement of release_statement.sh (kind "game", over manifest.json's SHA-256 and length), which
# launchers that know it check: a lower serial than one taken before, or a statement past its "expires",
# installs nothing.
#
# Refused, with nothing written: a path the launcher would not install on Windows (a component "." or
# "..", ending in a dot or a blank, a device name such as CON, NUL, COM1 or LPT1 with any extension, a
# character of <>:"|?*\ or a control character, not UTF-8), two paths that differ only in letter case,
# a symbolic link or anything else that is neither a file nor a folder, a game without files, and any
# manifest that the launcher's own reader refuses (the chunk tool reads the manifest, the index and the
# new packs with it before anything goes into OUT: Windows short names such as KESTRU~1.EXE, the
# launcher's .veltrana, paths that only Unicode case folding or normalisation tells apart). An empty
# folder is not part of the release and is named on standard error.
#
# New files, packs and the index are written to a staging folder inside OUT, the files checked against
# the digest taken before, and moved to files/, packs/ and index/ once all are there; manifest.json is
# replaced last, so the host never names a file it does not have, and a failure leaves the earlier
# release as it was.
set -euo pipefail

usage() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { printf 'game_release: %s\n' "$*" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/release_statement.sh"

game= version= version_given= out= sign_key= serial= days= certificate= chunk_tool= pack_size=64
while [ $# -gt 0 ]; do
    case "$1" in
        --game|--version|--out|--sign-key|--serial|--expires-in|--certificate|--chunk-tool|--pack-size)
            [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --game) game="$2"; shift 2 ;;
        --version) version="$2"; version_given=1; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --sign-key) sign_key="$2"; [ -n "$sign_key" ] || usage; shift 2 ;;
        --serial) serial="$2"; shift 2 ;;
        --expires-in) days="$2"; shift 2 ;;
        --certificate) certificate="$2"; [ -n "$certificate" ] || usage; shift 2 ;;
        --chunk-tool) chunk_tool="$2"; [ -n "$chunk_tool" ] || usage; shift 2 ;;
        --pack-size) pack_size="$2"; shift 2 ;;
        -h|--help) usage ;;
        *) printf 'game_release: unknown option %s\n' "$1" >&2; usage ;;
    esac
done
[ -n "$game" ] && [ -n "$version_given" ] && [ -n "$out" ] || usage

digits='[0123456789]{1,18}'
[[ "$version" =~ ^$digits(\.$digits)*$ ]] ||
    fail "version '$version' must be numbers of 1 to 18 digits joined by single dots (such as 1.4.0), nothing else"

statement_check_options "$serial" "$days"
[[ "$pack_size" =~ ^[1-9][0-9]{0,3}$ && "$pack_size" -le 4096 ]] ||
    fail "--pack-size '$pack_size' must be a number of MiB from 1 to 4096"
if [ -z "$chunk_tool" ]; then
    chunk_tool="$(command -v veltrana-chunk-release)" ||
        fail "no veltrana-chunk-release in PATH: build it (cmake --build BUILD --target veltrana-chunk-release) and name it with --chunk-tool BUILD/tools/chunk_release/veltrana-chunk-release"
fi
[ -x "$chunk_tool" ] && [ -f "$chunk_tool" ] || fail "the chunk tool $chunk_tool is not a program"
[ -n "$sign_key" ] || [ -z "$serial$days$certificate" ] ||
    fail "--serial, --expires-in and --certificate need --sign-key"

command -v sha256sum >/dev/null || fail "sha256sum is missing (Debian package coreutils)"
command -v iconv >/dev/null || fail "iconv is missing (Debian package libc-bin)"
[ -d "$game" ] || fail "no game folder $game"
if [ -n "$sign_key" ]; then
    command -v openssl >/dev/null || fail "openssl is missing (Debian package openssl)"
    [ -r "$sign_key" ] || fail "cannot read the signing key $sign_key"
    key_text="$(openssl pkey -in "$sign_key" -noout -text 2>/dev/null)" || key_text=
    [[ "$key_text" == "ED25519 Private-Key"* ]] || fail "$sign_key is no Ed25519 secret key in PEM"
    certificate="$(statement_certificate "$certificate" "$sign_key")"
fi
game="$(cd "$game" && pwd)"
if [ -e "$out" ] && [ ! -d "$out" ]; then fail "$out is not a folder"; fi
case "$(realpath -m -- "$out")/" in "$game"/*) fail "the release folder $out lies inside the game folder" ;; esac

export LC_ALL=C

# Sets `why` to the reason the launcher would refuse the path component `name`, or empties it.
# Windows takes a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM and LPT with 1-9 or a
# superscript 1-3) in every folder, in any letter case, with any extension and blanks before it.
superscripts=$'\xc2\xb9|\xc2\xb2|\xc2\xb3'
devices="^(CON|PRN|AUX|NUL|CONIN\\\$|CONOUT\\\$|(COM|LPT)([1-9]|$superscripts))\$"
c1_control=$'\xc2'[$'\x80'-$'\x9f']
why=
refusal() {
    local name="$1" stem
    why=
    case "$name" in
        .|..) why="a component '.' or '..'" ;;
        *.) why="a name ending in a dot" ;;
        *[[:blank:]]) why="a name ending in a blank" ;;
        *[\<\>:\"\|\?\*\\]*) why="a character of <>:\"|?*\\" ;;
        *[[:cntrl:]]* | *$c1_control*) why="a control character" ;;
    esac
    [ -z "$why" ] || return 0
    stem="${name%%.*}"
    stem="${stem#"${stem%%[![:blank:]]*}"}"
    stem="${stem%"${stem##*[![:blank:]]}"}"
    if [[ "${stem^^}" =~ $devices ]]; then why="the Windows device name $stem"; fi
}

# Every path must be UTF-8: looked at one by one only when the whole list is not.
if ! find "$game" -mindepth 1 -printf '%P\0' | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    while IFS= read -r -d '' path; do
        printf '%s' "$path" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || fail "$game/$path: the path is not UTF-8"
    done < <(find "$game" -mindepth 1 -printf '%P\0')
    fail "a path in $game is not UTF-8"
fi

# Every entry of the game folder: its type, permission bits and relative path.
paths=()
declare -A executable=()
empty_folders=()
while IFS= read -r -d '' entry; do
    type="${entry%% *}"
    rest="${entry#* }"
    mode="${rest%% *}"
    path="${rest#* }"
    case "$path" in *$'\n'*) fail "$game/$path: a control character; the launcher would not install it" ;; esac
    IFS=/ read -r -a components <<< "$path"
    for component in "${components[@]}"; do
        refusal "$component"
        [ -z "$why" ] || fail "$game/$path: $why; the launcher would not install it"
    done
    case "$type" in
        f)
            paths+=("$path")
            (((8#$mode & 8#100) == 0)) || executable["$path"]=1
            ;;
        d)
            if [ -z "$(ls -A "$game/$path")" ]; then empty_folders+=("$path"); fi
            ;;
        l) fail "$game/$path: a symbolic link; store the file itself" ;;
        *) fail "$game/$path: neither a file nor a folder" ;;
    esac
done < <(find "$game" -mindepth 1 -printf '%y %m %P\0')
[ "${#paths[@]}" -gt 0 ] || fail "the game folder $game holds no files"

# Windows knows one file for two paths that differ in letter case only.
clash="$(printf '%s\n' "${paths[@]}" | sort -f | uniq -di | head -n 1)"
[ -z "$clash" ] || fail "$game/$clash: another path differs from it in letter case only"
for folder in ${empty_folders[@]+"${empty_folders[@]}"}; do
    printf 'game_release: note: the empty folder %s is not part of the release (files only)\n' "$folder" >&2
done

mapfile -d '' -t paths < <(printf '%s\0' "${paths[@]}" | sort -z)

mkdir -p "$out/files"
out="$(cd "$out" && pwd)"
staging="$(mktemp -d "$out/.staging.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/files"

# The digests, in the order of the paths (no path holds a backslash or a line feed, so sha256sum
# prints each as it is).
printf '%s\0' "${paths[@]}" | (cd "$game" && xargs -0 sha256sum --) > "$staging/digests.txt" ||
    fail "cannot read the game's files"
mapfile -t digests < <(cut -c1-64 "$staging/digests.txt")
[ "${#digests[@]}" -eq "${#paths[@]}" ] || fail "sha256sum gave ${#digests[@]} digests for ${#paths[@]} files"

# The files not stored yet, copied and checked against the digest taken above.
added=0
for i in "${!paths[@]}"; do
    digest="${digests[i]}"
    [[ "$digest" =~ ^[0-9a-f]{64}$ ]] || fail "sha256sum gave '$digest' for ${paths[i]}"
    if [ -e "$out/files/$digest" ]; then
        [ -f "$out/files/$digest" ] && [ ! -L "$out/files/$digest" ] ||
            fail "$out/files/$digest is not a plain file"
        continue
    fi
    [ ! -e "$staging/files/$digest" ] || continue
    cp --reflink=auto -- "$game/${paths[i]}" "$staging/files/$digest" || fail "cannot copy ${paths[i]}"
    copied="$(sha256sum < "$staging/files/$digest" | cut -c1-64)"
    [ "$copied" = "$digest" ] || fail "${paths[i]} changed while it was being released"
    chmod 0644 "$staging/files/$digest"
    added=$((added + 1))
done

# The manifest, from the stored files: their sizes are the sizes of what the host serves.
blobs=()
for digest in "${digests[@]}"; do
    if [ -e "$staging/files/$digest" ]; then blobs+=("$staging/files/$digest"); else blobs+=("$out/files/$digest"); fi
done
mapfile -t sizes < <(printf '%s\0' "${blobs[@]}" | xargs -0 stat -c %s --)
[ "${#sizes[@]}" -eq "${#paths[@]}" ] || fail "cannot read the sizes of the stored files"
# Writes the manifest to FILE, with the line MEMBER after the version when given.
write_manifest() {
    local file="$1" member="${2:-}" separator= flag i
    {
        printf '{\n  "version": "%s",\n' "$version"
        [ -z "$member" ] || printf '  %s,\n' "$member"
        printf '  "files": ['
        for i in "${!paths[@]}"; do
            flag=
            [ -z "${executable[${paths[i]}]:-}" ] || flag=', "executable": true'
            printf '%s\n    {"path": "%s", "size": %s, "sha256": "%s"%s}' "$separator" "${paths[i]}" \
                "${sizes[i]}" "${digests[i]}" "$flag"
            separator=,
        done
        printf '\n  ]\n}\n'
    } > "$file"
}

# The chunks: the tool reads the file-level manifest as the launcher would, cuts the files it lists,
# writes the new packs and the index into the staging folder and names the index; then it reads the
# whole manifest, the index and the new packs back as the launcher would.
chunk_tool_run() {
    local output
    if ! output="$("$chunk_tool" "$@" 2> "$staging/chunk-tool.txt")"; then
        fail "$(sed 's/^veltrana-chunk-release: //' "$staging/chunk-tool.txt")"
    fi
    cat "$staging/chunk-tool.txt" >&2
    printf '%s' "$output"
}
write_manifest "$staging/files-manifest.json"
chunked="$(chunk_tool_run --game "$game" --manifest "$staging/files-manifest.json" --out "$out" \
    --staging "$staging" --pack-size "$pack_size")"
read -r word index_digest index_size index_content _ <<< "$chunked"
[ "$word" = chunk_index ] && [[ "$index_digest" =~ ^[0-9a-f]{64}$ ]] && [[ "$index_size" =~ ^[0-9]+$ ]] &&
    [[ "$index_content" =~ ^[0-9]+$ ]] || fail "the chunk tool named no index: $chunked"
read -r _ chunk_count _ chunks_added _ chunk_bytes _ packs_added <<< "$(sed -n 2p <<< "$chunked")"
write_manifest "$staging/manifest.json" \
    "\"chunk_index\": {\"sha256\": \"$index_digest\", \"size\": $index_size, \"content_size\": $index_content}"
chunk_tool_run --verify --manifest "$staging/manifest.json" --out "$out" --staging "$staging" >/dev/null

if [ -n "$sign_key" ]; then
    openssl pkeyutl -sign -rawin -inkey "$sign_key" -in "$staging/manifest.json" -out "$staging/signature.bin" ||
        fail "signing with $sign_key failed"
    [ "$(wc -c < "$staging/signature.bin")" -eq 64 ] || fail "the signature is not 64 bytes long"
    base64 -w 0 "$staging/signature.bin" > "$staging/manifest.json.sig"
    serial="$(statement_serial "$serial" "$(statement_serial_in "$out/release.json" '  ')")"
    manifest_digest="$(sha256sum < "$staging/manifest.json" | cut -c1-64)"
    manifest_size="$(($(wc -c < "$staging/manifest.json")))"
    statement="$(statement_members "$sign_key" game "$version" "$manifest_digest" "$manifest_size" "$serial" \
        "$(statement_expires "$days")" '  ' "$certificate")"
    printf '{\n%s\n}\n' "$statement" > "$staging/release.json"
fi

# Into place: the new files, packs and index first, then the signature, the manifest and the statement.
mkdir -p "$out/packs" "$out/index"
for store in files packs index; do
    for blob in "$staging/$store"/*; do
        [ -e "$blob" ] || continue
        mv -n -- "$blob" "$out/$store/"
    done
done
if [ -n "$sign_key" ]; then
    mv -f "$staging/manifest.json.sig" "$out/manifest.json.sig"
else
    rm -f "$out/manifest.json.sig" "$out/release.json"
fi
mv -f "$staging/manifest.json" "$out/manifest.json"
[ -z "$sign_key" ] || mv -f "$staging/release.json" "$out/release.json"
printf 'game_release: %s (version %s, %s files, %s stored anew; %s chunks, %s stored anew, %s bytes in %s packs)\n' \
    "$out/manifest.json" "$version" "${#paths[@]}" "$added" "$chunk_count" "$chunks_added" "$chunk_bytes" \
    "$packs_added"
