#!/usr/bin/env bash
# What the dashboard's page costs the browser in a big room: a reflector with every limit off
# and its status server on, STATIONS (default 2 000) stations of `tarnwell-station load` with
# one talker, and the page open in headless Chromium (1280×800) through the DevTools protocol.
# Once every station is listed, the page's handling of each event (its JavaScript, and the style
# and layout it forces) and of each fetch of the whole document is timed in the page for
# PAGE_SECONDS (default 20) of the over. Writes Markdown on standard output.
#
#   bench/page_benchmark.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: page_benchmark.sh BUILD_DIR}
stations=${STATIONS:-2000}
seconds=${PAGE_SECONDS:-20}
here=$(dirname "$0")
probe="$here/../tests/e2e/browser_probe.py"

source "$here/common.sh"
require_programs "$build" tarnwell tarnwell-station
find_chromium

work=$(mktemp -d)
pids=()
trap 'stop_all; rm -rf "$work"' EXIT

port=$(free_port)
http=$(free_port)
{
    bench_ini "$work" "$port" Page
    printf '[Status]\nPort=%s\nAddress=127.0.0.1\n' "$http"
} >"$work/bench.ini"
"$build/tarnwell" "$work/bench.ini" >/dev/null 2>&1 &
pids+=($!)
server=$!
wait_for_reflector "$build" "$port"
"$build/tarnwell-station" load "127.0.0.1:$port" --stations "$stations" \
    --seconds "$((seconds + 25))" --pid "$server" >"$work/load" &
pids+=($!)

# Each call of the page's apply (one event), accept (one whole document) and render (drawing
# the page anew, once a frame however many events came), timed with the style and layout it
# forces; the events by their kind.
timing='window.__work = {};
  const timed = (name, original) => function (...args) {
    const start = performance.now();
    original.apply(this, args);
    document.body.getBoundingClientRect();
    const kind = name === "apply" ? "event " + args[0] : name;
    (window.__work[kind] = window.__work[kind] || []).push(performance.now() - start);
  };
  window.apply = timed("apply", apply);
  window.accept = timed("accept", accept);
  window.render = timed("render", render);
  true'
report='JSON.stringify(Object.fromEntries(Object.entries(window.__work).map(([kind, times]) => {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
    return [kind, {count: sorted.length, p50: at(0.5), p99: at(0.99), max: sorted[sorted.length - 1]}];
  })))'
plan=$(python3 -c '
import json, sys
stations, timing, report, ms = sys.argv[1:5]
print(json.dumps([
    {"wait": "document.getElementById(\"stationCount\").textContent === \"%s\"" % stations,
     "timeout_ms": 40000},
    {"eval": timing},
    {"sleep_ms": int(ms)},
    {"eval": report},
]))' "$stations" "$timing" "$report" "$((seconds * 1000))")
result=$(timeout $((seconds + 90)) python3 "$probe" "$chromium" "$work/browser" \
    "http://127.0.0.1:$http/" 1280 800 "$plan" | tail -1)
echo "$result" >&2

machine_line
echo
echo "$stations stations and one talker; the page in headless Chromium $("$chromium" --version 2>/dev/null | awk '{print $2}'), 1280×800, for ${seconds} s of the over."
echo
echo "| what the page handled | times | p50 | p99 | max |"
echo "|---|---:|---:|---:|---:|"
python3 -c '
import json, sys
line = json.loads(sys.argv[1])
work = json.loads(line["value"])
for kind, figures in sorted(work.items()):
    print("| %s | %d | %.1f ms | %.1f ms | %.1f ms |" % (
        {"accept": "the whole document", "render": "the page drawn anew"}.get(kind, kind),
        figures["count"], figures["p50"],
        figures["p99"], figures["max"]))' "$result"
