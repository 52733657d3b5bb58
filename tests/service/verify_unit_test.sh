#!/usr/bin/env bash
# Checks the systemd unit with systemd-analyze verify, where that command exists. The unit's
# ExecStart and ExecStartPre name the installed binary; the copy checked here names the one just
# built, since verify also checks that the program exists. Exit status 77 marks the test as
# skipped.
set -euo pipefail
unit=$1
binary=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIPPED: systemd-analyze is not installed, so the unit is not verified"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e "s|^ExecStart=[^ ]*|ExecStart=$binary|" -e "s|^ExecStartPre=[^ ]*|ExecStartPre=$binary|" "$unit" >"$work/tarnwell.service"
output=$(systemd-analyze verify "$work/tarnwell.service" 2>&1) || { echo "$output"; exit 1; }
# verify reports some problems as warnings without failing; any line about the unit fails here.
if grep -q "tarnwell.service" <<<"$output"; then
    echo "$output"
    exit 1
fi
echo "verified: $(grep -c . "$work/tarnwell.service") lines"
