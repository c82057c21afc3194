#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# apt-get for the project's scripts, run as root: one at a time among them (two test runs at once
# would otherwise fail on each other's lock of apt's lists), and waiting for dpkg's lock when
# another program holds it.
set -euo pipefail
exec 9>/var/lock/zorvanti-apt.lock
flock 9
exec apt-get -o DPkg::Lock::Timeout=600 "$@"
