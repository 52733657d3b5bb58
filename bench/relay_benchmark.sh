#!/usr/bin/env bash
# The relay benchmark: for each number of stations, starts a reflector on a free loopback port,
# drives it with `tarnwell-station load` (one talker at 10 frames/s), and measures the plain
# sendto limit for the same number of sockets. Writes a Markdown table on standard output.
# Beside loss and latency, every row shows that the reflector's timers ran: its periodic polls
# per station and minute (12 when they keep time), the shortest and longest gap between two of
# them, how long after a last frame its watchdog expired (1.5 s), and, after a tenth of the
# stations fell silent, how many of them it dropped 60 s (within 2 s) after their last poll.
#
#   bench/relay_benchmark.sh [BUILD_DIR]
#   STATIONS="10 100" SECONDS_PER_RUN=10 bench/relay_benchmark.sh build
#   STATUS_RATE=2500 adds that many status requests a second from one more socket.
#   TALKERS=0 measures idle stations only; REFLECTOR=path runs another tarnwell binary.
#   EXPIRY=0 leaves out the 66 s phase of silent stations.
#   LIMITS=on turns every abuse limit on, at values the load passes, with a block list of
#   10 000 rules that match none of its stations; by default they are off, since the load's
#   thousands of stations share one address (MaxStationsPerAddress) and link at once.
#   STATUS=on starts the status server, with one client streaming its events and another
#   fetching /api/status every second; EVENT_CLIENTS=16 streams that many, and PAGE=on keeps
#   the dashboard open in headless Chromium, following the stream, for the whole run.
set -euo pipefail

build=${1:-build}
stations_list=${STATIONS:-"10 100 1000 2000 5000 10000"}
seconds=${SECONDS_PER_RUN:-30}
status_rate=${STATUS_RATE:-0}
talkers=${TALKERS:-1}
expiry=${EXPIRY:-1}
limits=${LIMITS:-off}
status=${STATUS:-off}
event_clients=${EVENT_CLIENTS:-1}
page=${PAGE:-off}
reflector_binary=${REFLECTOR:-$build/tarnwell}

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station sendto_limit



machine_line
echo "Abuse limits $limits, status server $status ($event_clients event clients, page $page)."
echo "$talkers talker(s) at 10 frames/s for ${seconds} s after 5.5 s of linking; every station polls every 5 s; ${status_rate} status requests/s."
echo "CPU per relayed datagram: the reflector's CPU time while the talker talks, over the frames received."
echo "Then a tenth of the stations fall silent; \"silent dropped on time\" counts those dropped 60 s (±2 s) after their last poll."
echo
echo "| stations | frames lost | latency p50 | p99 | max | reflector CPU (% of one core) | peak RSS | stations dropped while talking | stations linked | periodic polls per station per minute | gap between periodic polls | watchdog after | silent dropped on time | silent dropped after | CPU per relayed datagram | plain sendto | ratio | main loop's CPU per relayed datagram |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"

for n in $stations_list; do
    work=$(mktemp -d)
    port=$(free_port)
    cat >"$work/bench.ini" <<INI
[Info]
Name=Benchmark
Description=Relay
$(log_ini "$work")
[Network]
Port=$port
INI
    if [ "$limits" = on ]; then
        awk 'BEGIN { for (i = 0; i < 4975; i++) printf "BL%05d blocked\n10.%d.%d.0/24\n", i, int(i / 250), i % 250
                     for (i = 0; i < 50; i++) printf "ZZ%02d* blocked\n", i }' >"$work/block.list"
        cat >>"$work/bench.ini" <<INI
