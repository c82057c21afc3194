#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the test suite: with --quick the unit and real-browser tests of a normal build; without it
# also the sanitizer builds, the fuzzers, the Debian package in a clean Debian system
# and the Windows build under Wine, and runs the guides' commands; --help says what each needs.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

usage() {
    cat <<'HELP'
Usage: scripts/test.sh [--quick | --help]

Runs the test suite, step by step; --quick runs steps 1 and 2 only.

 1. Installs the Debian packages the tests need that are missing: needs root (or sudo) and
    network to Debian's mirrors, only when something is missing.
 2. Builds into build/ and runs every test there under a virtual display (xvfb-run), the
    browser tests with Debian's Chromium and chromedriver on 127.0.0.1. No root, no network;
    about 4 minutes on 6 cores and 400 MB.
 3. Builds build-asan/ and runs the tests without a browser with AddressSanitizer and
    UndefinedBehaviorSanitizer.
 4. Builds build-tsan/ and runs the tests about threads with ThreadSanitizer.
 5. Builds build-fuzz/ with clang and runs each fuzzer for a short while.
 6. Runs the guides' commands that no other step runs as they are written:
    ./scripts/test.sh --help, and ./scripts/run.sh under a virtual display, its window closed
    once it is up (it builds build-run/: about a minute on 2 cores the first time).
 7. Builds the Debian package (build-package/) and tests it in a clean Debian 12 system
    (scripts/test-package.sh). Needs root, and network to Debian's mirrors: the first run makes
    the system with debootstrap (about 75 s); it is kept with the packages apt fetched in
    /var/cache/zorvanti/package-test (about 700 MB), and later runs take about 30 s.
 8. Builds the Windows zip and installer with ./scripts/build-windows.sh, and the test programs
    beside them, and runs them under Wine (scripts/test-windows.sh). The first run installs
    mingw-w64, Wine and nsis, adds deb-src to apt's Debian source, fetches the sources of
    Debian's Qt and curl and builds the Windows toolchain from them (about 18 minutes on 2
    cores, 120 MB kept) into /var/cache/zorvanti (root) or ~/.cache/zorvanti, kept while its
    inputs stay the same; the Windows build takes 750 MB, and later runs about 4 minutes. Run
    as root, the Windows programs run as the user nobody.
HELP
}

quick=false
case "${1:-}" in
    "") ;;
    --quick) quick=true ;;
    --help | -h) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
esac

"$repo/scripts/install-deps.sh" --tests

"$repo/scripts/build.sh" "$repo/build" -DZORVANTI_TESTS=ON
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$repo/build" --output-on-failure -j"$jobs"
$quick && exit 0

"$repo/scripts/build.sh" "$repo/build-asan" -DZORVANTI_TESTS=ON -DZORVANTI_SANITIZE=ON -DZORVANTI_BROWSER_TESTS=OFF
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$repo/build-asan" --output-on-failure -j"$jobs" -L unit

# Only the tests about threads, and only what they need: Qt itself is not built with the
# sanitizer, so a test that goes through Qt's threads sees races that are not there (those of the
# test library itself are in tests/tsan.supp). Without address-space randomization, which the
# sanitizer's memory layout may not leave room for.
tsan_tests=(test_shared_state test_session test_driver_resolver)
cmake -S "$repo" -B "$repo/build-tsan" -DZORVANTI_TESTS=ON -DZORVANTI_TSAN=ON >/dev/null
cmake --build "$repo/build-tsan" -j"$jobs" --target "${tsan_tests[@]}" process_guard
TSAN_OPTIONS="halt_on_error=1 report_thread_leaks=0 suppressions=$repo/tests/tsan.supp" setarch "$(uname -m)" -R \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$repo/build-tsan" --output-on-failure -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$"

"$repo/scripts/build.sh" "$repo/build-fuzz" -DZORVANTI_TESTS=ON -DZORVANTI_FUZZ=ON -DZORVANTI_BROWSER_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=clang++
ctest --test-dir "$repo/build-fuzz" --output-on-failure -L fuzz

# The guides' commands as they are written (HACKING.md says which step runs each of them).
(cd "$repo" && ./scripts/test.sh --help >/dev/null)
run_until_its_window_is_closed() {
    set -euo pipefail
    cd "$repo"
    ./scripts/run.sh &
    local program=$!
    if ! "$repo/build/tests/support/close_window" "$program" Zorvanti 900; then
        kill "$program" 2>/dev/null || true
        wait "$program" || true
        return 1
    fi
    wait "$program"
}
export repo
started=$SECONDS
"$repo/build/tests/support/process_guard" xvfb-run -a -s "-screen 0 1920x1080x24" \
    bash -c "$(declare -f run_until_its_window_is_closed); run_until_its_window_is_closed"
echo "./scripts/run.sh: window up and closed, nothing left, in $((SECONDS - started)) s"

"$repo/scripts/package.sh"
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
"${as_root[@]}" "$repo/scripts/test-package.sh"

"$repo/scripts/test-windows.sh"
