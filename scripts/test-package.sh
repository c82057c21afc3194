#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tests the Debian package as a user meets it: installs it with apt-get into a clean Debian 12
# system (a chroot made with debootstrap), checks its copyright file and that its description
# says where the logins and the guides are, starts the desktop entry's command there as an
# ordinary user under a virtual display, checks the window "Zorvanti" with its icon, the
# user's working directory and the guardian beside the program, then removes and purges the
# package and checks that the user's logins are still there.
#
#   scripts/test-package.sh [package.deb]     (default: the one scripts/package.sh builds)
#
# Needs root (debootstrap, chroot, mounts). The clean system is made once and kept in
# /var/cache/zorvanti/package-test, keyed by what goes into it; so are the packages apt fetches.
# Every process and mount the test makes is gone when it ends, also when it fails.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
deb="${1:-$(ls "$repo"/build-package/zorvanti_*_amd64.deb 2>/dev/null | tail -n 1)}"
[[ -f "$deb" ]] || { echo "No package to test: run scripts/package.sh first." >&2; exit 1; }
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"
[[ $(id -u) -eq 0 ]] || { echo "test-package.sh needs root: sudo $0 $*" >&2; exit 1; }

suite=bookworm
# What the clean system holds besides debootstrap's minimal base: a display and the tools that
# look at its windows, which the package must not need.
base_packages=(xvfb x11-utils)
cache=/var/cache/zorvanti/package-test
user=tester

# The Debian mirror this machine's apt uses, so that the chroot fetches from the same place.
host_mirror() {
    local sources
    sources="$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null || true)"
    awk '
        /^URIs:/ && !found { uri = $2 }
        /^Suites:/ && uri != "" && !found && $0 ~ / '"$suite"'( |$)/ { print uri; found = 1 }
        /^$/ { uri = "" }
        /^deb / && !found && $3 == "'"$suite"'" { print $2; found = 1 }
    ' <<<"$sources"
}
mirror="$(host_mirror)"
[[ -n "$mirror" ]] || { echo "No Debian $suite mirror in this machine's apt sources." >&2; exit 1; }
security_mirror="$(awk -v m="$mirror" 'BEGIN { sub(/\/debian\/?$/, "/debian-security", m); print m }')"

key="$(printf '%s\n' "$suite" "$mirror" "$security_mirror" "${base_packages[@]}" \
       "$(sed -n '/^make_base()/,/^}/p' "$0")" | sha256sum | cut -c1-16)"
base="$cache/base-$key"
archives="$cache/archives"

work=""
scratch=""
mounts=()
pids=()
# The processes whose root directory is the chroot.
inside_chroot() {
    local entry
    for entry in /proc/[0-9]*; do
        [[ "$(readlink "$entry/root" 2>/dev/null)" == "$work/root" ]] && echo "${entry#/proc/}"
    done
    return 0
}

