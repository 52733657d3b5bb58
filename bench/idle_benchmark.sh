#!/usr/bin/env bash
# What a user waits on for answers in a room where nobody talks, and what such a room costs, for
# one or two builds and bench/fanout_prototype in one run: for each number of stations, each
# server in turn gets a fresh start; the stations poll (tarnwell-station load --talkers 0) for
# IDLE_SECONDS while the server's CPU is read; then they poll again while bench/pacing_probe
# times poll answers, status replies and the first frame of transmissions after 2 s of silence
# against the frames after it. Every limit off. Writes Markdown on standard output and every raw line
# on standard error.
#
#   bench/idle_benchmark.sh BUILD_DIR [OTHER_BUILD_DIR]
#   STATIONS="10 10000" IDLE_SECONDS=60 ANSWERS=200 TRANSMISSIONS=10 RUNS=1 (the defaults)
set -euo pipefail

build=${1:?usage: idle_benchmark.sh BUILD_DIR [OTHER_BUILD_DIR]}
other=${2:-}
stations_list=${STATIONS:-"10 10000"}
idle_seconds=${IDLE_SECONDS:-60}
answers=${ANSWERS:-200}
transmissions=${TRANSMISSIONS:-10}
runs=${RUNS:-1}
# Long enough for the probe: its answers 100 ms apart, each transmission after 2 s of silence.
probe_seconds=$((answers / 10 + transmissions * 3 + 10))

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station pacing_probe fanout_prototype
[ -z "$other" ] || require_programs "$other" tarnwell

work=$(mktemp -d)
pids=()
trap 'stop_all; rm -rf "$work"' EXIT

kinds="this prototype"
[ -z "$other" ] || kinds="this other prototype"

# start KIND: a fresh server of that kind on a free port; sets port and server.
start() {
    port=$(free_port)
    if [ "$1" = prototype ]; then
        "$build/fanout_prototype" --port "$port" &
        server=$!
        sleep 0.3
    else
        local dir=$build
        [ "$1" = other ] && dir=$other
        rm -f "$work"/Tarnwell-*.log
        bench_ini "$work" "$port" Idle >"$work/bench.ini"
        "$dir/tarnwell" "$work/bench.ini" >"$work/stdout" 2>&1 &
        server=$!
        wait_for_reflector "$build" "$port"
    fi
    pids=("$server")
}

declare -A result
for r in $(seq "$runs"); do
    for n in $stations_list; do
        for kind in $kinds; do
            start "$kind"
            # The room alone, then the same stations again while the probe asks and talks.
            idle=$("$build/tarnwell-station" load "127.0.0.1:$port" --stations "$n" \
                --talkers 0 --seconds "$idle_seconds" --pid "$server")
            "$build/tarnwell-station" load "127.0.0.1:$port" --stations "$n" --talkers 0 \
                --seconds "$probe_seconds" >/dev/null &
            pids+=($!)
            # Once the stations have linked, and well inside the load's time.
            sleep 3
            probe=$("$build/pacing_probe" "$port" --answers "$answers" \
                --transmissions "$transmissions")
            stop_all
            echo "kind=$kind run=$r stations=$n $probe $idle" >&2
            result[$kind,$r,$n]="$probe $idle"
        done
    done
done

machine_line
echo "Every limit off; idle CPU over $idle_seconds s of polling alone; then $answers polls and status requests and $transmissions transmissions after 2 s of silence while the stations poll; $runs run(s)."
echo
header="| |"
rule="|---|"
for n in $stations_list; do
    for kind in $kinds; do
        for r in $(seq "$runs"); do
            header+=" $kind, $n stations$([ "$runs" = 1 ] || echo ", run $r") |"
            rule+="---:|"
        done
    done
done
echo "$header"
echo "$rule"
row() {
    local out="| $1 |"
    for n in $stations_list; do
        for kind in $kinds; do
            for r in $(seq "$runs"); do
                out+=" $(field "$2" "${result[$kind,$r,$n]}") |"
            done
        done
    done
    echo "$out"
}
row "poll answer p50 (ms)" poll_p50_ms
row "poll answer p99 (ms)" poll_p99_ms
row "poll answer max (ms)" poll_max_ms
row "status reply p50 (ms)" status_p50_ms
row "status reply p99 (ms)" status_p99_ms
row "first frame after 2 s p50 (ms)" first_frame_p50_ms
row "first frame after 2 s p99 (ms)" first_frame_p99_ms
row "steady frame p99 (ms)" steady_frame_p99_ms
row "frames lost" frames_lost
cpu="| idle CPU (% of a core) |"
for n in $stations_list; do
    for kind in $kinds; do
        for r in $(seq "$runs"); do
            seconds=$(field reflector_cpu_seconds "${result[$kind,$r,$n]}")
            cpu+=" $(python3 -c "print(f'{float(\"${seconds:-0}\") / $idle_seconds * 100:.3f}')") |"
        done
    done
done
echo "$cpu"
