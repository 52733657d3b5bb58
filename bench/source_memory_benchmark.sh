#!/usr/bin/env bash
# What a spoofed source costs in memory, for two builds in one run: this one and another (say,
# the build before a change to what a source keeps). Each build runs the shipped Tarnwell.ini
# with MaxStations=0 (no cap on the table) on ports of its own, and spoofed_sources sends a poll
# and a frame from 2 000 new sources a second for SECONDS (root only: a raw socket); then the
# reflector's RSS before and after, the stations it added, and what each cost. Writes Markdown
# on standard output, raw lines on standard error.
#
#   bench/source_memory_benchmark.sh BUILD_DIR OTHER_BUILD_DIR
#   SECONDS_EACH=20 sets the flood's length (default 25).
set -euo pipefail

build=${1:?usage: source_memory_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
other=${2:?usage: source_memory_benchmark.sh BUILD_DIR OTHER_BUILD_DIR}
seconds=${SECONDS_EACH:-25}
here=$(dirname "$0")

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station spoofed_sources
require_programs "$other" tarnwell

work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

machine_line
echo
echo "2 000 spoofed sources a second, each a poll and a frame, for ${seconds} s."
echo
echo "| build | stations added | RSS before | RSS after | KiB a station |"
echo "|---|---:|---:|---:|---:|"
for kind in this other; do
    dir=$build
    [ "$kind" = other ] && dir=$other
    port=$(free_port)
    http=$(free_port)
    rm -rf "$work/log"
    mkdir -p "$work/log"
    sed -e "s/^Port=42000/Port=$port/" -e "s/^Port=8042/Port=$http/" \
        -e "s/^MaxStations=2000/MaxStations=0/" -e "s#^FilePath=log#FilePath=$work/log#" \
        -e "s/^FileLevel=1/FileLevel=2/" -e "s/^DisplayLevel=1/DisplayLevel=0/" \
        "$here/../Tarnwell.ini" >"$work/bench.ini"
    "$dir/tarnwell" "$work/bench.ini" >/dev/null 2>&1 &
    server=$!
    wait_for_reflector "$build" "$port"
    before=$(rss_kib "$server")
    if ! "$build/spoofed_sources" "$port" 2000 "$seconds" >"$work/attack.out"; then
        cat "$work/attack.out"
        exit 0
    fi
    sleep 1
    after=$(rss_kib "$server")
    added=$(grep -c "Adding" "$work/log"/Tarnwell-*.log || true)
    kill "$server"
    wait "$server" 2>/dev/null || true
    server=
    per=$(awk -v b="$before" -v a="$after" -v n="$added" 'BEGIN { printf "%.2f", n ? (a - b) / n : 0 }')
    echo "kind=$kind added=$added rss_before_kib=$before rss_after_kib=$after" >&2
    echo "| $kind | $added | $((before / 1024)) MiB | $((after / 1024)) MiB | $per |"
done
