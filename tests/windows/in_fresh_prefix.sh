#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine in a prefix made for it alone, as on a Windows where nothing
# was installed before; then ends every Wine process of that prefix and removes it.
# Usage: in_fresh_prefix.sh [RUNNER...] WINE PROGRAM
# RUNNER is the command the Windows programs go through (the test user, Wine's settings), WINE
# the command that runs a Windows program. Shortcuts made there add no menu entries to the host.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 [RUNNER...] WINE PROGRAM" >&2; exit 2; }
program="${*: -1}"
wine="${*: -2:1}"
runner=("${@:1:$#-2}")

home="$("${runner[@]}" mktemp -d /tmp/zorvanti-fresh-prefix.XXXXXX)"
in_prefix=("${runner[@]}" env HOME="$home" WINEPREFIX="$home/prefix"
           WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
clean_up() {
    "${in_prefix[@]}" wineserver -k >/dev/null 2>&1 || true
    "${in_prefix[@]}" wineserver -w >/dev/null 2>&1 || true
    "${runner[@]}" rm -rf "$home"
}
trap clean_up EXIT

"$(dirname "$0")/../../scripts/wine-init-prefix.sh" "${in_prefix[@]}" "$wine"
"${in_prefix[@]}" "$wine" "$program"
