#!/usr/bin/env bash
# The cluster benchmark: one room of STATIONS stations, in the same run once on one node and
# once on three nodes joined through a real nats-server on loopback (a third of the stations
# on each, the first talker on node a), with one and with two talkers. Every row shows the
# loss, the p99 latency at the stations of each node (the remote nodes' against the local
# one's), that the timers ran (periodic polls per station and minute, the watchdog and, in the
# runs with the first number of talkers, the tenth of stations that fell silent dropped 60 s
# after their last poll, on whichever node), and the CPU of each node's main loop and of its
# bus threads (the cluster thread and the NATS client's, all named tarnwell-bus) in the whole
# run. The bus threads' CPU per frame is then measured on its own, where frames outweigh
# everything else the bus carries: BUS_STATIONS stations of which BUS_TALKERS talk at once,
# against a run of the same length with nobody talking (polls, presence, the client's pings).
# Writes Markdown on standard output and every run's raw line on standard error.
#
#   bench/cluster_benchmark.sh [BUILD_DIR]
#   STATIONS=9000 TALKERS="1 2" RUNS=1 SECONDS_PER_RUN=20 bench/cluster_benchmark.sh
#   BUS_STATIONS=300 BUS_TALKERS=30 for the bus's cost per frame; TALKERS="" for that alone.
set -euo pipefail

build=${1:-build}
stations=${STATIONS:-9000}
talkers_list=${TALKERS-"1 2"}
runs=${RUNS:-1}
seconds=${SECONDS_PER_RUN:-20}
bus_stations=${BUS_STATIONS:-300}
bus_talkers=${BUS_TALKERS:-30}

source "$(dirname "$0")/common.sh"
require_programs "$build" tarnwell tarnwell-station
find_nats_server

work=$(mktemp -d)
pids=()
trap 'stop_all; rm -rf "$work"' EXIT

# cpu_of PID: "LOOP BUS", the CPU seconds of the main thread and of the tarnwell-bus threads.
cpu_of() {
    python3 - "$1" <<'EOF'
import os, sys
pid = sys.argv[1]
loop = bus = 0.0
for task in os.listdir(f"/proc/{pid}/task"):
    try:
        name = open(f"/proc/{pid}/task/{task}/comm").read().strip()
        seconds = int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0]) / 1e9
    except OSError:
        continue
    if task == pid:
        loop = seconds
    elif name == "tarnwell-bus":
        bus += seconds
print(f"{loop:.3f} {bus:.3f}")
EOF
}

# bus_frames STATUS_PORT: the frames that crossed the bus at a node, out and in.
bus_frames() {
    curl -s "http://127.0.0.1:$1/api/status" |
        python3 -c 'import json,sys; f=json.load(sys.stdin)["cluster"]["frames"]; print(f["out"] + f["in"])'
}

# start_node NAME CLUSTER_LINES: starts a node; sets node_port, node_status, node_pid, node_log.
start_node() {
    local dir="$work/$1"
    mkdir -p "$dir"
    rm -f "$dir"/Tarnwell-*.log
    node_port=$(free_port)
    node_status=$(free_port)
    bench_ini "$dir" "$node_port" "Node $1" $'SendThreads=0\n' >"$dir/bench.ini"
    printf '[Status]\nPort=%s\n%s' "$node_status" "$2" >>"$dir/bench.ini"
    "$build/tarnwell" "$dir/bench.ini" >"$dir/stdout" 2>&1 &
    node_pid=$!
    pids+=("$node_pid")
    wait_for_reflector "$build" "$node_port"
    node_log=$(ls "$dir"/Tarnwell-*.log | head -n 1)
}

# run_single TALKERS EXPIRY: the whole room on one node.
run_single() {
    start_node single ""
    local before after line
    before=$(cpu_of "$node_pid")
    line=$("$build/tarnwell-station" load "127.0.0.1:$node_port" --stations "$stations" \
        --talkers "$1" --seconds "$seconds" --pid "$node_pid" --log "$node_log" --expiry "$2")
    after=$(cpu_of "$node_pid")
    echo "$line loop_cpu=$(echo "$before $after" | awk '{print $3 - $1}')"
    stop_all
}

