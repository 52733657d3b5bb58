#!/usr/bin/env bash
# The spoofed table fill, for two builds in one run: this one and another (say, the build
# before stations could be evicted). Each build gets a reflector with the shipped limits
# (MaxStations=2000) logging Message lines and up to a file; bench/table_fill.py fills the table
# with 2 000 sources that re-poll every 50 s, a real gateway polls every 5 s for 100 s, then
# 100 000 polls come from new sources. Writes Markdown on standard output.
#
#   bench/lockout_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=60 FLOOD=20000 shorten it.
set -euo pipefail

build=${1:?usage: lockout_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: lockout_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
seconds=${SECONDS_EACH:-100}
flood=${FLOOD:-100000}
here=$(dirname "$0")

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station
require_programs "$other" tarnwell

work=$(mktemp -d)
servers=()
trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

fills=()
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    port=$(free_port)
    mkdir -p "$work/$kind"
    shipped_limits_ini "$work/$kind" "$port" "$kind" >"$work/$kind/bench.ini"
    "$dir/tarnwell" "$work/$kind/bench.ini" >/dev/null 2>&1 &
    servers+=($!)
    wait_for_reflector "$build" "$port"
    python3 "$here/table_fill.py" "$port" --seconds "$seconds" --flood "$flood" \
        >"$work/$kind/result" &
    fills+=($!)
done
for pid in "${fills[@]}"; do
    wait "$pid"
done
sleep 70  # the refusal summaries of the flood's minute

machine_line
echo
echo "2 000 sources re-polling every 50 s, a real gateway polling every 5 s for ${seconds} s, then $flood polls from new sources; both builds at once."
echo
echo "| build | real gateway linked after | its polls answered | log lines | log bytes | Adding | Removing | Refusing | Refused summaries |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for kind in this other; do
    line=$(cat "$work/$kind/result")
    log=$(cat "$work/$kind"/Tarnwell-*.log)
    echo "kind=$kind $line" >&2
    echo "| $kind | $(field linked_after_s "$line") s | $(field answers "$line") of $(field polls "$line") |" \
        "$(wc -l <<<"$log") | $(wc -c <<<"$log") | $(grep -c ' Adding ' <<<"$log" || true) |" \
        "$(grep -c ' Removing ' <<<"$log" || true) | $(grep -c 'Refusing' <<<"$log" || true) |" \
        "$(grep -c 'Refused [0-9]' <<<"$log" || true) |"
done
