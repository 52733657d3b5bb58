#!/usr/bin/env bash
# Takes the README's screenshots of the dashboard: a reflector with three rooms by DG-ID and
# host figures shown, a few gateways (some listening to other rooms), overs heard in every room
# (one cut by the talk time-out), a refused radio callsign and a held-back over, and two overs
# on air at once, in room 27 and in the home room, while headless Chromium draws the page and
# room 27's own view (/?room=27) at 1280×800 and 390×844.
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
printf 'M0BAD\n' >"$work/block.list"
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
SingleTalker=1
TalkTimeout=12
BlockTime=2
[Access]
BlockList=block.list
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
talk() { "$build/tarnwell-station" talk "$host" "$@" >/dev/null; }
talk M0ABC-HS --source M0ABC --frames 42
talk IU5ABC-ND --source IU5ABC --dgid 27 --frames 65
talk DL1TST --source DL1TST --dgid 92 --frames 24
talk 2E0XYZ --source 2E0XYZ --frames 18
talk PD1TW-ND --source PD1TW --frames 130
talk G4DEF-ND --source M0BAD --frames 5
sleep 2
talk IZ0XYZ-ND --source IZ0XYZ --dgid 27 --frames 600 &
pids+=($!)
sleep 1
talk G4DEF-ND --source G4DEF --frames 600 &
pids+=($!)
sleep 1
talk 2E0XYZ --source 2E0XYZ --frames 8
sleep 2

shots=()
for shot in "1280 800 dashboard.png /" "390 844 dashboard-phone.png /" \
            "1280 800 dashboard-room.png /?room=27" "390 844 dashboard-room-phone.png /?room=27"; do
    set -- $shot
    plan=$(printf '[{"wait": "document.getElementById(\\"link\\").textContent === \\"live\\"", "timeout_ms": 20000}, {"sleep_ms": 1500}, {"screenshot": "%s"}]' "$out/$3")
    # At once, while both overs are on air.
    timeout 90 python3 "$here/../tests/e2e/browser_probe.py" "$chromium" "$work/browser-$1-$3" \
        "http://127.0.0.1:$http$4" "$1" "$2" "$plan" >/dev/null &
    shots+=($!)
done
for shot in "${shots[@]}"; do
    wait "$shot"
done
ls "$out"/dashboard*.png
