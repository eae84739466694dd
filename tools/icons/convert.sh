#!/usr/bin/env bash
# Rebuilds the bundled icon fonts in assets/fonts from the pinned npm package:
#   cd tools/icons && npm ci && bash convert.sh
# Needs python3 with fontTools and brotli (Debian: python3-fonttools python3-brotli).
#
# The package ships WOFF2 only; the launcher bundles plain TrueType/OpenType, which every FreeType
# reads. The fonts are renamed to "Veltrana Icons ..." so that a system-wide "Material Icons" (e.g.
# Debian's fonts-material-design-icons-iconfont) can never be picked in their place.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package="$here/node_modules/@material-design-icons/font"
out="$here/../../assets/fonts"

if [[ ! -d "$package" ]]; then
    echo "run 'npm ci' in $here first" >&2
    exit 1
fi

python3 - "$package" "$out" <<'PY'
import sys
from pathlib import Path
from fontTools.ttLib import TTFont

package, out = Path(sys.argv[1]), Path(sys.argv[2])
# source file -> (family name, file stem)
fonts = {
    "material-icons.woff2": ("Veltrana Icons", "VeltranaIcons-Filled"),
    "material-icons-outlined.woff2": ("Veltrana Icons Outlined", "VeltranaIcons-Outlined"),
    "material-icons-round.woff2": ("Veltrana Icons Round", "VeltranaIcons-Round"),
}
for source, (family, stem) in fonts.items():
    font = TTFont(package / source)
    font.flavor = None
    names = font["name"]
    postscript = family.replace(" ", "") + "-Regular"
    for record in list(names.names):
        if record.nameID in (16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    for platform in ((3, 1, 0x409), (1, 0, 0)):
        names.setName(family, 1, *platform)
        names.setName("Regular", 2, *platform)
        names.setName(f"{family} Regular (from {source})", 3, *platform)
        names.setName(family, 4, *platform)
        names.setName(postscript, 6, *platform)
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FullName = family
        top.FamilyName = family
    suffix = ".otf" if "CFF " in font else ".ttf"
    target = out / (stem + suffix)
    font.save(target)
    print(f"{source} -> {target.name}")
PY
cp "$package/LICENSE" "$out/VeltranaIcons-LICENSE.txt"
