#!/usr/bin/env bash
# What a station that games the floor costs a real talker, for two builds in one run: this one
# and another (say, the build before the floor rules). Each build gets a fresh reflector per
# attack with the shipped limits, SingleTalker=1 and rooms 0, 27 and 30 to 89, and
# bench/floor_probe runs the attacks ("second": a frame a second; "second-end": a frame and an
# end frame each second; "second-rekey": a frame a second against a talker who keys up again
# 200 ms after each over; "hoppers": 64 gateways hopping between room 27 and rooms of their own
# with an end frame 50 times a second, against such a talker in room 27) against all the reflectors at
# once. Writes Markdown on standard output and every raw line on standard error.
#
#   bench/floor_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=60 sets the length of each run (default 120); ATTACKS="hoppers" the attacks
#   (default "second second-end second-rekey hoppers").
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

attacks=${ATTACKS:-second second-end second-rekey hoppers}
{
    echo "0 Home"
    echo "27 Italia"
    for dgid in $(seq 30 89); do
        echo "$dgid Hop$dgid"
    done
} >"$work/rooms.txt"

probes=()
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    for attack in $attacks; do
        port=$(free_port)
        mkdir -p "$work/$kind-$attack"
        {
            shipped_limits_ini "$work/$kind-$attack" "$port" "$attack" $'SingleTalker=1\n'
            printf '[Rooms]\nFile=%s\n' "$work/rooms.txt"
        } >"$work/$kind-$attack/bench.ini"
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
echo "Each run ${seconds} s, all at once."
echo
echo "| build | attack | talker frames sent | heard | lost | attacker frames heard |"
echo "|---|---|---:|---:|---:|---:|"
for kind in this other; do
    for attack in $attacks; do
        line=$(cat "$work/$kind-$attack/result")
        echo "kind=$kind $line" >&2
        echo "| $kind | $attack | $(field talker_sent "$line") | $(field talker_heard "$line") |" \
            "$(field talker_lost "$line") % | $(field attacker_heard "$line") |"
    done
done