TalkTimeout=180
BlockTime=30
SingleTalker=1
MaxPacketRate=50
MaxStatusRate=2
MaxStatusTotal=200
MaxStations=50000
MaxStationsPerAddress=50000
RelayAfterPolls=2
[Access]
BlockList=$work/block.list
INI
    else
        limits_off_ini >>"$work/bench.ini"
    fi
    if [ "$status" = on ]; then
        status_port=$(free_port)
        printf '[Status]\nPort=%s\n' "$status_port" >>"$work/bench.ini"
    fi
    "$reflector_binary" "$work/bench.ini" >"$work/stdout" 2>&1 &
    reflector=$!
    # A run that fails part-way must not leave its reflector behind.
    trap 'kill $reflector 2>/dev/null || true' EXIT
    wait_for_reflector "$build" "$port"
    log=$(ls "$work"/Tarnwell-*.log | head -n 1)
    clients=()
    if [ "$status" = on ]; then
        for _ in $(seq "$event_clients"); do
            curl -s -N --max-time 3600 "http://127.0.0.1:$status_port/api/events" >/dev/null &
            clients+=($!)
        done
        (while sleep 1; do curl -s "http://127.0.0.1:$status_port/api/status" >/dev/null; done) &
        clients+=($!)
        if [ "$page" = on ]; then
            sandbox=()
            [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
            chromium "${sandbox[@]}" --headless --disable-gpu --no-first-run \
                --user-data-dir="$work/browser" --remote-debugging-port=0 \
                "http://127.0.0.1:$status_port/" >/dev/null 2>&1 &
            clients+=($!)
        fi
    fi
    line=$("$build/tarnwell-station" load "127.0.0.1:$port" --stations "$n" --talkers "$talkers" \
        --seconds "$seconds" --pid "$reflector" --log "$log" --status-rate "$status_rate" --expiry "$expiry")
    for client in "${clients[@]}"; do kill "$client" 2>/dev/null || true; done
    kill "$reflector"
    wait "$reflector" 2>/dev/null || true
    rm -rf "$work"

    limit=$("$build/sendto_limit" --stations "$n")
    sendto_ns=$(field sendto_ns "$limit")
    cpu=$(field reflector_cpu_seconds "$line")
    received=$(field frames_received "$line")
    awk -v n="$n" -v s="$seconds" -v cpu="$cpu" -v relayed="$received" -v lim="$sendto_ns" \
        -v loss="$(field loss "$line")" -v p50="$(field latency_p50_ms "$line")" \
        -v p99="$(field latency_p99_ms "$line")" -v max="$(field latency_max_ms "$line")" \
        -v rss="$(field reflector_peak_rss_kb "$line")" -v dropped="$(field dropped "$line")" \
        -v linked="$(field linked "$line")" \
        -v polls="$(field periodic_polls_per_station_minute "$line")" \
        -v gapmin="$(field periodic_interval_min_ms "$line")" -v gapmax="$(field periodic_interval_max_ms "$line")" \
        -v watchdog="$(field watchdog_after_ms "$line")" -v silent="$(field silent "$line")" \
        -v ontime="$(field silent_dropped_on_time "$line")" \
        -v aftermin="$(field silent_dropped_after_min_ms "$line")" -v aftermax="$(field silent_dropped_after_max_ms "$line")" \
        -v loopcpu="$(field reflector_loop_cpu_seconds "$line")" 'BEGIN {
            per = relayed > 0 ? cpu * 1e9 / relayed : 0
            loopper = relayed > 0 ? loopcpu * 1e9 / relayed : 0
            printf "| %d | %s %% | %s ms | %s ms | %s ms | %.1f %% | %.1f MiB | %s | %s | %s | %.3f–%.3f s | %.3f s | %s of %s | %.1f–%.1f s | %.0f ns | %.0f ns | %.2f | %.0f ns |\n",
                n, loss, p50, p99, max, 100 * cpu / s, rss / 1024, dropped, linked, polls,
                gapmin / 1000, gapmax / 1000, watchdog / 1000, ontime, silent,
                aftermin / 1000, aftermax / 1000, per, lim, (lim > 0 ? per / lim : 0), loopper
        }'
    echo "$line" >&2
done
