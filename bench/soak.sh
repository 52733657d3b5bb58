#!/usr/bin/env bash
# The soak benchmark: one reflector for an hour (MINUTES=N for another length) with 1000
# stations that link, talk, unlink and come back, cycle after cycle, one or two talkers in turn;
# every fourth cycle a tenth of the stations disappear and must be dropped 60 s (±2 s) after
# their last poll. The status server runs with a client streaming its events and another
# fetching /api/status every second. After each cycle it samples the reflector's RSS, open
# descriptors and CPU, the frames lost, and the reflector's own counters.
#
#   bench/soak.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
minutes=${MINUTES:-60}
stations=${STATIONS:-1000}
source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station

work=$(mktemp -d)
port=$(free_port)
http=$(free_port)
cat >"$work/soak.ini" <<INI
[Info]
Name=Soak
$(log_ini "$work")
[Network]
Port=$port
MaxStationsPerAddress=0
[Status]
Port=$http
INI
"$build/tarnwell" "$work/soak.ini" >"$work/stdout" 2>&1 &
reflector=$!
clients=()
trap 'kill "${clients[@]}" $reflector 2>/dev/null || true; rm -rf "$work"' EXIT
wait_for_reflector "$build" "$port"
log=$(ls "$work"/Tarnwell-*.log | head -n 1)
curl -s -N "http://127.0.0.1:$http/api/events" >/dev/null &
clients+=($!)
(while sleep 1; do curl -s "http://127.0.0.1:$http/api/status" >/dev/null; done) &
clients+=($!)

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$reflector/stat"; }
machine_line
echo "$stations stations; status server with one streaming and one polling client; ${minutes} min."
echo
echo "| minute | talkers | frames lost | p99 | silent dropped on time | RSS | open descriptors | CPU (% of one core) | datagrams received | frames relayed |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
start=$(date +%s)
cycle=0
while [ $(( $(date +%s) - start )) -lt $((minutes * 60)) ]; do
    cycle=$((cycle + 1))
    talkers=$(( cycle % 2 + 1 ))
    expiry=$(( cycle % 4 == 0 ? 1 : 0 ))
    before=$(cpu_ticks)
    began=$(date +%s.%N)
    line=$("$build/tarnwell-station" load "127.0.0.1:$port" --stations "$stations" \
        --talkers "$talkers" --seconds 45 --seed "$cycle" --log "$log" --expiry "$expiry")
    ended=$(date +%s.%N)
    after=$(cpu_ticks)
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$reflector/status")
    fds=$(ls "/proc/$reflector/fd" | wc -l)
    counters=$(curl -s "http://127.0.0.1:$http/api/status" | python3 -c '
import json, sys
c = json.load(sys.stdin)["counters"]
print(sum(c["received"].values()), c["frames_relayed"])')
    silent="–"
    [ "$expiry" = 1 ] && silent="$(field silent_dropped_on_time "$line") of $(field silent "$line")"
    awk -v m="$(( ($(date +%s) - start) / 60 ))" -v t="$talkers" -v loss="$(field loss "$line")" \
        -v p99="$(field latency_p99_ms "$line")" -v silent="$silent" -v rss="$rss" -v fds="$fds" \
        -v cpu=$((after - before)) -v ticks="$ticks" -v began="$began" -v ended="$ended" \
        -v received="${counters% *}" -v relayed="${counters#* }" 'BEGIN {
            printf "| %d | %d | %s %% | %s ms | %s | %.1f MiB | %d | %.1f %% | %s | %s |\n",
                m, t, loss, p99, silent, rss / 1024, fds, 100 * cpu / ticks / (ended - began),
                received, relayed
        }'
    echo "$line" >&2
done
