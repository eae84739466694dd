#!/usr/bin/env bash
# Makes a stand-in for the Kestrune game: a folder to publish with game_release.sh and to install and
# start from the launcher in development, without the real game.
#
#   tools/release/standin_game.sh OUT_DIR [--megabytes N] [--files N]
#
#   OUT_DIR      the game folder to make; it must not exist yet, or be empty
#   --megabytes  the data files' total size in MiB, about (default 64)
#   --files      how many data files beside Kestrune.exe (default 120)
#
# Kestrune.exe is a POSIX shell script (mode 0755) that appends the arguments it is started with, one a
# line, to the file that VELTRANA_STANDIN_ARGS_FILE names, or else to last_arguments.txt beside itself,
# and exits with 0. The data files hold random bytes: three big archives take about three quarters of
# the size, the others are small files of various sizes in nested folders under data/. Their number,
# names and sizes depend only on the two options; their bytes differ at every run.
#
# The folder is made beside OUT_DIR and renamed into place at the end, so an interrupted run leaves no
# half-made game behind.
set -euo pipefail

usage() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { printf 'standin_game: %s\n' "$*" >&2; exit 1; }

out= megabytes=64 files=120
while [ $# -gt 0 ]; do
    case "$1" in
        --megabytes|--files) [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --megabytes) megabytes="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) printf 'standin_game: unknown option %s\n' "$1" >&2; usage ;;
        *) [ -z "$out" ] || usage; out="$1"; shift ;;
    esac
done
[ -n "$out" ] || usage
[[ "$megabytes" =~ ^[0-9]{1,6}$ ]] || fail "--megabytes takes a whole number of MiB, not '$megabytes'"
[[ "$files" =~ ^[0-9]{1,6}$ ]] || fail "--files takes a whole number, not '$files'"
megabytes=$((10#$megabytes)) files=$((10#$files))
if [ -e "$out" ] && [ -n "$(ls -A "$out" 2>/dev/null || echo x)" ]; then
    fail "$out exists and is not an empty folder"
fi

parent="$(dirname "$out")"
mkdir -p "$parent"
staging="$(mktemp -d "$parent/.standin.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
chmod 0755 "$staging"

cat > "$staging/Kestrune.exe" <<'GAME'
#!/bin/sh
# Stand-in for the Kestrune game client: notes the arguments it was started with, one a line.
record="${VELTRANA_STANDIN_ARGS_FILE:-$(dirname "$0")/last_arguments.txt}"
for argument in "$@"; do
    printf '%s\n' "$argument"
done >> "$record"
exit 0
GAME
chmod 0755 "$staging/Kestrune.exe"

# Writes `size` random bytes to the file `name` under the game folder.
random_file() {
    mkdir -p "$staging/$(dirname "$1")"
    head -c "$2" /dev/urandom > "$staging/$1" || fail "cannot write $1"
}

total=$((megabytes * 1024 * 1024))
big=$((files < 3 ? files : 3))
small=$((files - big))
small_total=0
[ "$small" -eq 0 ] || small_total=$((total / 4))
big_total=$((total - small_total))

# The big archives share their part 5:3:2 (fewer archives take it all); the last gets what rounding left.
big_names=(data/maps/world.pak data/textures/terrain.pak data/sounds/music.pak)
big_weights=(5 3 2)
weight_sum=0
for ((i = 0; i < big; i++)); do weight_sum=$((weight_sum + big_weights[i])); done
left=$big_total
for ((i = 0; i < big; i++)); do
    size=$((big_total * big_weights[i] / weight_sum))
    [ "$i" -lt $((big - 1)) ] || size=$left
    left=$((left - size))
    random_file "${big_names[i]}" "$size"
done

# The small files take the rest by weights 1 to 7, spread over nested folders.
folders=(data/maps/regions/north data/maps/regions/south data/textures/ui data/textures/units data/scripts
    data/sounds/effects data/locale/ru)
suffixes=(map map tex tex lua ogg txt)
weight_sum=0
for ((i = 0; i < small; i++)); do weight_sum=$((weight_sum + i % 7 + 1)); done
left=$small_total
for ((i = 0; i < small; i++)); do
    size=$((small_total * (i % 7 + 1) / weight_sum))
    [ "$i" -lt $((small - 1)) ] || size=$left
    left=$((left - size))
    kind=$((i % ${#folders[@]}))
    random_file "$(printf '%s/part-%04d.%s' "${folders[kind]}" "$i" "${suffixes[kind]}")" "$size"
done

[ ! -d "$out" ] || rmdir "$out"
mv "$staging" "$out"
trap - EXIT
printf 'standin_game: %s (%s data files, %s bytes)\n' "$out" "$files" "$total"
