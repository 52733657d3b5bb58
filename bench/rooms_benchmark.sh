#!/usr/bin/env bash
# The rooms benchmark: STATIONS stations spread over ROOMS rooms by DG-ID (each names its room in
# its YSFO options), one talker in each room at once, each frame carrying its room's DG-ID in a
# FICH that the reflector decodes. RUNS runs of the reflector and, right after each, the same
# load against bench/fanout_prototype sending each frame to its sender's room only (the same
# per-room sets, no FICH read), so that each run shows the reflector's latency against what the
# machine could do at that moment. Writes Markdown on standard output and every run's raw line
# on standard error.
#
#   bench/rooms_benchmark.sh [BUILD_DIR]
#   STATIONS=19900 ROOMS=10 RUNS=3 SECONDS_PER_RUN=10 bench/rooms_benchmark.sh
#   SERVER_CPUS=0-2 LOAD_CPUS=3-8 pin the reflector and the prototype to some cores and the
#   load to others (taskset); PROTOTYPE_THREADS=4 the prototype's threads.
set -euo pipefail

build=${1:-build}
stations=${STATIONS:-19900}
rooms=${ROOMS:-10}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-10}
prototype_threads=${PROTOTYPE_THREADS:-4}
server_pin=()
load_pin=()
[ -z "${SERVER_CPUS:-}" ] || server_pin=(taskset -c "$SERVER_CPUS")
[ -z "${LOAD_CPUS:-}" ] || load_pin=(taskset -c "$LOAD_CPUS")

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station fanout_prototype
# A socket a station: raise the open-files limit where this shell may (as root, say).
ulimit -Hn $((stations + 256)) 2>/dev/null || true
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

for dgid in $(seq 0 $((rooms - 1))); do
    echo "$dgid Room$dgid"
done >"$work/rooms.txt"

# run_reflector: one run of the load against a fresh reflector serving the rooms.
run_reflector() {
    local port log
    port=$(free_port)
    rm -f "$work"/Tarnwell-*.log
    { bench_ini "$work" "$port" Rooms $'SendThreads=0\n'; printf '[Rooms]\nFile=%s\n' "$work/rooms.txt"; } \
        >"$work/bench.ini"
    "${server_pin[@]}" "$build/tarnwell" "$work/bench.ini" >"$work/stdout" 2>&1 &
    server=$!
    wait_for_reflector "$build" "$port"
    log=$(ls "$work"/Tarnwell-*.log | head -n 1)
    "${load_pin[@]}" "$build/tarnwell-station" load "127.0.0.1:$port" --stations "$stations" \
        --talkers "$rooms" --rooms "$rooms" --seconds "$seconds" --pid "$server" --log "$log"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

# run_prototype: the same load against a fresh prototype fan-out with per-room sets.
run_prototype() {
    local port
    port=$(free_port)
    "${server_pin[@]}" "$build/fanout_prototype" --port "$port" --threads "$prototype_threads" --rooms 1 &
    server=$!
    sleep 0.3
    "${load_pin[@]}" "$build/tarnwell-station" load "127.0.0.1:$port" --stations "$stations" \
        --talkers "$rooms" --rooms "$rooms" --seconds "$seconds" --pid "$server"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

machine_line
echo "$stations stations over $rooms rooms by DG-ID, one talker in each at 10 frames/s for $seconds s;"
echo "reflector with SendThreads=0 and every limit off, prototype with $prototype_threads sender threads and the same per-room sets."
echo
echo "| run | frames lost | worst receiver | p50 | p99 | prototype lost | prototype p99 | p99 ratio | periodic polls per station per minute | watchdog after | reflector CPU | peak RSS |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for r in $(seq "$runs"); do
    ours=$(run_reflector)
    echo "kind=tarnwell run=$r $ours" >&2
    theirs=$(run_prototype)
    echo "kind=prototype run=$r $theirs" >&2
    p99=$(field latency_p99_ms "$ours")
    proto_p99=$(field latency_p99_ms "$theirs")
    [ -n "$p99" ] && [ -n "$proto_p99" ] || { echo "run $r measured nothing: see the raw lines" >&2; exit 1; }
    ratio=$(python3 -c "print(f'{$p99 / $proto_p99:.2f}' if $proto_p99 > 0 else '-')")
    cpu=$(python3 -c "print(f'{100 * $(field reflector_cpu_seconds "$ours") / $seconds:.1f} %')")
    rss=$(python3 -c "print(f'{$(field reflector_peak_rss_kb "$ours") / 1024:.1f} MiB')")
    echo "| $r | $(field loss "$ours") % | $(field worst_receiver_loss "$ours") % | $(field latency_p50_ms "$ours") ms | $p99 ms | $(field loss "$theirs") % | $proto_p99 ms | $ratio | $(field periodic_polls_per_station_minute "$ours") | $(field watchdog_after_ms "$ours") ms | $cpu | $rss |"
done
