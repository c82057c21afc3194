#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing: those to build and run the tool, with --tests
# those the test suite needs besides, with --package those that build the .deb package, with
# --windows those that package the Windows build.
# Uses sudo when not run as root.
set -euo pipefail

packages=(g++ cmake make qtbase5-dev libcurl4-openssl-dev nlohmann-json3-dev libminizip-dev pkg-config
          chromium chromium-driver fonts-wqy-zenhei)
for wanted in "$@"; do
    case "$wanted" in
        --tests) packages+=(xvfb xauth clang libclang-rt-14-dev libcpp-httplib-dev libssl-dev pkg-config
                            desktop-file-utils debootstrap) ;;
        --package) packages+=(dpkg-dev file) ;;
        --windows) packages+=(nsis) ;;
        *) echo "install-deps.sh: unknown option $wanted" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
echo "Installing: ${missing[*]}"
apt_get="$(cd "$(dirname "$0")" && pwd)/apt-get.sh"
"${as_root[@]}" "$apt_get" update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" "$apt_get" install -y -q "${missing[@]}"
