"""Opens a page in headless Chromium and runs a plan of steps on it through the DevTools
protocol, printing one JSON line per step that returns something.

Usage: browser_probe.py CHROMIUM PROFILE_DIR URL WIDTH HEIGHT PLAN_JSON

PLAN_JSON is a list of steps:
  {"wait": "JS expression", "timeout_ms": 5000}  until the expression is true; prints it
  {"eval": "JS expression", "timeout_ms": 40000} prints {"value": ...}; the promise it
                                                 returns is awaited (for up to 10 s unless told)
  {"sleep_ms": 500}
  {"screenshot": "PATH"}                         the whole page as PNG
Every wait and the whole run are bounded; the browser is ended by its pid.
"""

import base64
import json
import os
import socket
import subprocess
import sys
import time


class DevTools:
    """A minimal WebSocket client: text frames to and from one DevTools endpoint."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no websocket: " + head.decode(errors="replace"))
        self.next_id = 0
        self.buffer = b""

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("devtools closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _frame(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self._read(2), "big")
            elif length == 127:
                length = int.from_bytes(self._read(8), "big")
            message += self._read(length)
            if first & 0x80:
                return message

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
        else:
            header += bytes([0x80 | 127]) + len(payload).to_bytes(8, "big")
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)
        while True:
            reply = json.loads(self._frame())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})


def devtools_port(profile, deadline):
    path = os.path.join(profile, "DevToolsActivePort")
    while time.time() < deadline:
        if os.path.exists(path):
            lines = open(path).read().split()
            if len(lines) >= 2:
                return int(lines[0]), lines[1]
        time.sleep(0.05)
    raise RuntimeError("chromium did not open its DevTools port")


def main():
    chromium, profile, url, width, height, plan = sys.argv[1:7]
    command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-quic",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--remote-debugging-port=0", f"--user-data-dir={profile}", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    browser = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port, path = devtools_port(profile, time.time() + 30)
        tools = DevTools(port, path)
        target = tools.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = tools.send("Target.attachToTarget",
                             {"targetId": target, "flatten": True})["sessionId"]
        tools.send("Emulation.setDeviceMetricsOverride",
                   {"width": int(width), "height": int(height), "deviceScaleFactor": 1,
                    "mobile": int(width) < 600}, session)
        tools.send("Page.navigate", {"url": url}, session)

        def evaluate(expression, timeout_s=10):
            tools.sock.settimeout(timeout_s)
            result = tools.send("Runtime.evaluate",
                                {"expression": expression, "returnByValue": True,
                                 "awaitPromise": True}, session)
            return result.get("result", {}).get("value")

        for step in json.loads(plan):
            if "wait" in step:
                deadline = time.time() + step.get("timeout_ms", 5000) / 1000
                value = None
                while time.time() < deadline:
                    try:
                        value = evaluate(step["wait"])
                    except RuntimeError:
                        value = None
                    if value:
                        break
                    time.sleep(0.05)
                print(json.dumps({"wait": step["wait"], "value": value}), flush=True)
            elif "eval" in step:
                value = evaluate(step["eval"], step.get("timeout_ms", 10000) / 1000)
                print(json.dumps({"value": value}), flush=True)
            elif "sleep_ms" in step:
                time.sleep(step["sleep_ms"] / 1000)
            elif "screenshot" in step:
                shot = tools.send("Page.captureScreenshot",
                                  {"format": "png", "captureBeyondViewport": True}, session)
                with open(step["screenshot"], "wb") as file:
                    file.write(base64.b64decode(shot["data"]))
    finally:
        browser.kill()
        browser.wait(timeout=10)


if __name__ == "__main__":
    main()
