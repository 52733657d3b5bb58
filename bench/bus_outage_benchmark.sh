#!/usr/bin/env bash
# A bus outage in the middle of an over, for one or two builds in one run: a room on nodes a and
# b joined through a real nats-server on loopback, a listener linked to b, a talker on a sending
# FRAMES frames at 10 a second; KILL_AFTER seconds into the over the server is killed, and
# OUTAGE seconds later started again on the same port. Each row says how many frames b's
# listener missed, how long that is, and how soon after the server's return b heard the room
# again. Writes Markdown on standard output and the raw figures on standard error.
#
#   bench/bus_outage_benchmark.sh BUILD_DIR [OTHER_BUILD_DIR]
#   FRAMES=200 KILL_AFTER=10 OUTAGE=5 RUNS=1 (the defaults)
set -euo pipefail

build=${1:?usage: bus_outage_benchmark.sh BUILD_DIR [OTHER_BUILD_DIR]}
other=${2:-}
frames=${FRAMES:-200}
kill_after=${KILL_AFTER:-10}
outage=${OUTAGE:-5}
runs=${RUNS:-1}

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station
[ -z "$other" ] || require_programs "$other" tarnwell
find_nats_server

work=$(mktemp -d)
pids=()
nats=
trap '[ -z "$nats" ] || kill "$nats" 2>/dev/null; stop_all; rm -rf "$work"' EXIT

now() { date +%s.%N; }

# start_node DIR NAME NATS_PORT: a node of the room on a free port; sets node_port.
start_node() {
    local dir="$work/$2"
    mkdir -p "$dir"
    node_port=$(free_port)
    bench_ini "$dir" "$node_port" "Node $2" >"$dir/bench.ini"
    printf '[Cluster]\nServers=nats://127.0.0.1:%s\nRoom=outage\nNode=%s\n' "$3" "$2" >>"$dir/bench.ini"
    "$1/tarnwell" "$dir/bench.ini" >"$dir/stdout" 2>&1 &
    pids+=($!)
    wait_for_reflector "$build" "$node_port"
}

start_nats() {
    "$nats_server" -a 127.0.0.1 -p "$1" >>"$work/nats.log" 2>&1 &
    nats=$!
    for _ in $(seq 50); do
        python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 0.1)" 2>/dev/null && return 0
        sleep 0.1
    done
}

# run BUILD: one over through one outage; prints "missed=N back_after_s=S".
run() {
    local nats_port port_a port_b killed back
    nats_port=$(free_port)
    start_nats "$nats_port"
    start_node "$1" a "$nats_port"
    port_a=$node_port
    start_node "$1" b "$nats_port"
    port_b=$node_port
    sleep 2
    "$build/tarnwell-station" link "127.0.0.1:$port_b" LISTEN --seconds $((kill_after + outage + frames / 10 + 10)) |
        while read -r line; do printf '%s %s\n' "$(now)" "$line"; done >"$work/heard" &
    pids+=($!)
    sleep 1
    "$build/tarnwell-station" talk "127.0.0.1:$port_a" M0TALK --frames "$frames" >/dev/null &
    local talker=$!
    sleep "$kill_after"
    kill "$nats"
    wait "$nats" 2>/dev/null || true
    killed=$(now)
    sleep "$outage"
    start_nats "$nats_port"
    back=$(now)
    wait "$talker"
    sleep 2
    stop_all
    kill "$nats" 2>/dev/null || true
    wait "$nats" 2>/dev/null || true
    nats=
    local heard
    heard=$(grep -c ' frame ' "$work/heard" || true)
    awk -v killed="$killed" -v back="$back" -v frames="$frames" -v heard="$heard" '
        $2 == "frame" && $1 > back && !seen { first = $1 - back; seen = 1 }
        END { printf "heard=%d missed=%d outage_s=%.2f back_after_s=%.2f\n", heard, frames - heard, back - killed, seen ? first : -1 }' "$work/heard"
}

declare -A result
kinds="this"
[ -z "$other" ] || kinds="this other"
for r in $(seq "$runs"); do
    for kind in $kinds; do
        dir=$build
        [ "$kind" = other ] && dir=$other
        line=$(run "$dir")
        echo "kind=$kind run=$r $line" >&2
        result[$kind,$r]=$line
    done
done

machine_line
echo "A talker on node a, $frames frames at 10 a second; nats-server killed $kill_after s in and started again $outage s later; $runs run(s)."
echo
echo "| build, run | frames missed at node b | silent at node b | server down | b hears the room again after the server's return |"
echo "|---|---:|---:|---:|---:|"
for r in $(seq "$runs"); do
    for kind in $kinds; do
        line=${result[$kind,$r]}
        missed=$(field missed "$line")
        echo "| $kind, $r | $missed | $(python3 -c "print(f'{$missed / 10:.1f} s')") | $(field outage_s "$line") s | $(field back_after_s "$line") s |"
    done
done
