#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the pictures of the main window in docs/: starts the built program on a virtual display
# of its own, waits for its main window, and grabs that window.
#
#   scripts/screenshot.sh [--dpi N] [--windows] [build directory]
#
# Without options: the Linux build (default build/) at 96 DPI, into docs/screenshot.png. With
# --dpi N the screen's DPI setting is N (96, 120, 144, 192 for 100, 125, 150, 200 %): Xft.dpi, as
# Linux desktops set it, or with --windows the LogPixels of a Wine prefix made for the picture, in
# which the unpacked zip of the Windows build (default build-windows/) runs; the picture goes to
# docs/screenshots/{linux,windows}-N.png. Needs xvfb, x11-utils and imagemagick, and Wine for
# --windows.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
dpi=96
system=linux
output="$repo/docs/screenshot.png"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --dpi) dpi="${2:?--dpi needs a number}"; output=""; shift 2 ;;
        --windows) system=windows; output=""; shift ;;
        -*) echo "Unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
[[ "$dpi" =~ ^[0-9]+$ ]] || { echo "--dpi takes a number, not $dpi" >&2; exit 2; }
if [[ $system == windows ]]; then
    program="$(cd "${1:-$repo/build-windows}" && pwd)/package/zorvanti/zorvanti.exe"
else
    program="$(cd "${1:-$repo/build}" && pwd)/zorvanti"
fi
[[ -f "$program" ]] || { echo "No program at $program: build first." >&2; exit 1; }
output="${output:-$repo/docs/screenshots/$system-$dpi.png}"

scratch="$(mktemp -d)"
xvfb_pid=""
program_pid=""
finish() {
    local pid
    if [[ $system == windows ]]; then
        WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
    fi
    for pid in $program_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap finish EXIT

# Waits up to a minute for the command to succeed.
wait_for() {
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    echo "Timed out waiting for: $*" >&2
    return 1
}

# A free display number, chosen by the server itself; kept as it is when its last client leaves,
# so that the resource set below stays.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$scratch/display" \
    2>"$scratch/xvfb.log" &
xvfb_pid=$!
wait_for test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"

mkdir "$scratch/work" "$scratch/work/cookies"
if [[ $system == windows ]]; then
    export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 \
        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    "$repo/scripts/wine-init-prefix.sh" wine
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    cp "$(dirname "$program")/logo.ico" "$scratch/work/"
    (cd "$scratch/work" && exec wine "$program" >/dev/null 2>"$scratch/program.log") &
else
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER $'Xft.dpi:\t'"$dpi"$'\n'
    (cd "$scratch/work" && exec env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS \
        -u QT_AUTO_SCREEN_SCALE_FACTOR "$program" >/dev/null 2>"$scratch/program.log") &
fi
program_pid=$!

window_id() {
    xwininfo -root -children | awk '/"Zorvanti"/ { print $1; exit }'
}
viewable() {
    local id
    id="$(window_id)"
    [[ -n "$id" ]] && xwininfo -id "$id" | grep -q "Map State: IsViewable"
}
wait_for viewable
sleep 1  # let the first paint finish

mkdir -p "$(dirname "$output")"
import -window "$(window_id)" "$output"
echo "Wrote $output ($(xwininfo -id "$(window_id)" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w " x " h }') pixels)"
