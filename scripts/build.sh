#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds into the given directory; further arguments go to cmake's configure step.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$1"
shift
cmake -S "$repo" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
