# Pieces the benchmark scripts share; sourced, not run.

# require_programs BUILD_DIR PROGRAM...: stops unless each program is built there.
require_programs() {
    local build=$1
    shift
    for program in "$@"; do
        [ -x "$build/$program" ] || { echo "missing $build/$program: build the project first" >&2; exit 2; }
    done
}

# find_nats_server: sets nats_server to Debian's nats-server, or stops when it is not installed.
find_nats_server() {
    nats_server=$(command -v nats-server || echo /usr/sbin/nats-server)
    [ -x "$nats_server" ] || { echo "nats-server is not installed (Debian package nats-server)" >&2; exit 2; }
}

# find_chromium: sets chromium to Debian's Chromium, or stops when it is not installed.
find_chromium() {
    chromium=$(command -v chromium || echo /usr/bin/chromium)
    [ -x "$chromium" ] || { echo "chromium is not installed (Debian package chromium)" >&2; exit 2; }
}

# free_port: a port on 127.0.0.1 that was free a moment ago.
free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# field NAME LINE: the value of NAME=VALUE in LINE.
field() {
    sed -n "s/.*\\b$1=\\([^ %]*\\).*/\\1/p" <<<"$2"
}

# log_ini DIRECTORY: the .ini lines of a reflector that logs Message lines and up to a daily
# file in DIRECTORY and nothing to standard output.
log_ini() {
    printf '[Log]\nDisplayLevel=0\nFileLevel=2\nFilePath=%s\nFileRoot=Tarnwell\n' "$1"
}

# limits_off_ini: the [Network] lines that turn every abuse limit off and relay from the first
# poll, for loads whose thousands of stations share one address and link at once.
limits_off_ini() {
    printf 'TalkTimeout=0\nMaxPacketRate=0\nMaxStatusRate=0\nMaxStatusTotal=0\nMaxStations=0\nMaxStationsPerAddress=0\nRelayAfterPolls=1\n'
}

# shipped_limits_ini DIRECTORY PORT DESCRIPTION [NETWORK_LINES]: the .ini of a benchmark's
# reflector on PORT with the shipped limits (the defaults), logging to DIRECTORY.
shipped_limits_ini() {
    printf '[Info]\nName=Benchmark\nDescription=%s\n' "$3"
    log_ini "$1"
    printf '[Network]\nPort=%s\n%s' "$2" "${4:-}"
}

# bench_ini DIRECTORY PORT DESCRIPTION [NETWORK_LINES]: the .ini of a benchmark's reflector on
# PORT with every limit off, logging to DIRECTORY.
bench_ini() {
    shipped_limits_ini "$@"
    limits_off_ini
}

# wait_for_reflector BUILD_DIR PORT: waits until the reflector on PORT answers a status request.
wait_for_reflector() {
    for _ in $(seq 50); do
        "$1/tarnwell-station" status "127.0.0.1:$2" --timeout 1 >/dev/null 2>&1 && return 0
    done
    echo "the reflector on port $2 did not answer" >&2
    return 1
}

# rss_kib PID: the resident memory of process PID now, in KiB.
rss_kib() {
    awk '/^VmRSS/ {print $2}' "/proc/$1/status"
}

# machine_line: what the figures were taken on.
machine_line() {
    echo "Machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), kernel $(uname -r)."
}

# stop_all: ends every process whose pid the script added to its array `pids`, by pid.
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}
