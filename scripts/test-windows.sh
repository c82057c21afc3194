#!/usr/bin/env bash
# Installs what is missing, builds the Windows zip and the Windows test programs, and runs them
# under Wine (a prefix of its own in the build directory) on a virtual display. Every test runs
# under the Linux build's process guard, and so does the whole run: Wine's own processes, the
# chromedriver and Chromium it starts, and every .exe must be gone when it ends.
# Usage: scripts/test-windows.sh [build directory, default build-windows/]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(mkdir -p "${1:-$repo/build-windows}" && cd "${1:-$repo/build-windows}" && pwd)"
"$repo/scripts/install-deps.sh" --tests

# The guard is a Linux program.
cmake -S "$repo" -B "$repo/build" >/dev/null
cmake --build "$repo/build" --target process_guard >/dev/null
guard="$repo/build/tests/support/process_guard"

"$repo/scripts/build-windows.sh" --tests "$build_dir" -DZORVANTI_PROCESS_GUARD="$guard"
toolchain="$("$repo/scripts/windows-toolchain.sh" 2>/dev/null)"

windows_path() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

export WINEPREFIX="$build_dir/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
dll_dirs=("$toolchain/qt/bin" "$toolchain/curl/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix
          /usr/x86_64-w64-mingw32/lib)
WINEPATH=""
for dir in "${dll_dirs[@]}"; do
    WINEPATH+="$(windows_path "$dir");"
done
export WINEPATH
export QT_PLUGIN_PATH="$(windows_path "$toolchain/qt/plugins")"
unset QT_QPA_PLATFORM

# Inside the virtual display: the prefix and its desktop are set up and kept up by a program that
# outlives the tests, so that no test counts Wine's own processes as its leftovers; at the end the
# Wine server of this prefix, which this run started, is ended and awaited.
run_suite() {
    set -euo pipefail
    wine wineboot --init >/dev/null 2>&1
    wine "$build_dir/tests/windows/process_tree.exe" sleep &
    local keeper=$!
    local status=0
    ctest --test-dir "$build_dir" --output-on-failure || status=$?
    kill "$keeper" 2>/dev/null || true
    wait "$keeper" 2>/dev/null || true
    wineserver -k || true
    wineserver -w || true
    return "$status"
}
export -f run_suite
export build_dir
started=$SECONDS
"$guard" xvfb-run -a -s "-screen 0 1920x1080x24" bash -c run_suite
echo "Windows tests passed in $((SECONDS - started)) s; zip: $build_dir/zorvanti-windows-x86_64.zip"
