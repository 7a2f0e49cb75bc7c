#!/usr/bin/python3
"""A listener the live checks start and stop: a process of their own holding
one TCP listener on 127.0.0.1.

    listener_stand_in.py [--log FILE] [--ends] [--port N]

Listens on port N (an ephemeral one when not told) and prints "port N" once
it listens. Without --log a SIGTERM ends it (the signal's default action);
with --log each SIGTERM adds a line "TERM <monotonic seconds>" to FILE and it
keeps running, unless --ends makes it leave (status 0) after the line.

Imported, `start` runs it as a child of the caller and waits for its port.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

PYTHON = "/usr/bin/python3"


def start(log=None, ends=False, port=0, python=PYTHON):
    """The stand-in started (python: the interpreter, or a copy of it under
    another name); its process and port, once it listens."""
    argv = [python, os.path.abspath(__file__)]
    if log:
        argv += ["--log", log]
    if ends:
        argv.append("--ends")
    if port:
        argv += ["--port", str(port)]
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
    words = process.stdout.readline().split()
    if words[:1] != ["port"]:
        process.kill()
        process.wait()
        raise RuntimeError("the listener stand-in did not start")
    return process, int(words[1])


def sent(log):
    """The moments the stand-in logged a SIGTERM in log, and the container
    stops a stand-in docker command logged there ("STOP" lines)."""
    try:
        with open(log) as lines:
            return [float(line.split()[1]) for line in lines if line.startswith(("TERM ", "STOP "))]
    except FileNotFoundError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log")
    parser.add_argument("--ends", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    if options.log:
        log = open(options.log, "a", buffering=1)

        def terminated(number, frame):
            log.write("TERM %.3f\n" % time.monotonic())
            if options.ends:
                os._exit(0)

        signal.signal(signal.SIGTERM, terminated)
    listener = socket.socket()
    if options.port:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(4)
    print("port", listener.getsockname()[1], flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    main()
