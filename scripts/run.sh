#!/usr/bin/env bash
# Installs what is missing, builds, and starts Zorvanti in run/, which holds the cookies directory.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/install-deps.sh"
"$repo/scripts/build.sh" "$repo/build"
mkdir -p -m 700 "$repo/run/cookies"
cd "$repo/run"
exec "$repo/build/zorvanti" "$@"
