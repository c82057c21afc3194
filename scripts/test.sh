#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: every test in a normal build
# under a virtual display, the tests without a browser again with AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of the cookie-file fuzzer, the Debian package
# installed into a clean Debian system and started there as a user would, and the Windows build
# with its tests under Wine.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$repo/scripts/install-deps.sh" --tests

"$repo/scripts/build.sh" "$repo/build" -DZORVANTI_TESTS=ON
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$repo/build" --output-on-failure -j"$jobs"

"$repo/scripts/build.sh" "$repo/build-asan" -DZORVANTI_TESTS=ON -DZORVANTI_SANITIZE=ON -DZORVANTI_BROWSER_TESTS=OFF
QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$repo/build-asan" --output-on-failure -j"$jobs" -L unit

"$repo/scripts/build.sh" "$repo/build-fuzz" -DZORVANTI_TESTS=ON -DZORVANTI_FUZZ=ON -DZORVANTI_BROWSER_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir "$repo/build-fuzz" --output-on-failure -L fuzz

"$repo/scripts/package.sh"
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
"${as_root[@]}" "$repo/scripts/test-package.sh"

"$repo/scripts/test-windows.sh"
