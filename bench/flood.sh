#!/usr/bin/env bash
# The flood benchmark: a reflector with 50 linked stations and one talker at 10 frames/s,
# while 64 sources on 127.0.0.2 send garbage (random bytes of 0-300 bytes, and the reflector's
# tags with random tails) at a rate that doubles each step from 10 000 to 320 000 datagrams a
# second, 20 s a step. The reflector runs with the default limits (MaxPacketRate 50 a source,
# RelayAfterPolls 2, MaxStations 2000) and SingleTalker=1, as the shipped Tarnwell.ini has it;
# only MaxStationsPerAddress is 60, since the 50 real stations share 127.0.0.1. For each step: frames lost
# on the real stream, p99 latency, the reflector's CPU, the bytes its log grew, its peak RSS.
#
#   bench/flood.sh [BUILD_DIR]        RATES="10000 20000" shortens a run
#   SINGLE_TALKER=0 relays every linked station's frames, as the document's reflector does
set -euo pipefail

build=${1:-build}
rates=${RATES:-"10000 20000 40000 80000 160000 320000"}
seconds=${SECONDS_PER_STEP:-20}
source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station flood_source

work=$(mktemp -d)
port=$(free_port)
cat >"$work/flood.ini" <<INI
[Info]
Name=Flood
$(log_ini "$work")
[Network]
Port=$port
SingleTalker=${SINGLE_TALKER:-1}
MaxStationsPerAddress=60
INI
"$build/tarnwell" "$work/flood.ini" >"$work/stdout" 2>&1 &
reflector=$!
trap 'kill $reflector 2>/dev/null || true; rm -rf "$work"' EXIT
wait_for_reflector "$build" "$port"
log=$(ls "$work"/Tarnwell-*.log | head -n 1)

machine_line
echo "50 stations, one talker at 10 frames/s; garbage from 64 sources on 127.0.0.2; ${seconds} s a step; SingleTalker=${SINGLE_TALKER:-1}."
echo
echo "| garbage datagrams/s | sent | frames lost | latency p99 | reflector CPU (% of one core) | log bytes written | log lines | peak RSS |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for rate in $rates; do
    before=$(stat -c %s "$log")
    lines_before=$(wc -l <"$log")
    "$build/flood_source" "$port" "$rate" $((seconds + 7)) 64 >"$work/flood.out" &
    flood=$!
    line=$("$build/tarnwell-station" load "127.0.0.1:$port" --stations 50 --talkers 1 \
        --seconds "$seconds" --pid "$reflector" --log "$log")
    wait "$flood"
    after=$(stat -c %s "$log")
    lines_after=$(wc -l <"$log")
    cpu=$(field reflector_cpu_seconds "$line")
    awk -v rate="$rate" -v sent="$(field sent "$(cat "$work/flood.out")")" -v s="$seconds" \
        -v cpu="$cpu" -v loss="$(field loss "$line")" -v p99="$(field latency_p99_ms "$line")" \
        -v bytes=$((after - before)) -v lines=$((lines_after - lines_before)) \
        -v rss="$(field reflector_peak_rss_kb "$line")" 'BEGIN {
            printf "| %d | %d | %s %% | %s ms | %.1f %% | %d | %d | %.1f MiB |\n",
                rate, sent, loss, p99, 100 * cpu / s, bytes, lines, rss / 1024
        }'
    echo "$line" >&2
done
