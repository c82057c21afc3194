#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts Zorvanti in the user's own working directory, $XDG_DATA_HOME/zorvanti (by default
# ~/.local/share/zorvanti), which holds the saved logins in cookies/ (readable by the user alone)
# and the window icon logo.ico.
set -eu

here="$(dirname "$(readlink -f "$0")")"
program="$here/../libexec/zorvanti/zorvanti"
icon="$here/../share/zorvanti/logo.ico"

# An unset, empty or relative XDG_DATA_HOME means the default.
case "${XDG_DATA_HOME:-}" in
    /*) data_home="$XDG_DATA_HOME" ;;
    *) data_home="${HOME:?zorvanti: HOME is not set}/.local/share" ;;
esac
work="$data_home/zorvanti"

(umask 077 && mkdir -p "$work/cookies")
# The cookie files are live logins of the user's store accounts.
chmod 700 "$work/cookies"
# An icon the user put there stays.
[ -e "$work/logo.ico" ] || cp "$icon" "$work/logo.ico"

cd "$work"
exec "$program" "$@"
