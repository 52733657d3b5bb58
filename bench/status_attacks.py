#!/usr/bin/env python3
"""Attacks on the status server, and a probe of how it answers meanwhile.

  status_attacks.py attack KIND PORT SECONDS   runs one attack for SECONDS, from 127.0.0.2
  status_attacks.py probe PORT SECONDS         GET /api/status from 127.0.0.1 every 200 ms

Kinds: headers (one request of 763 406 header lines, about 93 MB, then the connection held),
idle (64 connections that send nothing, and 4 event streams that read nothing), streams (16
event streams, as many as MaxEventClients allows by default: 15 that read everything and one
that reads nothing, from four addresses), none.
The probe prints one line: answered=N failed=N p50_ms=X max_ms=X (a failure is no answer
within 2 s).
"""
import socket
import sys
import time

ATTACKER = "127.0.0.2"
PROBER = "127.0.0.1"


def connect(port, source, timeout=2.0):
    connection = socket.socket()
    connection.settimeout(timeout)
    connection.bind((source, 0))
    connection.connect(("127.0.0.1", port))
    return connection


def attack_headers(port, seconds):
    end = time.time() + seconds
    connection = connect(port, ATTACKER, timeout=1.0)
    connection.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    block = b"".join(b"X-Filler-%06d: %s\r\n" % (i, b"a" * 100) for i in range(1000))
    sent_lines = 0
    try:
        while sent_lines < 763_406 and time.time() < end:
            connection.sendall(block)
            sent_lines += 1000
    except OSError:
        pass
    print(f"header_lines_sent={sent_lines}", file=sys.stderr)
    time.sleep(max(0.0, end - time.time()))
    connection.close()


def attack_idle(port, seconds):
    held = []
    for _ in range(64):
        try:
            held.append(connect(port, ATTACKER))
        except OSError:
            pass
    for _ in range(4):
        try:
            stream = connect(port, ATTACKER)
            stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stream.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            held.append(stream)
        except OSError:
            pass
    time.sleep(seconds)
    for connection in held:
        connection.close()


def attack_streams(port, seconds):
    end = time.time() + seconds
    streams = []
    for i in range(16):
        try:
            stream = connect(port, f"127.0.0.{2 + i % 4}")
            if i == 0:
                stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stream.sendall(b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            stream.setblocking(False)
            streams.append(stream)
        except OSError:
            pass
    read = 0
    while time.time() < end:
        for stream in streams[1:]:
            try:
                read += len(stream.recv(65536))
            except (BlockingIOError, OSError):
                pass
        time.sleep(0.01)
    print(f"streams={len(streams)} stream_bytes_read={read}", file=sys.stderr)
    for stream in streams:
        stream.close()


def probe_times(port, seconds, period):
    """GET /api/status from PROBER every PERIOD seconds: the answers' times in ms, sorted, and
    how many got no answer within 2 s."""
    end = time.time() + seconds
    times = []
    failed = 0
    while time.time() < end:
        start = time.time()
        try:
            connection = connect(port, PROBER)
            connection.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = connection.recv(64)
            connection.close()
            if reply.startswith(b"HTTP/1.1 200"):
                times.append((time.time() - start) * 1000)
            else:
                failed += 1
        except OSError:
            failed += 1
        time.sleep(max(0.0, period - (time.time() - start)))
    times.sort()
    return times, failed


def probe(port, seconds):
    times, failed = probe_times(port, seconds, 0.2)
    p50 = times[len(times) // 2] if times else -1
    top = times[-1] if times else -1
    print(f"answered={len(times)} failed={failed} p50_ms={p50:.2f} max_ms={top:.2f}")


def main():
    if sys.argv[1] == "attack":
        kind, port, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
        {"headers": attack_headers, "idle": attack_idle, "streams": attack_streams,
         "none": lambda p, s: time.sleep(s)}[kind](port, seconds)
    else:
        probe(int(sys.argv[2]), float(sys.argv[3]))


if __name__ == "__main__":
    main()