# run_cluster TALKERS EXPIRY [STATIONS]: the room on nodes a, b and c, a third of the stations on
# each.
run_cluster() {
    local nats_port ports=() statuses=() node_pids=() logs=() cpu_before=() name line
    nats_port=$(free_port)
    "$nats_server" -a 127.0.0.1 -p "$nats_port" >"$work/nats.log" 2>&1 &
    pids+=($!)
    sleep 0.5
    for name in a b c; do
        start_node "$name" "$(printf '[Cluster]\nServers=nats://127.0.0.1:%s\nRoom=bench\nNode=%s\n' "$nats_port" "$name")"
        ports+=("$node_port")
        statuses+=("$node_status")
        node_pids+=("$node_pid")
        logs+=("$node_log")
    done
    for i in 0 1 2; do
        cpu_before+=("$(cpu_of "${node_pids[$i]}")")
    done
    line=$("$build/tarnwell-station" load "127.0.0.1:${ports[0]}" \
        --nodes "127.0.0.1:${ports[1]},127.0.0.1:${ports[2]}" --node-logs "${logs[1]},${logs[2]}" \
        --stations "${3:-$stations}" --talkers "$1" --seconds "$seconds" --pid "${node_pids[0]}" \
        --log "${logs[0]}" --expiry "$2")
    for i in 0 1 2; do
        local after frames
        after=$(cpu_of "${node_pids[$i]}")
        frames=$(bus_frames "${statuses[$i]}")
        line+=" node$i=$(echo "${cpu_before[$i]} $after $frames" |
            awk '{printf "%.3f/%.3f/%d", $3 - $1, $4 - $2, $5}')"
    done
    echo "$line"
    stop_all
}

raw=$work/raw
: >"$raw"
first_talkers=${talkers_list%% *}
for k in $talkers_list; do
    expiry=0
    [ "$k" = "$first_talkers" ] && expiry=1
    for r in $(seq "$runs"); do
        echo "kind=single talkers=$k run=$r $(run_single "$k" "$expiry")" | tee -a "$raw" >&2
        echo "kind=cluster talkers=$k run=$r $(run_cluster "$k" "$expiry")" | tee -a "$raw" >&2
    done
done
bus_raw=$work/bus_raw
for r in $(seq "$runs"); do
    echo "kind=bus_idle run=$r $(run_cluster 0 0 "$bus_stations")" | tee -a "$bus_raw" >&2
    echo "kind=bus run=$r $(run_cluster "$bus_talkers" 0 "$bus_stations")" | tee -a "$bus_raw" >&2
done

machine_line
echo "$stations stations, every limit off, SendThreads=0; talkers at 10 frames/s for $seconds s after 5.5 s of linking."
echo "Cluster: nodes a, b and c and nats-server on this one machine, stations dealt out in turn, the first talker on a."
echo
echo "| Room | Talkers | Lost | p99 at a | p99 at b | p99 at c | Polls/min | Watchdog | Silent dropped on time | Loop CPU a / b / c | Bus threads' CPU a / b / c |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
while read -r line; do
    kind=$(field kind "$line")
    talkers=$(field talkers "$line")
    loss=$(field loss "$line")
    polls=$(field periodic_polls_per_station_minute "$line")
    watchdog=$(field watchdog_after_ms "$line")
    silent="–"
    [ -n "$(field silent "$line")" ] && silent="$(field silent_dropped_on_time "$line")/$(field silent "$line")"
    if [ "$kind" = single ]; then
        echo "| 1 node × $stations | $talkers | $loss % | $(field latency_p99_ms "$line") ms | – | – | $polls | $watchdog ms | $silent | $(field loop_cpu "$line") s | – |"
    else
        IFS=, read -r pa pb pc <<<"$(field latency_p99_ms_by_node "$line")"
        loops=() buses=()
        for i in 0 1 2; do
            IFS=/ read -r loop bus frames <<<"$(field "node$i" "$line")"
            loops+=("$loop")
            buses+=("$bus")
        done
        echo "| 3 nodes × $((stations / 3)) | $talkers | $loss % | $pa ms | $pb ms | $pc ms | $polls | $watchdog ms | $silent | ${loops[0]} / ${loops[1]} / ${loops[2]} s | ${buses[0]} / ${buses[1]} / ${buses[2]} s |"
    fi
done <"$raw"

echo
echo "The bus threads' CPU per frame through the bus (published or delivered), beyond a run of the same length with nobody talking: $bus_stations stations on three nodes, $bus_talkers talking at once."
echo
echo "| Run | Lost | Frames through the bus a / b / c | Bus CPU with talkers a / b / c | Idle | Per frame a / b / c |"
echo "|---|---|---|---|---|---|"
idle=()
while read -r line; do
    kind=$(field kind "$line")
    cells=() frames_list=() idle_now=() per=()
    for i in 0 1 2; do
        IFS=/ read -r loop bus frames <<<"$(field "node$i" "$line")"
        cells+=("$bus")
        frames_list+=("$frames")
        if [ "$kind" = bus_idle ]; then
            idle_now+=("$bus")
        else
            per+=("$(awk -v b="$bus" -v i="${idle[$i]}" -v f="$frames" 'BEGIN { printf "%.1f µs", f ? (b - i) * 1e6 / f : 0 }')")
        fi
    done
    if [ "$kind" = bus_idle ]; then
        idle=("${idle_now[@]}")
    else
        echo "| $(field run "$line") | $(field loss "$line") % | ${frames_list[0]} / ${frames_list[1]} / ${frames_list[2]} | ${cells[0]} / ${cells[1]} / ${cells[2]} s | ${idle[0]} / ${idle[1]} / ${idle[2]} s | ${per[0]} / ${per[1]} / ${per[2]} |"
    fi
done <"$bus_raw"
