#!/usr/bin/env bash
# Installs the Debian packages that are missing: those to build and run the tool, and with
# --tests those the test suite needs besides. Uses sudo when not run as root.
set -euo pipefail

# The build includes the tests' own programs, which use cpp-httplib.
packages=(g++ cmake make pkg-config qtbase5-dev libcurl4-openssl-dev nlohmann-json3-dev
          libcpp-httplib-dev chromium chromium-driver fonts-wqy-zenhei)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(xvfb xauth clang libclang-rt-14-dev)
fi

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
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "${missing[@]}"
