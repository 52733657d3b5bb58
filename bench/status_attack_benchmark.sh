#!/usr/bin/env bash
# What attacks on the status server cost, for two builds in one run: this one and another (say,
# the build before a change to the status server). For each build and attack (none, headers,
# idle: see bench/status_attacks.py), a fresh reflector with every limit off and its status
# server on, 1 000 stations of `tarnwell-station load` with one talker, the attack from
# 127.0.0.2 and a probe of /api/status from 127.0.0.1, all at once; then the reflector's RSS
# at its peak and after the attack. Writes Markdown on standard output, raw lines on standard
# error.
#
#   bench/status_attack_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=20 sets the talking time of each run (default 30); ATTACKS="streams" the
#   attacks (default "none headers idle streams").
set -euo pipefail

build=${1:?usage: status_attack_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: status_attack_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
seconds=${SECONDS_EACH:-30}
here=$(dirname "$0")

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station
require_programs "$other" tarnwell

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

machine_line
echo
echo "1 000 stations, one talker for ${seconds} s, the attack and the probe over the same time."
echo
echo "| build | attack | frames lost | relay p99 | /api/status answered | failed | p50 | max | peak RSS | RSS after |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    for attack in ${ATTACKS:-none headers idle streams}; do
        port=$(free_port)
        http=$(free_port)
        rm -f "$work"/Tarnwell-*.log
        {
            bench_ini "$work" "$port" Status
            printf '[Status]\nPort=%s\nAddress=127.0.0.1\n' "$http"
        } >"$work/bench.ini"
        "$dir/tarnwell" "$work/bench.ini" >/dev/null 2>&1 &
        server=$!
        wait_for_reflector "$build" "$port"
        "$build/tarnwell-station" load "127.0.0.1:$port" --stations 1000 --seconds "$seconds" \
            --pid "$server" >"$work/load" &
        loader=$!
        sleep 5.5
        python3 "$here/status_attacks.py" attack "$attack" "$http" "$seconds" 2>"$work/attack" &
        attacker=$!
        python3 "$here/status_attacks.py" probe "$http" "$seconds" >"$work/probe" &
        prober=$!
        peak=0
        while kill -0 "$attacker" 2>/dev/null; do
            now=$(rss_kib "$server")
            [ "$now" -gt "$peak" ] && peak=$now
            sleep 0.5
        done
        wait "$attacker" "$prober" "$loader"
        sleep 1
        after=$(rss_kib "$server")
        kill "$server"
        wait "$server" 2>/dev/null || true
        server=
        load=$(cat "$work/load")
        probe=$(cat "$work/probe")
        echo "kind=$kind attack=$attack $load $probe $(cat "$work/attack")" >&2
        echo "| $kind | $attack | $(field loss "$load") % | $(field latency_p99_ms "$load") ms |" \
            "$(field answered "$probe") | $(field failed "$probe") | $(field p50_ms "$probe") ms |" \
            "$(field max_ms "$probe") ms | $((peak / 1024)) MiB | $((after / 1024)) MiB |"
    done
done