finish() {
    local status=$? pid mount
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    # Anything else still running inside the chroot was started by this test too.
    if [[ -n "$work" ]]; then
        for pid in $(inside_chroot); do
            echo "ending process $pid left in the chroot: $(tr '\0' ' ' <"/proc/$pid/cmdline")" >&2
            kill -KILL "$pid" 2>/dev/null || true
        done
    fi
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    # Only once nothing is mounted inside it any more.
    if [[ -n "$work" ]] && ! grep -q " $work/" /proc/mounts; then
        rm -rf "$work"
    fi
    [[ -n "$scratch" ]] && rm -rf "$scratch"
    [[ $status -eq 0 ]] && echo "Package test passed." || echo "Package test FAILED." >&2
    exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

step() { printf '== %s (%ds)\n' "$*" "$SECONDS"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

in_root() { chroot "$work/root" "$@"; }
# A command line that runs the rest as the user, with a login's plain environment.
as_user=()
as_user() { "${as_user[@]}" "$@"; }

mount_into() {  # mount_into TARGET mount-arguments...
    local target="$1"
    shift
    mount "$@" "$target"
    mounts+=("$target")
}

# Makes the clean system in the given empty directory. Called as a condition, where the shell
# does not stop at a failed command, so every step says itself when it fails.
make_base() {
    local into="$1"
    debootstrap --variant=minbase "$suite" "$into" "$mirror" || return
    cat >"$into/etc/apt/sources.list" <<SOURCES || return
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
SOURCES
    chroot "$into" apt-get update -q || return
    DEBIAN_FRONTEND=noninteractive chroot "$into" \
        apt-get install -y -q --no-install-recommends "${base_packages[@]}" || return
    chroot "$into" apt-get clean
}

mkdir -p "$cache" "$archives/partial"
# One run at a time uses the cache.
exec 9>"$cache/lock"
flock 9
if [[ ! -d "$base" ]]; then
    step "Making a clean Debian $suite system (kept for later runs)"
    # Also what an interrupted run left half made.
    rm -rf "$cache"/base-*
    # Made beside its place and moved there only when whole: a failed or interrupted run leaves
    # no base that later runs would take for a good one.
    scratch="$(mktemp -d "$base.partial.XXXXXX")"
    chmod 755 "$scratch"
    make_base "$scratch" >"$cache/make-base.log" 2>&1 || { tail -n 30 "$cache/make-base.log" >&2; fail "making it"; }
    mv -T "$scratch" "$base"
    scratch=""
fi

step "Copying the clean system"
work="$(mktemp -d /var/tmp/zorvanti-package-test.XXXXXX)"
cp -a "$base" "$work/root"
mount_into "$work/root/proc" -t proc proc
mount_into "$work/root/dev/pts" -t devpts -o newinstance,ptmxmode=0666 devpts
mount_into "$work/root/dev/shm" -t tmpfs -o mode=1777 tmpfs
mount_into "$work/root/var/cache/apt/archives" --bind "$archives"

step "Installing $(basename "$deb") with apt-get"
cp "$deb" "$work/root/tmp/"
{ in_root apt-get update -q && DEBIAN_FRONTEND=noninteractive \
    in_root apt-get install -y -q "/tmp/$(basename "$deb")"; } >"$work/install.log" 2>&1 \
    || { tail -n 30 "$work/install.log" >&2; fail "apt-get install"; }
echo "installed $(grep -c '^Setting up' "$work/install.log") packages"
step "Checking what the package says of itself"
[[ -s "$work/root/usr/share/doc/zorvanti/copyright" ]] || fail "no /usr/share/doc/zorvanti/copyright"
description="$(in_root dpkg-query -W -f '${Description}' zorvanti)"
long_line="$(awk 'length > 79' <<<"$description" | head -n 1)"
[[ -z "$long_line" ]] || fail "a line of the description is longer than 79 columns: $long_line"
for named in .local/share/zorvanti/cookies /usr/share/doc/zorvanti; do
    [[ "$description" == *"$named"* ]] || fail "the description does not say where $named is"
done
echo "copyright file; description of $(wc -l <<<"$description") lines"
in_root useradd --create-home "$user"
as_user=(chroot --userspec="$user:$user" "$work/root" /usr/bin/env -i HOME="/home/$user" USER="$user"
         LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)

step "Starting a virtual display"
Xvfb_log="$work/xvfb.log"
: >"$work/root/tmp/display"
chroot "$work/root" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$work/root/tmp/display" 2>"$Xvfb_log" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/root/tmp/display" ]] && break; sleep 0.1; done
display=":$(tr -d '\n' <"$work/root/tmp/display")"
[[ "$display" != ":" ]] || { cat "$Xvfb_log" >&2; fail "Xvfb did not start"; }

