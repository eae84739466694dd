#!/usr/bin/env bash
# Makes a stand-in for the Kestrune game: a folder to publish with game_release.sh and to install and
# start from the launcher in development, without the real game.
#
#   tools/release/standin_game.sh OUT_DIR [--megabytes N] [--files N] [--text PERCENT]
#
#   OUT_DIR      the game folder to make; it must not exist yet, or be empty
#   --megabytes  the data files' total size in MiB, about (default 64)
#   --files      how many data files beside Kestrune.exe (default 120)
#   --text       about this share of the data bytes, in whole files, is text that compresses (0 to 100,
#                default 0)
#
# Kestrune.exe is a POSIX shell script (mode 0755) that appends the arguments it is started with, one a
# line, to the file that VELTRANA_STANDIN_ARGS_FILE names, or else to last_arguments.txt beside itself,
# and exits with 0. Three big archives take about three quarters of the size, the others are small
# files of various sizes in nested folders under data/. The data files hold random bytes, except those
# picked, largest first, to make up at most --text percent of the data: they hold a table in text, lines
# of numbers and words separated by ";", which zstd -3 compresses to about 40 %. Their number, names
# and sizes depend only on the options; their bytes differ at every run.
#
# The folder is made beside OUT_DIR and renamed into place at the end, so an interrupted run leaves no
# half-made game behind.
set -euo pipefail

usage() { sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2; exit 2; }
fail() { printf 'standin_game: %s\n' "$*" >&2; exit 1; }

out= megabytes=64 files=120 text=0
while [ $# -gt 0 ]; do
    case "$1" in
        --megabytes|--files|--text) [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --megabytes) megabytes="$2"; shift 2 ;;
        --files) files="$2"; shift 2 ;;
        --text) text="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) printf 'standin_game: unknown option %s\n' "$1" >&2; usage ;;
        *) [ -z "$out" ] || usage; out="$1"; shift ;;
    esac
done
[ -n "$out" ] || usage
[[ "$megabytes" =~ ^[0-9]{1,6}$ ]] || fail "--megabytes takes a whole number of MiB, not '$megabytes'"
[[ "$files" =~ ^[0-9]{1,6}$ ]] || fail "--files takes a whole number, not '$files'"
[[ "$text" =~ ^[0-9]{1,3}$ ]] && [ "$((10#$text))" -le 100 ] || fail "--text takes a percentage from 0 to 100, not '$text'"
megabytes=$((10#$megabytes)) files=$((10#$files)) text=$((10#$text))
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

# Writes `size` bytes of a table in text to the file `name` under the game folder: rows of a counter,
# two words and three numbers, seeded anew at every run.
text_file() {
    mkdir -p "$staging/$(dirname "$1")"
    local seed
    # Below 2^31: mawk's srand takes every larger seed as 2^31 - 1.
    seed="$(($(od -An -N4 -tu4 /dev/urandom | tr -d ' ') % 2147483647))"
    LC_ALL=C awk -v size="$2" -v seed="$seed" 'BEGIN {
        srand(seed + 0)
        for (k = 0; k < 64; k++) rand() # the first draws of mawk after srand lie close together
        n = split("stone river ash kestrel marsh tower ember frost iron willow harbor ridge lantern " \
                  "thorn copper meadow raven granite hollow amber falcon cinder moss vale", words, " ")
        left = size
        for (row = 0; left > 0; row++) {
            line = sprintf("%d;%s;%s;%d;%.3f;%d\n", row, words[int(rand() * n) + 1],
                           words[int(rand() * n) + 1], int(rand() * 100000), rand() * 1000, int(rand() * 64))
            if (length(line) > left)
                line = substr(line, 1, left)
            printf "%s", line
            left -= length(line)
        }
    }' > "$staging/$1" || fail "cannot write $1"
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
names=() sizes=()
left=$big_total
for ((i = 0; i < big; i++)); do
    size=$((big_total * big_weights[i] / weight_sum))
    [ "$i" -lt $((big - 1)) ] || size=$left
    left=$((left - size))
    names+=("${big_names[i]}")
    sizes+=("$size")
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
    names+=("$(printf '%s/part-%04d.%s' "${folders[kind]}" "$i" "${suffixes[kind]}")")
    sizes+=("$size")
done

# Text for the largest files that fit into the share asked for, random bytes for the others.
text_left=$((total * text / 100))
while read -r size i; do
    if [ "$size" -le "$text_left" ] && [ "$size" -gt 0 ]; then
        text_left=$((text_left - size))
        text_file "${names[i]}" "$size"
    else
        random_file "${names[i]}" "$size"
    fi
done < <(for i in "${!names[@]}"; do printf '%s %s\n' "${sizes[i]}" "$i"; done | sort -k1,1nr -k2,2n)

[ ! -d "$out" ] || rmdir "$out"
mv "$staging" "$out"
trap - EXIT
printf 'standin_game: %s (%s data files, %s bytes)\n' "$out" "$files" "$total"
