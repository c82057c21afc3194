#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the Windows zip and the Windows test programs, and runs them
# under Wine on a virtual display. Every test runs under the Linux build's process guard, and so
# does the whole run: Wine's own processes, the chromedriver and Chromium it starts, and every
# .exe must be gone when it ends.
# Usage: scripts/test-windows.sh [build directory, default build-windows/]
#
# Run by root, the Windows programs run as the unprivileged user nobody, as a Windows user would
# run Zorvanti: the Windows build never turns the browser's sandbox off, and Debian's Chromium,
# which is the browser under Wine, refuses to run as root with its sandbox on.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
# The Windows programs must be reachable by the user they run as: a clone inside a private folder
# such as /root, run by root, gets its Windows build in the temporary directory instead.
default_build="$repo/build-windows"
if [[ $(id -u) -eq 0 ]] && ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -x "$repo"; then
    default_build="${TMPDIR:-/tmp}/zorvanti-build-windows-$(printf '%s' "$repo" | sha256sum | cut -c1-12)"
fi
build_dir="$(mkdir -p "${1:-$default_build}" && cd "${1:-$default_build}" && pwd)"
"$repo/scripts/install-deps.sh" --tests

# The guard is a Linux program, and so is the HTTPS front of the stand-ins.
cmake -S "$repo" -B "$repo/build" >/dev/null
cmake --build "$repo/build" --target process_guard tls_front >/dev/null
guard="$repo/build/tests/support/process_guard"

windows_path() {
    local path="Z:$1"
    echo "${path//\//\\}"
}

# The command every Windows program of the run goes through: the user, Wine's settings and the
# prefix of its own.
toolchain="$("$repo/scripts/windows-toolchain.sh")"
wine_home="$build_dir/wine-home"
run_as=()
if [[ $(id -u) -eq 0 ]]; then
    mkdir -p "$wine_home"
    chown -R nobody:nogroup "$wine_home"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
    mkdir -p "$wine_home"
fi
wine_path=""
for dir in "$toolchain/qt/bin" "$toolchain/curl/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix \
           /usr/x86_64-w64-mingw32/lib; do
    wine_path+="$(windows_path "$dir");"
done
wine_run="$build_dir/wine-run"
# Wine passes PATH and QT_* variables on only from their WINE-prefixed forms. No Mono or Gecko:
# nothing here needs them, and Wine would offer to download them. A UTF-8 locale, whatever the
# caller's: in the C locale Wine cannot give a file a name outside ASCII (an account "张三").
cat >"$wine_run" <<WRAPPER
#!/bin/sh
exec ${run_as[*]} env -u QT_QPA_PLATFORM -u XAUTHORITY LC_ALL=C.UTF-8 HOME="$wine_home" \\
    WINEPREFIX="$wine_home/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \\
    WINEPATH='$wine_path' WINEQT_PLUGIN_PATH='$(windows_path "$toolchain/qt/plugins")' \\
    WINEQT_FORCE_STDERR_LOGGING=1 "\$@"
WRAPPER
chmod +x "$wine_run"

# The zip and the installer as README.md has a user make them: its command as written where the
# build directory is the one it writes into, else the same command given only that directory.
# The test programs are added beside them; the tests run that zip and that installer.
started=$SECONDS
if [[ "$build_dir" == "$repo/build-windows" ]]; then
    (cd "$repo" && ./scripts/build-windows.sh)
else
    "$repo/scripts/build-windows.sh" "$build_dir"
fi
echo "Windows zip and installer built in $((SECONDS - started)) s"
"$repo/scripts/build-windows.sh" --tests "$build_dir" -DZORVANTI_PROCESS_GUARD="$guard" \
    "-DZORVANTI_WINE=$wine_run;wine"
echo "Windows zip, installer and test programs built in $((SECONDS - started)) s"

# Inside the virtual display (open to the test user): the prefix and its desktop are set up and
# kept up by a program that outlives the tests, so that no test counts Wine's own processes as its
# leftovers; at the end the Wine server of this prefix, which this run started, is ended.
run_suite() {
    set -euo pipefail
    "$repo/scripts/wine-init-prefix.sh" "$wine_run" wine
    "$wine_run" wine "$build_dir/tests/windows/wine_keeper.exe" &
    local keeper=$!
    local status=0
    ctest --test-dir "$build_dir" --output-on-failure || status=$?
    "$wine_run" wineserver -k || true
    wait "$keeper" 2>/dev/null || true
    "$wine_run" wineserver -w || true
    return "$status"
}
export repo build_dir wine_run
started=$SECONDS
"$guard" xvfb-run -a -s "-ac -screen 0 1920x1080x24" bash -c "$(declare -f run_suite); run_suite"
echo "Windows tests passed in $((SECONDS - started)) s; zip: $build_dir/zorvanti-windows-x86_64.zip"
