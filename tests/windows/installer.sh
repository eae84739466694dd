#!/usr/bin/env bash
# The Windows installer that the release tool writes, run under Wine in the tests' prefix:
#
#   installer.sh RELEASE_TOOL WORK_FOLDER
#
# CTest sets WINEPREFIX and the other Wine variables, and VELTRANA_WINE, VELTRANA_WINEPATH and
# VELTRANA_MINGW_CXX (the mingw-w64 compiler that builds the stand-in launcher).
#
# Two stand-in builds (a launcher named as the real one, a QML file, version.txt) become releases 1.0.0
# and 2.0.0. A silent install of the first must leave the files, both shortcuts and every registry value
# of the uninstall entry and the link scheme; the second installed over it must leave the newer files and
# one uninstall entry that names the newer version; an uninstall while the launcher runs must remove
# nothing; the silent uninstall must then take all of that away and keep the user's session file and
# preferences. Installed into another folder (/D), the launcher gets a folder of its own inside it. A
# silent uninstall with /REMOVEDATA also takes the session and the preferences, and nothing else of
# HKCU\Software\Veltrana. Prints the installer's size and the install's time.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: installer.sh RELEASE_TOOL WORK_FOLDER" >&2; exit 2; }
tool="$1"
work="$2"
wine="${VELTRANA_WINE:-wine}"
winepath="${VELTRANA_WINEPATH:-winepath}"
mingw="${VELTRANA_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"

# Messages of reg in English: "Unable to find the specified registry key" tells a missing key.
export LC_ALL=C
# Wine's menu builder would turn the shortcuts into menu entries and desktop files in the home folder.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
expect() { # expect WHAT ACTUAL WANTED
    if [ "$2" != "$3" ]; then fail "$1: '$2', expected '$3'"; fi
}
die() { printf 'FAIL: %s\n' "$*"; exit 1; }

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrana'
scheme_key='HKCU\Software\Classes\veltrana'
settings_key='HKCU\Software\Veltrana\VeltranaLauncher'
sibling_key='HKCU\Software\Veltrana\Other'
launcher=veltrana_launcher.exe

# A Windows variable of the prefix's user, and a Windows path as the Linux path Wine maps it to.
windows_variable() { "$wine" cmd /c echo "%$1%" </dev/null 2>/dev/null | tr -d '\r\n'; }
linux_path() { "$winepath" -u "$1" </dev/null 2>/dev/null | tr -d '\r\n'; }

# The data of one registry value, as "reg query" shows it (REG_DWORD as 0x...); fails when it is missing.
# An empty NAME is the key's default value. Now and then a reg run under Wine shows nothing at all: a
# value counts as missing when three runs in a row do not show it.
value() {
    local shown name="$2" which=(/v "$2") attempt
    if [ -z "$name" ]; then name='(Default)' which=(/ve); fi
    for attempt in 1 2 3; do
        shown="$("$wine" reg query "$1" "${which[@]}" </dev/null 2>/dev/null | tr -d '\r')" || shown=
        # "    NAME    REG_TYPE    DATA": the data is what follows the type, blank for an empty text.
        awk -v name="$name" 'BEGIN { FS = "    " }
                             $2 == name { print substr($0, length($2) + length($3) + 13); found = 1 }
                             END { exit !found }' <<<"$shown" && return 0
    done
    return 1
}
# "present" or "missing" as reg says of the key, "unknown" when three runs in a row show nothing.
key_state() {
    local attempt shown
    for attempt in 1 2 3; do
        shown="$("$wine" reg query "$1" </dev/null 2>&1 | tr -d '\r')" || true
        if [[ "$shown" == *"Unable to find the specified registry key"* ]]; then
            echo missing
            return
        elif [ -n "$shown" ]; then
            echo present
            return
        fi
    done
    echo unknown
}

# Text of a shortcut file, its UTF-16 paths read as plain ASCII.
shortcut_text() { tr -d '\000' < "$1"; }

