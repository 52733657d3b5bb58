#!/usr/bin/env bash
# Takes the README's screenshots of the dashboard: a reflector with three rooms by DG-ID and
# host figures shown, a few gateways (some listening to other rooms), overs heard in two rooms
# and one on air in room 27 while headless Chromium draws the page at 1280×800 and 390×844.
#
#   tools/dashboard-screenshots.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to docs/)
set -euo pipefail

build=$(realpath "${1:?usage: dashboard-screenshots.sh BUILD_DIR [OUT_DIR]}")
out=$(realpath "${2:-$(dirname "$0")/../docs}")
here=$(dirname "$0")
source "$here/../bench/common.sh"
require_programs "$build" tarnwell tarnwell-station
find_chromium

work=$(mktemp -d)
pids=()
trap 'stop_all; rm -rf "$work"' EXIT

port=$(free_port)
http=$(free_port)
printf '0 Home Local\n27 Italia Rete italiana\n92 Test Tests and echo\n' >"$work/rooms.txt"
cat >"$work/demo.ini" <<INI
[Info]
Name=Tarnwell Demo
Description=Three rooms
[Log]
DisplayLevel=0
FileLevel=2
FilePath=$work
FileRoot=Tarnwell
[Network]
Port=$port
RelayAfterPolls=1
MaxStationsPerAddress=0
[Rooms]
File=rooms.txt
[Status]
Port=$http
ShowHost=1
CallsignLinks=https://www.qrz.com/db/%s
INI
(cd "$work" && exec "$build/tarnwell" demo.ini >"$work/out" 2>&1) &
pids+=($!)
wait_for_reflector "$build" "$port" || { cat "$work/out" >&2; exit 1; }

host="127.0.0.1:$port"
for call in G4DEF-ND M0ABC-HS 2E0XYZ PD1TW-ND; do
    "$build/tarnwell-station" link "$host" "$call" --seconds 600 >/dev/null &
    pids+=($!)
done
"$build/tarnwell-station" link "$host" IU5ABC-ND --seconds 600 --options "27,0" >/dev/null &
pids+=($!)
"$build/tarnwell-station" link "$host" IZ0ABC --seconds 600 --options "27" >/dev/null &
pids+=($!)
"$build/tarnwell-station" link "$host" DL1TST --seconds 600 --options "92,27" >/dev/null &
pids+=($!)
sleep 1
"$build/tarnwell-station" talk "$host" M0ABC-HS --source M0ABC --frames 42 >/dev/null
"$build/tarnwell-station" talk "$host" IU5ABC-ND --source IU5ABC --dgid 27 --frames 65 >/dev/null
"$build/tarnwell-station" talk "$host" 2E0XYZ --source 2E0XYZ --frames 18 >/dev/null
"$build/tarnwell-station" talk "$host" IZ0XYZ-ND --source IZ0XYZ --dgid 27 --frames 600 >/dev/null &
pids+=($!)
sleep 4

for size in "1280 800 dashboard.png" "390 844 dashboard-phone.png"; do
    set -- $size
    plan=$(printf '[{"wait": "document.getElementById(\\"link\\").textContent === \\"live\\"", "timeout_ms": 20000}, {"sleep_ms": 2500}, {"screenshot": "%s"}]' "$out/$3")
    timeout 90 python3 "$here/../tests/e2e/browser_probe.py" "$chromium" "$work/browser-$1" \
        "http://127.0.0.1:$http/" "$1" "$2" "$plan" >/dev/null
    echo "$out/$3"
done
