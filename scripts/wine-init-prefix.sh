#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Wine prefix that COMMAND runs in, or brings it up to date: `COMMAND wineboot --init`,
# quietly. The first start of a fresh prefix has been seen to end at once, before it wrote
# anything (status 53: Wine's "DLL not found"), and a second start then goes through; a second
# failure shows what Wine said.
# Usage: scripts/wine-init-prefix.sh COMMAND...   (COMMAND runs a Windows program, as `wine` does)
set -uo pipefail
said="$(mktemp)"
trap 'rm -f "$said"' EXIT
status=0
for attempt in 1 2; do
    "$@" wineboot --init >"$said" 2>&1 && exit 0
    status=$?
done
echo "wine-init-prefix: wineboot --init failed twice (status $status); what Wine said:" >&2
cat "$said" >&2
exit "$status"
