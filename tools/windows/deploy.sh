#!/usr/bin/env bash
# Gathers the Windows launcher with exactly what it loads into one folder, stripped, ready to pack:
#   tools/windows/deploy.sh --exe BUILD/src/veltrana_launcher.exe --toolkit DIR --out DIR
#
# - the executable;
# - the Qt plugins it loads: the Windows platform plugin and the Schannel TLS backend;
# - the QML modules its QML imports (found by Qt's qmlimportscanner over the launcher's QML, with the
#   modules those import), each as its qmldir and plugin, nothing of their type descriptions or sources;
# - every DLL that any of these imports and the system does not have: Qt's, and the C and C++ runtimes
#   of mingw-w64, found by reading each file's import table until nothing new is named;
# - qt.conf, which tells Qt that its plugins and QML modules are in this folder.
# OUT is made anew. Prints one line per file and the folder's size at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
triplet=x86_64-w64-mingw32
exe="" toolkit="" out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --exe) exe="$2"; shift 2 ;;
        --toolkit) toolkit="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        *) echo "deploy.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -f "$exe" ] && [ -d "$toolkit/bin" ] && [ -n "$out" ] || {
    echo "usage: deploy.sh --exe FILE --toolkit DIR --out DIR" >&2
    exit 2
}
toolkit="$(cd "$toolkit" && pwd -P)"
objdump=$triplet-objdump
strip=$triplet-strip

rm -rf "$out"
mkdir -p "$out"
install -m 755 "$exe" "$out/"

# The plugins: the window and the TLS of every HTTPS exchange. (Images are PNG only, which Qt reads
# without a plugin; the other TLS backend carries no TLS.)
plugins=(platforms/qwindows.dll tls/qschannelbackend.dll)
for plugin in "${plugins[@]}"; do
    mkdir -p "$out/plugins/$(dirname "$plugin")"
    install -m 644 "$toolkit/plugins/$plugin" "$out/plugins/$plugin"
done

# The DLLs: whatever the files named so far import that the toolkit or mingw-w64 has, until nothing new.
search=("$toolkit/bin" "$(dirname "$($triplet-g++-posix -print-file-name=libstdc++-6.dll)")"
        "/usr/$triplet/lib")
find_dll() {
    local name="$1" folder
    for folder in "${search[@]}"; do
        local match
        match="$(find "$folder" -maxdepth 1 -iname "$name" -print -quit)"
        if [ -n "$match" ]; then
            echo "$match"
            return
        fi
    done
}
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }'; }
declare -A seen=()
# deploy_imports FILE...: copies every DLL the files import, and theirs, beside the executable.
deploy_imports() {
    local pending=("$@") file dll key found
    while [ "${#pending[@]}" -gt 0 ]; do
        file="${pending[0]}"
        pending=("${pending[@]:1}")
        while read -r dll; do
            key="${dll,,}"
            [ -z "${seen[$key]:-}" ] || continue
            seen[$key]=1
            found="$(find_dll "$dll")"
            # Not found: a DLL of Windows itself (kernel32, user32, d3d11, …).
            [ -n "$found" ] || continue
            install -m 644 "$found" "$out/$(basename "$found")"
            pending+=("$out/$(basename "$found")")
        done < <(imports "$file")
    done
}
deploy_imports "$out/$(basename "$exe")" "$out"/plugins/*/*.dll

# The QML modules: what the launcher's QML imports, as Qt's own scanner reads it (it follows each
# module's own imports), less the launcher's modules, which are compiled into the executable. Each gets
# its qmldir, and its plugin where the engine loads it: a plugin that the module calls optional is not
# loaded once the module's own library is (its types are registered then), so it is left out when the
# executable loads every Qt library it imports anyway.
scanner=/usr/lib/qt6/libexec/qmlimportscanner
mapfile -t modules < <("$scanner" -rootPath "$root/src" -importPath "$toolkit/qml" |
    python3 -c '
import json, sys
for entry in json.load(sys.stdin):
    if entry.get("type") == "module" and entry.get("path") and not entry["name"].startswith("Veltrana"):
        print(entry.get("relativePath") or entry["name"].replace(".", "/"), entry.get("plugin", "-"),
              "optional" if entry.get("pluginIsOptional") else "required")
' | sort -u)
module_plugins=()
for line in "${modules[@]}"; do
    read -r module plugin optional <<<"$line"
    source="$toolkit/qml/$module"
    [ -f "$source/qmldir" ] || { echo "deploy.sh: no QML module $module in the toolkit" >&2; exit 1; }
    mkdir -p "$out/qml/$module"
    install -m 644 "$source/qmldir" "$out/qml/$module/qmldir"
    [ "$plugin" != "-" ] || continue
    if [ "$optional" = optional ]; then
        needed=""
        while read -r dll; do
            case "${dll,,}" in
                qt6*) [ -n "${seen[${dll,,}]:-}" ] || needed=1 ;;
            esac
        done < <(imports "$source/$plugin.dll")
        [ -n "$needed" ] || continue
    fi
    install -m 644 "$source/$plugin.dll" "$out/qml/$module/$plugin.dll"
    module_plugins+=("$out/qml/$module/$plugin.dll")
done
[ "${#module_plugins[@]}" -eq 0 ] || deploy_imports "${module_plugins[@]}"

cat >"$out/qt.conf" <<'EOF'
[Paths]
Prefix = .
Plugins = plugins
QmlImports = qml
EOF

find "$out" -type f \( -name '*.dll' -o -name '*.exe' \) -exec "$strip" --strip-unneeded {} +
(cd "$out" && find . -type f | sed 's|^\./||' | sort)
echo "deployed: $(du -sb "$out" | cut -f1) bytes in $(find "$out" -type f | wc -l) files"
