#!/usr/bin/env bash
# The attacks of a rogue client on a room's NATS bus, for two builds in one run, turn about.
# Each run: a nats-server on loopback, nodes a and b of the build with the shipped limits
# (SingleTalker=1, TalkTimeout=180, MaxStations=2000; MaxStationsPerAddress=60, as the real
# stations share 127.0.0.1), 40 real stations dealt out over both and a talker at 10 frames/s
# (tarnwell-station load), and bus_attacker (from the last build) doing one of:
#   presence  64 names, each a presence of 13 000 stations (count 100 000) every 2 s;
#   fitting   the same of 2 000 stations each, as long as a node of MaxStations=2000 may send;
#   hog       a frame every 250 ms claiming a start at the epoch, from 2 s into the talk;
#   fakes     64 names kept alive by empty presence messages from 62 s before node b starts
#             (the talker is on b, so node a must admit it);
#   replay    every frame heard published again under a new sequence number, its own too.
# For each: the real stream's loss at every station, frames heard more than once, node b's
# peak and final RSS, the time and size of node b's /api/status during the attack, and the
# status reply's count at node b.
#
#   bench/bus_attacks_benchmark.sh BUILD_BEFORE BUILD_AFTER     SECONDS_PER_RUN=20 ATTACKS="..."
set -euo pipefail

before=$1
after=$2
seconds=${SECONDS_PER_RUN:-20}
attacks=${ATTACKS:-"presence fitting hog fakes replay"}
source "$(dirname "$0")/common.sh"
require_programs "$before" tarnwell
require_programs "$after" tarnwell tarnwell-station bus_attacker
find_nats_server

pids=()
trap stop_all EXIT

# node_ini DIRECTORY PORT STATUS_PORT NATS_PORT NAME
node_ini() {
    shipped_limits_ini "$1" "$2" "Bus attacks" "SingleTalker=1
TalkTimeout=180
BlockTime=30
MaxStations=2000
MaxStationsPerAddress=60
"
    printf '[Status]\nPort=%s\n[Cluster]\nServers=nats://127.0.0.1:%s\nRoom=bench\nNode=%s\n' \
        "$3" "$4" "$5"
}

# kb_of PID FIELD: VmHWM or VmRSS of PID in KiB.
kb_of() {
    awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"
}

# run BUILD ATTACK: one room of BUILD under ATTACK; prints one row of the table.
run() {
    local build=$1 attack=$2
    local work nats_port nats attacker load line
    work=$(mktemp -d)
    nats_port=$(free_port)
    "$nats_server" -a 127.0.0.1 -p "$nats_port" >"$work/nats.out" 2>&1 &
    nats=$!
    pids+=("$nats")
    sleep 0.5
    local -A port status_port pid log
    local name
    start_node() {
        name=$1
        mkdir -p "$work/$name"
        port[$name]=$(free_port)
        status_port[$name]=$(free_port)
        node_ini "$work/$name" "${port[$name]}" "${status_port[$name]}" "$nats_port" "$name" \
            >"$work/$name/node.ini"
        "$build/tarnwell" "$work/$name/node.ini" >"$work/$name/stdout" 2>&1 &
        pid[$name]=$!
        pids+=("${pid[$name]}")
        wait_for_reflector "$after" "${port[$name]}"
        log[$name]=$(ls "$work/$name"/Tarnwell-*.log | head -n 1)
    }
    local attack_seconds=$((seconds + 8))
    start_node a
    if [ "$attack" = fakes ]; then
        "$after/bus_attacker" "nats://127.0.0.1:$nats_port" bench fakes $((attack_seconds + 62)) \
            >"$work/attack.out" &
        attacker=$!
        sleep 62
    fi
    start_node b
    sleep 1
    # The talker on b, its stations dealt out over b and a.
    "$after/tarnwell-station" load "127.0.0.1:${port[b]}" --nodes "127.0.0.1:${port[a]}" \
        --stations 40 --talkers 1 --seconds "$seconds" >"$work/load.out" &
    load=$!
    case $attack in
        presence|fitting) "$after/bus_attacker" "nats://127.0.0.1:$nats_port" bench "$attack" \
            "$attack_seconds" >"$work/attack.out" & attacker=$! ;;
        hog|replay) (sleep 7.5; exec "$after/bus_attacker" "nats://127.0.0.1:$nats_port" bench \
            "$attack" $((seconds - 2))) >"$work/attack.out" & attacker=$! ;;
    esac
    sleep $((seconds / 2 + 5))
    local api count
    api=$(curl -s -o /dev/null -m 30 -w '%{time_total} %{size_download}' \
        "http://127.0.0.1:${status_port[b]}/api/status" || echo "- -")
    count=$("$after/tarnwell-station" status "127.0.0.1:${port[b]}" --timeout 2 2>/dev/null |
        sed -n 's/^linked: //p')
    wait "$load"
    line=$(cat "$work/load.out")
    wait "$attacker" || true
    sleep 3
    local peak final
    peak=$(kb_of "${pid[b]}" VmHWM)
    final=$(kb_of "${pid[b]}" VmRSS)
    stop_all
    local expected received
    expected=$(field frames_expected "$line")
    received=$(field frames_received "$line")
    awk -v build="$build" -v attack="$attack" -v loss="$(field loss "$line")" \
        -v extra=$((received > expected ? received - expected : 0)) -v peak="$peak" \
        -v final="$final" -v api="$api" -v count="$count" 'BEGIN {
            split(api, a, " ")
            printf "| %s | %s | %s %% | %d | %.1f MiB | %.1f MiB | %s s, %.1f MB | %s |\n",
                build, attack, loss, extra, peak / 1024, final / 1024, a[1], a[2] / 1e6, count
        }'
    echo "$build $attack: $line attacker: $(cat "$work/attack.out")" >&2
    grep -h "Cluster:" "$work"/a/Tarnwell-*.log "$work"/b/Tarnwell-*.log 2>/dev/null |
        cut -c1-160 | sort | uniq -c | sort -rn | head -n 6 >&2 || true
    rm -rf "$work"
}

machine_line
echo "Nodes a and b, 40 stations over both and a talker at 10 frames/s, shipped limits;"
echo "${seconds} s a run."
echo
echo "| Build | Attack | Loss | Heard twice | Node b peak RSS | Node b RSS after | /api/status at b | Count at b |"
echo "|---|---|---|---|---|---|---|---|"
for attack in $attacks; do
    run "$before" "$attack"
    run "$after" "$attack"
done
