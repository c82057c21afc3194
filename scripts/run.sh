#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program alone (in build-run/), and starts it in run/, which
# holds the cookies directory and the window icon.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$repo/build-run" -DZORVANTI_TESTS=OFF >/dev/null
cmake --build "$repo/build-run" --target zorvanti -j"$(nproc)"
mkdir -p -m 700 "$repo/run/cookies"
[[ -e "$repo/run/logo.ico" ]] || cp "$repo/packaging/icons/logo.ico" "$repo/run/logo.ico"
cd "$repo/run"
exec "$repo/build-run/zorvanti" "$@"
