#!/usr/bin/env bash
# What a station that games the floor costs a real talker, for two builds in one run: this one
# and another (say, the build before the floor rules). Each build gets a fresh reflector per
# attack with the shipped limits and SingleTalker=1, and bench/floor_probe runs both attacks
# ("second": a frame a second; "second-end": a frame and an end frame each second) against the
# four reflectors at once. Writes Markdown on standard output and every raw line on standard
# error.
#
#   bench/floor_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=60 sets the length of each run (default 120).
set -euo pipefail

build=${1:?usage: floor_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: floor_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
seconds=${SECONDS_EACH:-120}

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station floor_probe
require_programs "$other" tarnwell

work=$(mktemp -d)
servers=()
trap 'for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$work"' EXIT

probes=()
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    for attack in second second-end; do
        port=$(free_port)
        mkdir -p "$work/$kind-$attack"
        shipped_limits_ini "$work/$kind-$attack" "$port" "$attack" $'SingleTalker=1\n' \
            >"$work/$kind-$attack/bench.ini"
        "$dir/tarnwell" "$work/$kind-$attack/bench.ini" >/dev/null 2>&1 &
        servers+=($!)
        wait_for_reflector "$build" "$port"
        "$build/floor_probe" "$port" --attack "$attack" --seconds "$seconds" \
            >"$work/$kind-$attack/result" &
        probes+=($!)
    done
done
for pid in "${probes[@]}"; do
    wait "$pid"
done

machine_line
echo
echo "Each run ${seconds} s, the four at once."
echo
echo "| build | attack | talker frames sent | heard | lost | attacker frames heard |"
echo "|---|---|---:|---:|---:|---:|"
for kind in this other; do
    for attack in second second-end; do
        line=$(cat "$work/$kind-$attack/result")
        echo "kind=$kind $line" >&2
        echo "| $kind | $attack | $(field talker_sent "$line") | $(field talker_heard "$line") |" \
            "$(field talker_lost "$line") % | $(field attacker_heard "$line") |"
    done
done
