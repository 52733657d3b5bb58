#!/usr/bin/env bash
# Whether a crowd can starve the status server, for two builds in one run: this one and another
# (say, the build before a change to the status server). For each build and crowd (none, drip,
# streams, proxy: see bench/status_crowds.py), a fresh reflector with the shipped [Status]
# limits and 127.0.0.5 as its trusted proxy, the crowd, and 50 real viewers beside it, each
# loading the page, the document and a stream, while a probe asks for /api/status every 100 ms.
# Writes Markdown on standard output, raw lines on standard error.
#
#   bench/status_crowds_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=20 sets the time of each run (default 25); CROWDS="drip" the crowds (default
#   "none drip streams proxy").
set -euo pipefail

build=${1:?usage: status_crowds_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: status_crowds_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
seconds=${SECONDS_EACH:-25}
here=$(dirname "$0")

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station
require_programs "$other" tarnwell

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

machine_line
echo
echo "Each crowd for ${seconds} s; 50 viewers after its first 3 s; the probe from then on."
echo
echo "| build | crowd | crowd's connections closed | viewers served | /api/status answered | failed | p50 | p99 | max |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    for crowd in ${CROWDS:-none drip streams proxy}; do
        port=$(free_port)
        http=$(free_port)
        rm -f "$work"/Tarnwell-*.log
        {
            shipped_limits_ini "$work" "$port" Status
            printf '[Status]\nPort=%s\nAddress=127.0.0.1\nTrustedProxies=127.0.0.5\n' "$http"
        } >"$work/bench.ini"
        "$dir/tarnwell" "$work/bench.ini" >/dev/null 2>&1 &
        server=$!
        wait_for_reflector "$build" "$port"
        line=$(python3 "$here/status_crowds.py" "$crowd" "$http" "$seconds")
        kill "$server"
        wait "$server" 2>/dev/null || true
        server=
        echo "kind=$kind crowd=$crowd $line" >&2
        echo "| $kind | $crowd | $(field crowd_closed "$line") | $(field viewers_served "$line") of 50 |" \
            "$(field answered "$line") | $(field failed "$line") | $(field p50_ms "$line") ms |" \
            "$(field p99_ms "$line") ms | $(field max_ms "$line") ms |"
    done
done
