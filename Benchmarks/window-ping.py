#!/usr/bin/python3
"""Measures from outside how long a program's main thread leaves its window
unanswered: the window manager's ping (_NET_WM_PING), which a toolkit answers
from the thread that handles the window's events.

    window-ping.py DISPLAY WINDOW SECONDS [--settle S] [--interval I]

Every I seconds (default 0.05) it sends one ping to WINDOW (an X11 window
id, as xdotool prints it) and waits for the answer before sending the next,
for SECONDS in all; a ping still unanswered at the end counts with the time
it has waited so far. It prints one JSON object: the number of pings, the
worst and median answer time in milliseconds, how many took longer than
50 ms, and whether the last one went unanswered; these count only the pings
sent after the first S seconds (default 0), and beside them "settleWorstMs"
is the worst answer time of the pings before (the program's start, say).

It speaks the X11 protocol itself over the display's unix socket (no access
control: the benchmarks' own Xvfb screens take local clients as they are),
so nothing beyond Python's standard library is needed. The answer is sent
to the root window for clients selecting structure events there (or
redirecting its substructure, as a window manager does); this client
selects the former, so no window manager is needed.
"""

import argparse
import json
import select
import socket
import statistics
import struct
import sys
import time

CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY = 0x20000


def padded(data):
    return data + b"\0" * (-len(data) % 4)


class Display:
    def __init__(self, name):
        number = name.split(":", 1)[1].split(".", 1)[0]
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(f"/tmp/.X11-unix/X{number}")
        self.buffer = b""
        self.events = []
        self.socket.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        header = self.read(8)
        extra = self.read(struct.unpack_from("<H", header, 6)[0] * 4)
        if header[0] != 1:
            raise SystemExit(f"the display refused the connection: {extra[:header[1]].decode(errors='replace')}")
        vendor_length, = struct.unpack_from("<H", extra, 16)
        formats = extra[21]
        self.root, = struct.unpack_from("<I", extra, 32 + len(padded(b"\0" * vendor_length)) + 8 * formats)

    def read(self, count):
        while len(self.buffer) < count:
            data = self.socket.recv(65536)
            if not data:
                raise SystemExit("the display closed the connection")
            self.buffer += data
        out, self.buffer = self.buffer[:count], self.buffer[count:]
        return out

    # The next reply, error or event from the server.
    def message(self):
        message = self.read(32)
        if message[0] == 1:
            message += self.read(struct.unpack_from("<I", message, 4)[0] * 4)
        return message

    def intern(self, name):
        data = name.encode()
        self.socket.sendall(struct.pack("<BBHHxx", 16, 0, 2 + len(padded(data)) // 4, len(data)) + padded(data))
        while True:
            message = self.message()
            if message[0] == 0:
                raise SystemExit(f"InternAtom failed: X error {message[1]}")
            if message[0] == 1:
                return struct.unpack_from("<I", message, 8)[0]

    def listen_on_root(self):
        self.socket.sendall(struct.pack("<BxHIII", 2, 4, self.root, 0x800, STRUCTURE_NOTIFY))

    def send_client_message(self, window, kind, data):
        event = struct.pack("<BBHII5I", CLIENT_MESSAGE, 32, 0, window, kind, *data)
        self.socket.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)

    def pending(self, timeout):
        if self.buffer:
            return True
        return bool(select.select([self.socket], [], [], max(0.0, timeout))[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("display")
    parser.add_argument("window")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--settle", type=float, default=0.0)
    parser.add_argument("--interval", type=float, default=0.05)
    arguments = parser.parse_args()
    display = Display(arguments.display)
    window = int(arguments.window, 0)
    seconds, interval = arguments.seconds, arguments.interval
    protocols = display.intern("WM_PROTOCOLS")
    ping = display.intern("_NET_WM_PING")
    display.listen_on_root()

    times = []
    settling = []
    serial = 0
    unanswered = False
    start = time.monotonic()
    end = start + seconds
    while time.monotonic() < end:
        serial += 1
        sent = time.monotonic()
        display.send_client_message(window, protocols, (ping, serial, window, 0, 0))
        answered = False
        while not answered:
            if not display.pending(end - time.monotonic()):
                break
            message = display.message()
            if message[0] == 0:
                raise SystemExit(f"the ping was refused: X error {message[1]} (no such window?)")
            if message[0] & 0x7F != CLIENT_MESSAGE:
                continue
            kind, first, second = struct.unpack_from("<III", message, 8)
            answered = kind == protocols and first == ping and second == serial
        # A ping sent while settling and answered after counts in both: in
        # the measured span with the part of its wait that falls there.
        now, boundary = time.monotonic(), start + arguments.settle
        if sent >= boundary:
            times.append((now - sent) * 1000)
        else:
            settling.append((now - sent) * 1000)
            if now > boundary:
                times.append((now - boundary) * 1000)
        if not answered:
            unanswered = True
            break
        time.sleep(max(0.0, min(interval - (time.monotonic() - sent), end - time.monotonic())))
    print(json.dumps({
        "pings": len(times),
        "worstMs": round(max(times), 2) if times else -1,
        "medianMs": round(statistics.median(times), 2) if times else -1,
        "over50Ms": sum(1 for t in times if t > 50),
        "lastUnanswered": unanswered,
        "settleWorstMs": round(max(settling), 2) if settling else -1,
    }), flush=True)


if __name__ == "__main__":
    main()
