#!/usr/bin/env bash
# How long a user waits on an idle reflector, for two builds in one run: this one and another
# (say, the build before a change to the loop's pacing). For each build, on a fresh reflector
# with every limit off: bench/pacing_probe (poll and status answers, the first frame after a
# silence against the frames after it, the spacing of the periodic polls), then the CPU of an
# idle reflector (the stations poll, nobody talks) with 10 and with 10 000 stations, and, as
# root, bench/spoof_unreachable (a spoofed poll for a closed port while a station talks).
# Writes Markdown on standard output and every raw line on standard error.
#
#   bench/pacing_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   ANSWERS=50 TRANSMISSIONS=10 IDLE_SECONDS=20 RUNS=1 shorten it.
set -euo pipefail

build=${1:?usage: pacing_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: pacing_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
answers=${ANSWERS:-200}
transmissions=${TRANSMISSIONS:-30}
idle_seconds=${IDLE_SECONDS:-30}
runs=${RUNS:-2}

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station pacing_probe spoof_unreachable
require_programs "$other" tarnwell

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# start REFLECTOR_BUILD: a fresh reflector on a free port; sets port and server.
start() {
    port=$(free_port)
    rm -f "$work"/Tarnwell-*.log
    bench_ini "$work" "$port" Pacing >"$work/bench.ini"
    "$1/tarnwell" "$work/bench.ini" >"$work/stdout" 2>&1 &
    server=$!
    wait_for_reflector "$build" "$port"
}

stop() {
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

# cpu_percent LINE: the reflector's CPU over the idle time, in % of one core.
cpu_percent() {
    python3 -c "print(f'{float(\"$(field reflector_cpu_seconds "$1")\") / $idle_seconds * 100:.3f}')"
}

declare -A result
for r in $(seq "$runs"); do
    for kind in this other; do
        dir=$build
        [ "$kind" = other ] && dir=$other
        start "$dir"
        line=$("$build/pacing_probe" "$port" --answers "$answers" --transmissions "$transmissions")
        stop
        echo "kind=$kind run=$r $line" >&2
        result[$kind,$r,probe]=$line
        for n in 10 10000; do
            start "$dir"
            line=$("$build/tarnwell-station" load "127.0.0.1:$port" --stations "$n" --talkers 0 \
                --seconds "$idle_seconds" --pid "$server")
            stop
            echo "kind=$kind run=$r idle=$n $line" >&2
            result[$kind,$r,idle$n]=$(cpu_percent "$line")
        done
        start "$dir"
        line=$("$build/spoof_unreachable" "$port" --frames 100 --quiet-seconds 30 || true)
        stop
        echo "kind=$kind run=$r spoof $line" >&2
        result[$kind,$r,spoof]=$line
    done
done

machine_line
echo "Every limit off; $answers polls and status requests, $transmissions transmissions of 10 frames after 2 s of silence; idle CPU over $idle_seconds s; $runs runs a build, one column each."
echo
header="| | "
rule="|---|"
for kind in this other; do
    for r in $(seq "$runs"); do
        header+="$kind, run $r | "
        rule+="---:|"
    done
done
echo "$header"
echo "$rule"
row() {
    local title=$1 key=$2 source=${3:-probe}
    local out="| $title |"
    for kind in this other; do
        for r in $(seq "$runs"); do
            if [ "$source" = probe ] || [ "$source" = spoof ]; then
                out+=" $(field "$key" "${result[$kind,$r,$source]}") |"
            else
                out+=" ${result[$kind,$r,$source]} % |"
            fi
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
row "first frame after 2 s max (ms)" first_frame_max_ms
row "steady frame p50 (ms)" steady_frame_p50_ms
row "steady frame p99 (ms)" steady_frame_p99_ms
row "frames lost" frames_lost
row "periodic poll gaps seen" periodic_gaps
row "shortest gap between periodic polls (ms)" periodic_gap_min_ms
row "longest gap between periodic polls (ms)" periodic_gap_max_ms
row "idle CPU, 10 stations" "" idle10
row "idle CPU, 10 000 stations" "" idle10000
row "spoofed station removed after frames" removed_after_frames spoof
row "spoofed station removed after (ms of talk)" removed_after_ms spoof
row "listener frames" listener_frames spoof
row "spoofed station removed with nobody talking after (ms)" quiet_removed_after_ms spoof
