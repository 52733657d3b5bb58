#!/usr/bin/env bash
# Runs the README's two commands on a fresh machine of the kind the project builds on: a clean
# Debian 12 root made with mmdebstrap from this machine's package sources, holding nothing but
# a clean clone of this repository's HEAD. The run command goes until the reflector answers a
# status request on the shipped port, then gets SIGTERM; the test command runs to its end.
# Prints each command's time and result; exits 0 only when both passed. Needs root (for the
# chroot and its mounts) and the network to the package sources; takes several minutes.
#
#   tools/fresh-machine-check.sh [WORK_DIR]     (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
repository=$PWD
[ "$(id -u)" -eq 0 ] || { echo "fresh-machine-check: run it as root" >&2; exit 1; }
command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q mmdebstrap >/dev/null

work=${1:-$(mktemp -d /tmp/tarnwell-fresh.XXXXXX)}
mkdir -p "$work"
root=$work/root
reflector_pid=
cleanup() {
    if [ -n "$reflector_pid" ]; then
        for pid in $(pgrep -x tarnwell); do
            [ "$(readlink "/proc/$pid/root")" = "$root" ] && kill -KILL "$pid"
        done
    fi
    for mount in dev/shm dev/pts dev sys proc; do
        mountpoint -q "$root/$mount" 2>/dev/null && umount -l "$root/$mount"
    done
    return 0
}
trap cleanup EXIT

# The README's commands, read from it, so that what is checked is what it says.
run_command=$(grep -m1 '^    tools/install-dependencies.sh && ' README.md | sed 's/^    //')
test_command=$(grep -m1 '^    tools/install-dependencies.sh --tests && ' README.md | sed 's/^    //')
[ -n "$run_command" ] && [ -n "$test_command" ] || {
    echo "fresh-machine-check: the README's two commands were not found" >&2
    exit 1
}

started=$(date +%s)
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$file" ] && sources+=("$file")
done
mmdebstrap --variant=apt --quiet bookworm "$root" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1
echo "clean Debian 12 root: $(($(date +%s) - started)) s ($root)"

git clone --quiet --no-local "$repository" "$root/tarnwell"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/dev" "$root/proc" "$root/sys"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 bash -c "cd /tarnwell && $1"
}

# A status request to the shipped port, answered with the 42-byte reply.
status_answered() {
    python3 - <<'EOF'
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
s.sendto(b"YSFS", ("127.0.0.1", 42000))
try:
    reply, _ = s.recvfrom(100)
except OSError:
    sys.exit(1)
sys.exit(0 if len(reply) == 42 and reply.startswith(b"YSFS") else 1)
EOF
}

result=0
started=$(date +%s)
in_root "$run_command" >"$work/run.log" 2>&1 &
reflector_pid=$!
answered=no
# Bounded: an hour at most for the packages and the build, then the reflector's answer.
for _ in $(seq 1 3600); do
    if ! kill -0 "$reflector_pid" 2>/dev/null; then
        break
    fi
    if status_answered; then
        answered=yes
        break
    fi
    sleep 1
done
run_seconds=$(($(date +%s) - started))
if [ "$answered" = yes ]; then
    # The reflector is the process named tarnwell whose root is the fresh one.
    for pid in $(pgrep -x tarnwell); do
        [ "$(readlink "/proc/$pid/root")" = "$root" ] && kill -TERM "$pid"
    done
    wait "$reflector_pid" && stopped=0 || stopped=$?
    reflector_pid=
    echo "run command: passed in $run_seconds s (answered a status request on port 42000; exit status $stopped after SIGTERM)"
else
    echo "run command: FAILED after $run_seconds s (no status reply; the end of $work/run.log follows)"
    tail -20 "$work/run.log"
    result=1
fi

started=$(date +%s)
if in_root "$test_command" >"$work/test.log" 2>&1; then
    echo "test command: passed in $(($(date +%s) - started)) s ($(grep -E 'tests passed' "$work/test.log"))"
else
    echo "test command: FAILED after $(($(date +%s) - started)) s (the end of $work/test.log follows)"
    tail -30 "$work/test.log"
    result=1
fi
exit $result
