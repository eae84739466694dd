#!/usr/bin/env bash
# Renders assets/images/hawk.svg to hawk.png (512 px) and windows/veltrana.ico; needs rsvg-convert and ImageMagick.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
svg="$root/assets/images/hawk.svg"

rsvg-convert -w 512 -h 512 "$svg" -o "$root/assets/images/hawk.png"

# Render the icon from a large bitmap so every size is a clean downscale.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
rsvg-convert -w 1024 -h 1024 "$svg" -o "$tmp/hawk-1024.png"
convert -background none "$tmp/hawk-1024.png" \
  -define icon:auto-resize=256,64,48,32,24,16 "$root/windows/veltrana.ico"