local_appdata="$(windows_variable LOCALAPPDATA)"
appdata="$(windows_variable APPDATA)"
userprofile="$(windows_variable USERPROFILE)"
[ -n "$local_appdata" ] && [ -n "$appdata" ] && [ -n "$userprofile" ] || die "Wine gives no user folders"
install_windows="$local_appdata\\Programs\\Veltrana"
install="$(linux_path "$install_windows")"
start_menu="$(linux_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs")/Veltrana.lnk"
desktop="$(linux_path "$userprofile\\Desktop")/Veltrana.lnk"
data="$(linux_path "$appdata\\VeltranaLauncher")"
other_windows="$local_appdata\\Other"
other="$(linux_path "$other_windows")"
[ -n "$install" ] && [ -n "$data" ] && [ -n "$other" ] || die "winepath maps no folder"

# What an earlier run may have left.
"$wine" reg delete "$uninstall_key" /f </dev/null >/dev/null 2>&1 || true
"$wine" reg delete "$scheme_key" /f </dev/null >/dev/null 2>&1 || true
"$wine" reg delete "$settings_key" /f </dev/null >/dev/null 2>&1 || true
rm -rf "$install" "$data" "$other" "$start_menu" "$desktop" "$work"
mkdir -p "$work"

# The stand-in launcher: a Windows program that names its version and, started in a folder with the
# file "hold", says so in the file "running" and runs until "hold" is gone (at most a minute).
cat > "$work/launcher.cpp" <<'EOF'
#include <windows.h>
extern "C" const char kVersion[] = VERSION;
int main() {
    if (GetFileAttributesA("hold") == INVALID_FILE_ATTRIBUTES)
        return 0;
    CloseHandle(CreateFileA("running", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    for (int i = 0; i < 600 && GetFileAttributesA("hold") != INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
    DeleteFileA("running");
}
EOF

# The stand-in builds: 2.0.0 changes the launcher and the QML file and adds a plugin.
write_build() { # write_build FOLDER VERSION
    mkdir -p "$1/qml/Veltrana"
    "$mingw" -static -O1 "-DVERSION=\"stand-in launcher $2\"" -o "$1/$launcher" "$work/launcher.cpp" ||
        die "cannot build the stand-in launcher"
    printf '// %s\nimport QtQuick\n' "$2" > "$1/qml/Veltrana/Main.qml"
    head -c 300000 /dev/zero > "$1/qml/padding.bin"
    printf '%s\n' "$2" > "$1/version.txt"
}
write_build "$work/build-1" 1.0.0
write_build "$work/build-2" 2.0.0
mkdir -p "$work/build-2/plugins"
printf 'plugin\n' > "$work/build-2/plugins/extra.dll"

for version in 1.0.0 2.0.0; do
    bash "$tool" --build "$work/build-${version%%.*}" --version "$version" --base-url https://updates.example/l \
        --out "$work/out-$version" > "$work/release-$version.txt" 2>&1 ||
        die "the release tool failed: $(cat "$work/release-$version.txt")"
    [ -f "$work/out-$version/VeltranaSetup-$version.exe" ] || die "no installer for $version"
done

# The user's data from an earlier launcher, which no install or silent uninstall may touch.
mkdir -p "$data"
printf '{"marker":true}\n' > "$data/session.json"
"$wine" reg add "$settings_key" /v marker /d kept /f </dev/null >/dev/null 2>&1 || die "cannot write the preference marker"

install_silently() { # install_silently VERSION
    local start end
    start="$(date +%s%N)"
    "$wine" "$work/out-$1/VeltranaSetup-$1.exe" /S </dev/null > "$work/install-$1.txt" 2>&1 ||
        die "the silent install of $1 failed: $(cat "$work/install-$1.txt")"
    end="$(date +%s%N)"
    printf 'installer %s: %s bytes, silent install %s ms\n' "$1" \
        "$(($(wc -c < "$work/out-$1/VeltranaSetup-$1.exe")))" "$(((end - start) / 1000000))"
}

# Everything an install of VERSION leaves.
check_installed() { # check_installed VERSION
    local version="$1"
    [ -f "$install/$launcher" ] || fail "$version: no $launcher in $install"
    cmp -s "$install/$launcher" "$work/build-${version%%.*}/$launcher" || fail "$version: $launcher is not that of $version"
    expect "$version: version.txt" "$(cat "$install/version.txt" 2>/dev/null)" "$version"
    expect "$version: QML file" "$(head -n 1 "$install/qml/Veltrana/Main.qml" 2>/dev/null)" "// $version"
    [ -f "$install/uninstall.exe" ] || fail "$version: no uninstaller"
    local shortcut
    for shortcut in "$start_menu" "$desktop"; do
        if [ ! -f "$shortcut" ]; then
            fail "$version: no shortcut $shortcut"
        elif ! shortcut_text "$shortcut" | grep -qiF "Veltrana\\$launcher"; then
            fail "$version: the shortcut $shortcut does not start $launcher"
        fi
    done

    local exe="$install_windows\\$launcher" uninstaller="$install_windows\\uninstall.exe"
    expect "$version: DisplayName" "$(value "$uninstall_key" DisplayName)" "Veltrana"
    expect "$version: DisplayVersion" "$(value "$uninstall_key" DisplayVersion)" "$version"
    expect "$version: Publisher" "$(value "$uninstall_key" Publisher)" "Veltrana"
    expect "$version: DisplayIcon" "$(value "$uninstall_key" DisplayIcon)" "\"$exe\",0"
    expect "$version: UninstallString" "$(value "$uninstall_key" UninstallString)" "\"$uninstaller\""
    expect "$version: QuietUninstallString" "$(value "$uninstall_key" QuietUninstallString)" "\"$uninstaller\" /S"
    expect "$version: NoModify" "$(value "$uninstall_key" NoModify)" "0x1"
    expect "$version: NoRepair" "$(value "$uninstall_key" NoRepair)" "0x1"
    # The size in KB of what is in the folder, each file rounded on its own at most.
    local estimated files bytes
    estimated="$(value "$uninstall_key" EstimatedSize)" || estimated=
    files="$(find "$install" -type f | wc -l)"
    bytes="$(find "$install" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')"
    if [[ ! "$estimated" =~ ^0x[0-9a-fA-F]+$ ]]; then
        fail "$version: EstimatedSize '$estimated' is no number"
    elif [ $((estimated)) -lt $((bytes / 1024 - files)) ] || [ $((estimated)) -gt $((bytes / 1024 + files)) ]; then
        fail "$version: EstimatedSize $((estimated)) KB, but the folder holds $bytes bytes"
    fi

    expect "$version: URL Protocol" "$(value "$scheme_key" 'URL Protocol' || echo missing)" ""
    expect "$version: link command" "$(value "$scheme_key\\shell\\open\\command" '')" "\"$exe\" --link \"%1\""
}

check_data_kept() { # check_data_kept WHEN
    expect "$1: session file" "$(cat "$data/session.json" 2>/dev/null)" '{"marker":true}'
    local preference
    preference="$(value "$settings_key" marker)" || preference=
    if [ "$preference" != kept ]; then
        fail "$1: preference '$preference', expected 'kept'; the key holds:"
        "$wine" reg query "$settings_key" </dev/null 2>&1 | tr -d '\r'
    fi
}

# The uninstaller copies itself to the temporary folder, starts the copy and returns at once: wait for the
# copy to finish its work. It exits with 2 when it could not start the copy; under Wine a new process now
# and then fails to start at all (as a reg run that shows nothing). A run that fails and has removed
# nothing two seconds later (the copy removes the launcher first) is tried again, at most three in all,
# each failure said in the output.
uninstall_silently() { # uninstall_silently [FOLDER [OPTION...]]
    local folder="${1:-$install}" attempt status
    for attempt in 1 2 3; do
        status=0
        "$wine" "$folder/uninstall.exe" /S "${@:2}" </dev/null > "$work/uninstall.txt" 2>&1 || status=$?
        if [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] && sleep 2 && [ -f "$folder/$launcher" ]; then
            printf 'the uninstaller removed nothing (run %d exited with %d), once more\n' "$attempt" "$status"
            continue
        fi
        [ "$status" -eq 0 ] || die "the silent uninstall failed (exit $status): $(cat "$work/uninstall.txt")"
        break
    done
    for _ in $(seq 1 120); do
        if [ ! -e "$folder" ] && [ "$(key_state "$uninstall_key")" = missing ]; then break; fi
        sleep 0.25
    done
}

install_silently 1.0.0
check_installed 1.0.0
check_data_kept "after the install"

install_silently 2.0.0
check_installed 2.0.0
[ -f "$install/plugins/extra.dll" ] || fail "2.0.0: the new plugin is not installed"
entries="$("$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s </dev/null 2>/dev/null |
    tr -d '\r' | grep -cE '^ +DisplayName +REG_SZ +Veltrana$' || true)"
expect "uninstall entries named Veltrana" "$entries" 1
check_data_kept "after the second install"

# With the launcher running, the uninstaller (run in place, so that Wine waits for it) refuses and
# removes nothing.
touch "$install/hold"
(cd "$install" && exec "$wine" "$install/$launcher" </dev/null >/dev/null 2>&1) &
running=$!
for _ in $(seq 1 200); do
    if [ -e "$install/running" ]; then break; fi
    sleep 0.1
done
[ -e "$install/running" ] || die "the installed launcher did not start"
if "$wine" "$install/uninstall.exe" /S "_?=$install_windows" </dev/null > "$work/refused.txt" 2>&1; then
    fail "the uninstall went on while the launcher was running"
fi
rm -f "$install/hold"
wait "$running" || true
check_installed 2.0.0

uninstall_silently
[ ! -e "$install" ] || fail "the program folder is left: $(find "$install" | head -n 5 | tr '\n' ' ')"
[ ! -e "$start_menu" ] || fail "the Start menu shortcut is left"
[ ! -e "$desktop" ] || fail "the desktop shortcut is left"
expect "the uninstall entry" "$(key_state "$uninstall_key")" missing
expect "the link scheme" "$(key_state "$scheme_key")" missing
check_data_kept "after the uninstall"

# Given another folder with /D, the launcher still gets a folder of its own there, and the uninstaller
# removes that one alone.
mkdir -p "$other"
printf 'not ours\n' > "$other/notes.txt"
"$wine" "$work/out-1.0.0/VeltranaSetup-1.0.0.exe" /S "/D=$other_windows" </dev/null > "$work/install-other.txt" 2>&1 ||
    die "the silent install into $other_windows failed: $(cat "$work/install-other.txt")"
[ -f "$other/Veltrana/$launcher" ] || fail "/D: no $launcher in $other/Veltrana"
[ ! -e "$other/$launcher" ] || fail "/D: $launcher is beside the folder's own files"
expect "/D: UninstallString" "$(value "$uninstall_key" UninstallString)" "\"$other_windows\\Veltrana\\uninstall.exe\""
uninstall_silently "$other/Veltrana"
[ ! -e "$other/Veltrana" ] || fail "/D: the program folder is left"
expect "/D: the uninstall entry" "$(key_state "$uninstall_key")" missing
expect "/D: the folder's own file" "$(cat "$other/notes.txt" 2>/dev/null)" "not ours"
rm -rf "$other"

# /REMOVEDATA: the user's data goes too; another program's key under the same publisher stays.
install_silently 1.0.0
check_data_kept "before removing the data"
"$wine" reg add "$sibling_key" /v marker /d other /f </dev/null >/dev/null 2>&1 || die "cannot write the sibling key"
uninstall_silently "$install" /REMOVEDATA
for _ in $(seq 1 40); do
    if [ ! -e "$data" ] && [ "$(key_state "$settings_key")" = missing ]; then break; fi
    sleep 0.25
done
[ ! -e "$install" ] || fail "/REMOVEDATA: the program folder is left"
[ ! -e "$data" ] || fail "/REMOVEDATA: the session folder is left: $(find "$data" | head -n 5 | tr '\n' ' ')"
expect "/REMOVEDATA: the preferences" "$(key_state "$settings_key")" missing
expect "/REMOVEDATA: the other program's value" "$(value "$sibling_key" marker || echo missing)" other
expect "/REMOVEDATA: the uninstall entry" "$(key_state "$uninstall_key")" missing

"$wine" reg delete "$sibling_key" /f </dev/null >/dev/null 2>&1 || true
"$wine" reg delete "$settings_key" /f </dev/null >/dev/null 2>&1 || true
"$wine" reg delete 'HKCU\Software\Veltrana' /f </dev/null >/dev/null 2>&1 || true
rm -rf "$data"
if [ "$failures" -gt 0 ]; then
    printf '%d checks failed\n' "$failures"
    exit 1
fi
echo "installed, upgraded and uninstalled as expected"
