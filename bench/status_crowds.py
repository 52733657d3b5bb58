#!/usr/bin/env python3
"""Three crowds that try to starve the status server, and 50 real viewers beside each.

  status_crowds.py CROWD PORT SECONDS

Crowds:
  drip     2 100 connections, 7 from each of 300 addresses (127.1.0.1 ...), each sending one
           byte of a request head every 2 s; one that is closed comes straight back.
  streams  1 000 event streams from one address (127.0.0.2) that read what they get; one that
           is refused tries again each second.
  proxy    2 100 unfinished heads from the trusted proxy's address (127.0.0.5), dripping as
           the first crowd does.
  none     no crowd.

After 3 s of the crowd, 50 viewers from 50 addresses of their own (127.0.3.1 ...) each load
the page, the document and an event stream (up to its snapshot), all at once; meanwhile a probe
asks for /api/status from 127.0.0.1 every 100 ms until the time is up. Prints one line:
crowd_closed=N (how often the server closed or refused one of the crowd's connections, which
then came back) viewers_served=N of 50, and the probe's
answered=N failed=N p50_ms p99_ms max_ms (a failure is no answer within 2 s).
"""
import resource
import select
import sys
import threading
import time

from status_attacks import connect, probe_times

HEAD = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4000


class Crowd:
    """Connections that each come back as soon as they are closed, for as long as it runs."""

    def __init__(self, port, sources, opening, drip):
        self.port = port
        self.sources = sources
        self.opening = opening
        self.drip = drip
        self.held = {}
        self.stop = threading.Event()
        self.closed_by_server = 0

    def open(self, index):
        try:
            connection = connect(self.port, self.sources[index], timeout=0.5)
            connection.setblocking(False)
            if self.opening:
                connection.send(self.opening)
            self.held[index] = [connection, 0]
        except OSError:
            self.held.pop(index, None)

    def run(self, seconds):
        end = time.time() + seconds
        for index in range(len(self.sources)):
            if self.stop.is_set() or time.time() > end:
                break
            self.open(index)
        next_drip = time.time() + 2
        while not self.stop.is_set() and time.time() < end:
            poller = select.poll()
            by_descriptor = {}
            for index, (connection, _) in self.held.items():
                poller.register(connection, select.POLLIN | select.POLLHUP | select.POLLERR)
                by_descriptor[connection.fileno()] = index
            for descriptor, _ in poller.poll(200):
                index = by_descriptor[descriptor]
                connection = self.held[index][0]
                try:
                    data = connection.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data or data.startswith(b"HTTP/1.1 503"):
                    self.closed_by_server += 1
                    connection.close()
                    self.open(index)
            missing = [i for i in range(len(self.sources)) if i not in self.held]
            for index in missing[:100]:
                self.open(index)
            if self.drip and time.time() >= next_drip:
                next_drip += 2
                for index, entry in list(self.held.items()):
                    connection, sent = entry
                    try:
                        connection.send(HEAD[sent % len(HEAD):sent % len(HEAD) + 1])
                        entry[1] = sent + 1
                    except OSError:
                        self.closed_by_server += 1
                        connection.close()
                        self.open(index)
        for connection, _ in self.held.values():
            connection.close()


def crowd_of(kind, port):
    if kind == "drip":
        sources = [f"127.1.{a // 250}.{a % 250 + 1}" for a in range(300) for _ in range(7)]
        return Crowd(port, sources, b"", drip=True)
    if kind == "streams":
        opening = b"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        return Crowd(port, ["127.0.0.2"] * 1000, opening, drip=False)
    if kind == "proxy":
        return Crowd(port, ["127.0.0.5"] * 2100, b"", drip=True)
    return None


def request(port, source, path, until):
    connection = connect(port, source)
    connection.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    text = b""
    deadline = time.time() + 5
    while until not in text and time.time() < deadline:
        chunk = connection.recv(65536)
        if not chunk:
            break
        text += chunk
    return connection, text.startswith(b"HTTP/1.1 200") and until in text


def viewer(port, number, served, streams):
    source = f"127.0.3.{number + 1}"
    try:
        page, page_ok = request(port, source, b"/", b"</html>")
        page.close()
        document, document_ok = request(port, source, b"/api/status", b"}")
        document.close()
        stream, stream_ok = request(port, source, b"/api/events", b"event: snapshot")
        streams.append(stream)
        if page_ok and document_ok and stream_ok:
            served.append(number)
    except OSError:
        pass


def main():
    kind, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    crowd = crowd_of(kind, port)
    crowd_thread = None
    if crowd:
        crowd_thread = threading.Thread(target=crowd.run, args=(seconds,))
        crowd_thread.start()
    time.sleep(3)
    served, streams = [], []
    viewers = [threading.Thread(target=viewer, args=(port, n, served, streams)) for n in range(50)]
    for thread in viewers:
        thread.start()
    times, failed = probe_times(port, seconds - 3, 0.1)
    for thread in viewers:
        thread.join()
    if crowd:
        crowd.stop.set()
        crowd_thread.join()
    for stream in streams:
        stream.close()
    times.sort()
    pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else -1
    closed = crowd.closed_by_server if crowd else 0
    print(f"crowd_closed={closed} viewers_served={len(served)} answered={len(times)} "
          f"failed={failed} p50_ms={pick(0.5):.2f} p99_ms={pick(0.99):.2f} max_ms={pick(1.0):.2f}")


if __name__ == "__main__":
    main()
