#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the icon's source, packaging/icons/zorvanti.svg, into the PNG sizes a desktop looks for
# and into logo.ico, the window icon the program loads from its working directory. The results
# are committed; run this after changing the drawing. Needs librsvg2-bin and icoutils.
set -euo pipefail
icons="$(cd "$(dirname "$0")/../packaging/icons" && pwd)"
sizes=(16 24 32 48 64 128 256)
ico_sizes=(16 24 32 48 64 256)

for size in "${sizes[@]}"; do
    mkdir -p "$icons/hicolor/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" "$icons/zorvanti.svg" -o "$icons/hicolor/${size}x${size}/zorvanti.png"
done
ico_inputs=()
for size in "${ico_sizes[@]}"; do
    # The 256-pixel image is stored as PNG inside the ICO, as Windows expects for that size.
    [[ $size -eq 256 ]] && ico_inputs+=(-r)
    ico_inputs+=("$icons/hicolor/${size}x${size}/zorvanti.png")
done
icotool -c -o "$icons/logo.ico" "${ico_inputs[@]}"
echo "Wrote $icons/hicolor/*/zorvanti.png and $icons/logo.ico"
