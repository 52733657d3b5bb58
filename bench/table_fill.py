#!/usr/bin/env python3
"""The table-fill lock-out, and what a flood of new sources writes to the log.

  table_fill.py PORT [--sources N] [--repoll S] [--seconds S] [--flood N]

N sources on addresses of their own in 127.0.0.0/8 (127.1.x.y) poll once, then each again
every S seconds, as a spoofer keeps entries alive that no real gateway answers for (the
sockets never read). 15 s after they are in, as in a table that has stood full for a while, a
real gateway on 127.0.0.1 polls every 5 s for SECONDS; the time from its first poll to the
first answer is noted. Then, with --flood, N polls from new sources
(a new socket each, on 127.2.x.y). Prints one line: linked_after_s=X (-1: never) answers=N
polls=N.
"""
import argparse
import resource
import socket
import time


def poll_packet(callsign):
    return b"YSFP" + callsign.ljust(10).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--sources", type=int, default=2000)
    parser.add_argument("--repoll", type=float, default=50)
    parser.add_argument("--seconds", type=float, default=100)
    parser.add_argument("--flood", type=int, default=0)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.sources + 256), hard))
    reflector = ("127.0.0.1", args.port)

    spoofs = []
    for i in range(args.sources):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((f"127.1.{i // 250}.{i % 250 + 1}", 0))
        spoofs.append(s)
    # The first polls spread over a little under the re-poll period's first 2 s.
    for i, s in enumerate(spoofs):
        s.sendto(poll_packet(f"SP{i:05d}"), reflector)
        if i % 100 == 99:
            time.sleep(0.1)
    next_repoll = [time.time() + args.repoll * (i / args.sources) for i in range(args.sources)]

    def keep_alive(until):
        while time.time() < until:
            now = time.time()
            for i in range(args.sources):
                if now >= next_repoll[i]:
                    spoofs[i].sendto(poll_packet(f"SP{i:05d}"), reflector)
                    next_repoll[i] += args.repoll
            time.sleep(0.05)

    keep_alive(time.time() + 15)
    gateway = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    gateway.bind(("127.0.0.1", 0))
    gateway.settimeout(0.05)
    start = time.time()
    next_poll = start
    linked_after = -1.0
    answers = polls = 0
    while time.time() - start < args.seconds:
        now = time.time()
        for i in range(args.sources):
            if now >= next_repoll[i]:
                spoofs[i].sendto(poll_packet(f"SP{i:05d}"), reflector)
                next_repoll[i] += args.repoll
        if now >= next_poll:
            gateway.sendto(poll_packet("REAL"), reflector)
            polls += 1
            next_poll += 5
        try:
            reply = gateway.recv(200)
            if reply.startswith(b"YSFP") and time.time() - (next_poll - 5) < 0.05:
                answers += 1
                if linked_after < 0:
                    linked_after = time.time() - start
        except socket.timeout:
            pass
    for i in range(args.flood):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((f"127.2.{(i // 250) % 250}.{i % 250 + 1}", 0))
        s.sendto(poll_packet("FLOOD"), reflector)
        s.close()
    print(f"linked_after_s={linked_after:.1f} answers={answers} polls={polls}")


if __name__ == "__main__":
    main()