step "Starting the desktop entry's command as $user"
command="$(sed -n 's/^Exec=//p' "$work/root/usr/share/applications/zorvanti.desktop")"
[[ "$command" == zorvanti ]] || fail "desktop entry runs '$command'"
# Started straight from this shell, so that $! is the program once the launcher has exec'd it.
"${as_user[@]}" DISPLAY="$display" sh -c "exec $command" >"$work/program.log" 2>&1 &
pids+=($!)
program_pid=$!

window=""
for _ in $(seq 300); do
    window="$(as_user DISPLAY="$display" xwininfo -root -children 2>/dev/null \
              | awk '/"Zorvanti"/ { print $1; exit }')"
    [[ -n "$window" ]] && as_user DISPLAY="$display" xwininfo -id "$window" | grep -q IsViewable && break
    window=""
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the program ended"; }
    sleep 0.1
done
[[ -n "$window" ]] || { cat "$work/program.log" >&2; fail "no window titled Zorvanti"; }
icon="$(as_user DISPLAY="$display" xprop -id "$window" _NET_WM_ICON | head -c 200)"
[[ "$icon" == "_NET_WM_ICON(CARDINAL) = "* ]] || fail "the window has no icon: $icon"
echo "window $window titled Zorvanti, with an icon"

step "Checking $user's working directory"
home="$work/root/home/$user"
data="$home/.local/share/zorvanti"
owner="$(in_root id -u "$user")"
[[ "$(stat -c '%a %u' "$data/cookies")" == "700 $owner" ]] \
    || fail "cookies/ has mode and owner $(stat -c '%a %u' "$data/cookies"), not 700 $owner"
cmp -s "$data/logo.ico" "$work/root/usr/share/zorvanti/logo.ico" || fail "no logo.ico in $data"
# The launcher execs the program, so the process started is the program itself.
[[ "$(readlink "/proc/$program_pid/exe")" == "$work/root/usr/libexec/zorvanti/zorvanti" ]] \
    || fail "the program runs as $(readlink "/proc/$program_pid/exe")"
[[ "$(readlink "/proc/$program_pid/cwd")" == "$data" ]] \
    || fail "the program runs in $(readlink "/proc/$program_pid/cwd")"

step "Checking the guardian beside the program"
[[ -x "$work/root/usr/libexec/zorvanti/zorvanti-guard" ]] || fail "no /usr/libexec/zorvanti/zorvanti-guard"
# The program's children named zorvanti-guard.
guardians_of() {
    local entry
    for entry in /proc/[0-9]*; do
        [[ "$(cat "$entry/comm" 2>/dev/null)" == zorvanti-guard ]] || continue
        [[ "$(awk '/^PPid:/ { print $2 }' "$entry/status" 2>/dev/null)" == "$1" ]] && echo "${entry#/proc/}"
    done
    return 0
}
guardian="$(guardians_of "$program_pid")"
[[ -n "$guardian" ]] || { cat "$work/program.log" >&2; fail "the program started no guardian"; }
[[ "$(readlink "/proc/$guardian/exe")" == "$work/root/usr/libexec/zorvanti/zorvanti-guard" ]] \
    || fail "the guardian runs as $(readlink "/proc/$guardian/exe")"
! grep -q "guardian could not be started" "$work/program.log" || fail "$(cat "$work/program.log")"
echo "guardian $guardian runs from /usr/libexec/zorvanti"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
# With no browser to end, it goes as soon as the program has.
for _ in $(seq 50); do kill -0 "$guardian" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$guardian" 2>/dev/null || fail "the guardian outlived the program by 5 s"

step "Removing and purging the package"
as_user sh -c 'printf "[]" > "$HOME/.local/share/zorvanti/cookies/account.json"'
DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -q zorvanti >/dev/null
[[ ! -e "$work/root/usr/bin/zorvanti" ]] || fail "the launcher is still installed"
[[ "$(cat "$data/cookies/account.json")" == "[]" ]] || fail "the saved login is gone"
[[ "$(stat -c '%a' "$data/cookies")" == 700 ]] || fail "cookies/ changed its mode"
echo "the saved login stays"
step "Done"
