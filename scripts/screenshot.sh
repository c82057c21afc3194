#!/usr/bin/env bash
# Remakes docs/screenshot.png: starts the built program on a virtual display of its own, waits
# for its main window, and grabs that window. Usage: scripts/screenshot.sh [build directory]
# (default build/). Needs xvfb, x11-utils and imagemagick.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
program="$(cd "${1:-$repo/build}" && pwd)/zorvanti"
output="$repo/docs/screenshot.png"
[[ -x "$program" ]] || { echo "No program at $program: build first." >&2; exit 1; }

scratch="$(mktemp -d)"
xvfb_pid=""
program_pid=""
finish() {
    local pid
    for pid in $program_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap finish EXIT

# Waits up to ten seconds for the command to succeed.
wait_for() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    echo "Timed out waiting for: $*" >&2
    return 1
}

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
wait_for test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"

mkdir "$scratch/cookies"
(cd "$scratch" && exec env -u QT_QPA_PLATFORM "$program" >/dev/null 2>"$scratch/program.log") &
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

mkdir -p "$repo/docs"
import -window "$(window_id)" "$output"
echo "Wrote $output"
