#!/usr/bin/env bash
# The scale benchmark: for each number of stations and of simultaneous talkers, RUNS runs of
# the reflector and, right after each, the same load against bench/fanout_prototype (plain
# threads and sendmmsg, no reflector logic), so that every row shows the reflector's latency
# against what this machine could do at that moment. Each cell is the median of the runs with
# their range. Every row also shows that the timers ran: periodic polls per station and minute
# (12), the gap between two of them, the watchdog after a last frame (1.5 s) and, in the runs
# with one talker, how many of the tenth of stations that fell silent were dropped 60 s
# (within 2 s) after their last poll. Then the idle rows: the stations poll, nobody talks.
# Writes Markdown on standard output and every run's raw line on standard error.
#
#   bench/scale_benchmark.sh [BUILD_DIR]
#   STATIONS="1000 10000" TALKERS="1 2" RUNS=1 SECONDS_PER_RUN=10 bench/scale_benchmark.sh
#   IDLE="10 10000" sets the idle rows ("" for none); PROTOTYPE_THREADS=4 the prototype's
#   threads; the reflector runs with SendThreads=0, its own choice. HOST=::1 puts the stations
#   on IPv6 (the prototype, IPv4 only, is then left out). SERVER_CPUS=0-2 LOAD_CPUS=3-5 pin the
#   reflector and the prototype to some cores and the load to others (taskset), so that a
#   server's share of the machine is known.
set -euo pipefail

build=${1:-build}
stations_list=${STATIONS:-"1000 5000 10000 19900"}
talkers_list=${TALKERS:-"1 2 4"}
idle_list=${IDLE-"10 10000"}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-20}
prototype_threads=${PROTOTYPE_THREADS:-4}
host=${HOST:-127.0.0.1}
target_host=$host
[[ $host == *:* ]] && target_host="[$host]"
server_pin=()
load_pin=()
[ -z "${SERVER_CPUS:-}" ] || server_pin=(taskset -c "$SERVER_CPUS")
[ -z "${LOAD_CPUS:-}" ] || load_pin=(taskset -c "$LOAD_CPUS")

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station fanout_prototype

raw=$(mktemp)
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work" "$raw"' EXIT

# run_reflector STATIONS TALKERS EXPIRY: one run of the load against a fresh reflector.
run_reflector() {
    local port log
    port=$(free_port)
    rm -f "$work"/Tarnwell-*.log
    bench_ini "$work" "$port" Scale $'SendThreads=0\n' >"$work/bench.ini"
    "${server_pin[@]}" "$build/tarnwell" "$work/bench.ini" >"$work/stdout" 2>&1 &
    server=$!
    wait_for_reflector "$build" "$port"
    log=$(ls "$work"/Tarnwell-*.log | head -n 1)
    "${load_pin[@]}" "$build/tarnwell-station" load "$target_host:$port" --stations "$1" --talkers "$2" \
        --seconds "$seconds" --pid "$server" --log "$log" --expiry "$3"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

# run_prototype STATIONS TALKERS: the same load against a fresh prototype fan-out.
run_prototype() {
    local port
    port=$(free_port)
    "${server_pin[@]}" "$build/fanout_prototype" --port "$port" --threads "$prototype_threads" &
    server=$!
    sleep 0.3
    "${load_pin[@]}" "$build/tarnwell-station" load "127.0.0.1:$port" --stations "$1" --talkers "$2" \
        --seconds "$seconds" --pid "$server"
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
}

first_talkers=${talkers_list%% *}
for n in $stations_list; do
    for k in $talkers_list; do
        expiry=0
        [ "$k" = "$first_talkers" ] && expiry=1
        for r in $(seq "$runs"); do
            line=$(run_reflector "$n" "$k" "$expiry")
            echo "kind=tarnwell run=$r $line" | tee -a "$raw" >&2
            [ "$target_host" = "$host" ] || continue
            line=$(run_prototype "$n" "$k")
            echo "kind=prototype run=$r $line" | tee -a "$raw" >&2
        done
    done
done
for n in $idle_list; do
    for r in $(seq "$runs"); do
        line=$(run_reflector "$n" 0 0)
        echo "kind=idle run=$r $line" | tee -a "$raw" >&2
    done
done

machine_line
echo "Reflector with SendThreads=0 and every limit off; prototype with $prototype_threads sender threads."
echo "Talkers at 10 frames/s for $seconds s after 5.5 s of linking; every station polls every 5 s; $runs runs a cell: median (range)."
echo "CPU over the talking time: the main loop's thread, and all threads together, in % of one core."
echo
python3 "$(dirname "$0")/scale_table.py" "$seconds" <"$raw"
