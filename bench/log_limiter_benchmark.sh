#!/usr/bin/env bash
# The log limiter under the attacks that choose its lines, for two builds in one run, turn
# about: a reflector with the shipped limits (MaxStationsPerAddress 60, as the 51 real stations
# share 127.0.0.1) carries 50 stations and a talker at 10 frames/s (tarnwell-station load) while
#   - spoofed: 2 000 new sources a second on 127.1.0.0/16 each send a poll and a frame
#     (spoofed_sources, through a raw socket: root only), so every "Holding back CALLSIGN
#     (ADDRESS) ..." is a new text;
#   - flood: 160 000 garbage datagrams a second from 64 sources on 127.0.0.2 (flood_source).
# For each: frames lost on the real stream, p99 latency, the reflector's CPU, the log lines
# written. The attack begins once the real stations have linked. The tools are taken from the
# last build.
#
#   bench/log_limiter_benchmark.sh BUILD_BEFORE BUILD_AFTER      SECONDS=20 ROUNDS=1
set -euo pipefail

before=$1
after=$2
seconds=${SECONDS_PER_RUN:-20}
rounds=${ROUNDS:-1}
source "$(dirname "$0")/common.sh"
require_programs "$before" tarnwell
require_programs "$after" tarnwell tarnwell-station flood_source spoofed_sources

# run BUILD ATTACK: one reflector of BUILD under ATTACK; prints one row of the table. The
# attack "spoofed-uncapped" is "spoofed" on a table without MaxStations, where the spoofed
# stations hear from their second poll only (RelayAfterPolls=2), so that what it costs is
# the lines, not the fan-out to 40 000 stations.
run() {
    local build=$1 attack=$2
    local work port reflector log attacker line
    work=$(mktemp -d)
    port=$(free_port)
    local network="SingleTalker=1
MaxStationsPerAddress=60
"
    [ "$attack" = spoofed-uncapped ] && network+="MaxStations=0
RelayAfterPolls=2
"
    shipped_limits_ini "$work" "$port" "Log limiter" "$network" >"$work/bench.ini"
    "$build/tarnwell" "$work/bench.ini" >"$work/stdout" 2>&1 &
    reflector=$!
    wait_for_reflector "$after" "$port"
    log=$(ls "$work"/Tarnwell-*.log | head -n 1)
    local lines_before
    lines_before=$(wc -l <"$log")
    "$after/tarnwell-station" load "127.0.0.1:$port" --stations 50 --talkers 1 \
        --seconds "$seconds" --pid "$reflector" --log "$log" >"$work/load.out" &
    local load=$!
    # The real stations link first, as they would have before an attack began.
    for _ in $(seq 100); do
        "$after/tarnwell-station" status "127.0.0.1:$port" --timeout 1 2>/dev/null |
            grep -q '^linked: 50$' && break
        sleep 0.1
    done
    case $attack in
        spoofed*) "$after/spoofed_sources" "$port" 2000 $((seconds + 5)) >"$work/attack.out" & ;;
        flood) "$after/flood_source" "$port" 160000 $((seconds + 5)) 64 >"$work/attack.out" & ;;
    esac
    attacker=$!
    wait "$load"
    line=$(cat "$work/load.out")
    wait "$attacker"
    local lines_after
    lines_after=$(wc -l <"$log")
    kill "$reflector"
    wait "$reflector" || true
    awk -v build="$build" -v attack="$attack" -v s="$seconds" \
        -v cpu="$(field reflector_cpu_seconds "$line")" -v loss="$(field loss "$line")" \
        -v p99="$(field latency_p99_ms "$line")" -v lines=$((lines_after - lines_before)) \
        -v rss="$(field reflector_peak_rss_kb "$line")" 'BEGIN {
            printf "| %s | %s | %s %% | %s ms | %.1f %% | %d | %.1f MiB |\n",
                build, attack, loss, p99, 100 * cpu / s, lines, rss / 1024
        }'
    echo "$build $attack: $line" >&2
    rm -rf "$work"
}

machine_line
echo "50 stations and a talker at 10 frames/s, shipped limits; ${seconds} s a run."
echo
echo "| build | attack | frames lost | latency p99 | reflector CPU (% of one core) | log lines | peak RSS |"
echo "|---|---|---:|---:|---:|---:|---:|"
for _ in $(seq "$rounds"); do
    for attack in spoofed spoofed-uncapped flood; do
        run "$before" "$attack"
        run "$after" "$attack"
    done
done
