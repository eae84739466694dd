#!/usr/bin/env bash
# Saves screenshots of the launcher window in the light and the dark theme:
#   tools/screenshots.sh OUTPUT_FOLDER [LAUNCHER]
# Each run gets a preference store of its own holding the theme; the window is drawn by Xvfb (real
# rendering, effects included) and captured with ImageMagick.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:?usage: tools/screenshots.sh OUTPUT_FOLDER [LAUNCHER]}"
launcher="${2:-$root/build/dev/src/veltrana_launcher}"
settle="${SCREENSHOT_SETTLE_SECONDS:-3}"
mkdir -p "$out"
[ -x "$launcher" ] || { echo "no launcher at $launcher: build it first (cmake --preset dev && cmake --build build/dev)" >&2; exit 1; }

for mode in light dark; do
    home="$(mktemp -d)"
    mkdir -p "$home/config/Veltrana"
    printf '[General]\nlauncher.theme_mode=%s\n' "$mode" > "$home/config/Veltrana/VeltranaLauncher.conf"
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" APPDATA="$home/appdata" \
    xvfb-run -a -s "-screen 0 1180x760x24" bash -c '
        "$1" & pid=$!
        sleep "$2"
        import -window root "$3"
        kill "$pid"; wait "$pid" 2>/dev/null || true
    ' _ "$launcher" "$settle" "$out/launcher-$mode.png"
    rm -rf "$home"
    echo "$out/launcher-$mode.png"
done
