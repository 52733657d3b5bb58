#!/usr/bin/env bash
# What a thousand viewers of the dashboard cost: for each run, a fresh reflector with every
# limit off and its status server on, 1 000 stations of `tarnwell-station load` with one
# talker, and, in the runs with viewers, `viewer_crowd` at the same time: 1 000 event streams
# from 100 addresses, 100 idle and 100 slow-drip connections from 50 addresses, and a probe of
# /api/status from one more every 0.1 s. Runs without viewers and with them alternate, so
# that the loop's CPU per relayed frame can be compared within one run. Writes Markdown on
# standard output, raw lines on standard error.
#
#   bench/viewers_benchmark.sh BUILD_DIR
#   SECONDS_EACH=20 sets the talking time of each run (default 30); RUNS=1 the pairs of runs
#   (default 2); SERVER_CPUS=0-2 LOAD_CPUS=3-8 pin the reflector to some cores and the load and
#   the viewers to others; REFLECTOR=path runs another build's tarnwell (say, the one before a
#   change to the status server) with this build's load and viewers.
set -euo pipefail

build=${1:?usage: viewers_benchmark.sh BUILD_DIR}
seconds=${SECONDS_EACH:-30}
runs=${RUNS:-2}
here=$(dirname "$0")

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station viewer_crowd

server_pin=()
load_pin=()
[ -z "${SERVER_CPUS:-}" ] || server_pin=(taskset -c "$SERVER_CPUS")
[ -z "${LOAD_CPUS:-}" ] || load_pin=(taskset -c "$LOAD_CPUS")

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# status_cpu_seconds PID: the CPU seconds of the status server's threads so far.
status_cpu_seconds() {
    local ticks=0
    for task in /proc/"$1"/task/*; do
        case "$(cat "$task/comm" 2>/dev/null)" in
        MHD-single | tarnwell-events)
            ticks=$((ticks + $(awk '{print $14 + $15}' "$task/stat"))) ;;
        esac
    done
    awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

machine_line
echo
echo "1 000 stations and one talker for ${seconds} s; with viewers, the crowd over the same time."
echo
echo "| viewers | frames lost | relay p99 | loop CPU per relayed frame | streams open | events | events missed | event p50 | p99 | max | /api/status answered | failed | p50 | p99 | max | status server's CPU | peak RSS |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for run in $(seq "$runs"); do
    for viewers in none crowd; do
        port=$(free_port)
        http=$(free_port)
        rm -f "$work"/Tarnwell-*.log
        {
            bench_ini "$work" "$port" Viewers
            printf '[Status]\nPort=%s\nAddress=127.0.0.1\n' "$http"
        } >"$work/bench.ini"
        "${server_pin[@]}" "${REFLECTOR:-$build/tarnwell}" "$work/bench.ini" >/dev/null 2>&1 &
        server=$!
        wait_for_reflector "$build" "$port"
        "${load_pin[@]}" "$build/tarnwell-station" load "127.0.0.1:$port" --stations 1000 \
            --seconds "$seconds" --pid "$server" >"$work/load" &
        loader=$!
        crowd=
        if [ "$viewers" = crowd ]; then
            "${load_pin[@]}" "$build/viewer_crowd" --port "$http" --seconds "$((seconds + 4))" \
                >"$work/crowd" &
            crowd=$!
        fi
        peak=0
        while kill -0 "$loader" 2>/dev/null; do
            now=$(rss_kib "$server")
            [ "$now" -gt "$peak" ] && peak=$now
            sleep 0.5
        done
        wait "$loader"
        [ -n "$crowd" ] && wait "$crowd"
        status_cpu=$(status_cpu_seconds "$server")
        kill "$server"
        wait "$server" 2>/dev/null || true
        server=
        load=$(cat "$work/load")
        seen=$([ -n "$crowd" ] && cat "$work/crowd" || echo "")
        echo "run=$run viewers=$viewers $load $seen status_cpu_seconds=$status_cpu" >&2
        frames=$(field frames_sent "$load")
        loop=$(field reflector_loop_cpu_seconds "$load")
        per=$(awk -v c="$loop" -v f="$frames" 'BEGIN { printf "%.1f", (f > 0 ? c * 1e6 / f : 0) }')
        if [ -n "$seen" ]; then
            crowd_cells="$(field streams_open "$seen") | $(field events "$seen") | $(field events_missed "$seen") | $(field event_p50_ms "$seen") ms | $(field event_p99_ms "$seen") ms | $(field event_max_ms "$seen") ms | $(field status_answered "$seen") | $(field status_failed "$seen") | $(field status_p50_ms "$seen") ms | $(field status_p99_ms "$seen") ms | $(field status_max_ms "$seen") ms"
        else
            crowd_cells="— | — | — | — | — | — | — | — | — | — | —"
        fi
        echo "| $viewers | $(field loss "$load") % | $(field latency_p99_ms "$load") ms | $per µs | $crowd_cells | $status_cpu s | $((peak / 1024)) MiB |"
    done
done
