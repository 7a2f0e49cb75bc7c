#!/usr/bin/python3
# The first process of a private process namespace (started through
# `unshare --pid --fork --mount-proc`): the program under test sees only the
# processes in here, so whatever it is asked to stop can only be one of them.
#
#   sandbox.py PROGRAM [ARGUMENTS...]
#
# Starts a TCP listener on 127.0.0.1 (prints "port N"), then the program
# (prints "app started"). Prints "listener exited S" and "app exited S" when
# they end (S is the exit status, or minus the signal's number). Reads
# commands on its standard input: "term-app" sends the program one SIGTERM;
# "listen-all" opens a listener of its own on all networks (0.0.0.0, an
# ephemeral port; prints "listening-all N"), "close-all" closes it (prints
# "closed-all"). Started in a network namespace of its own as well, that
# listener is seen by nobody outside it.
# When its standard input ends it ends both; leaving, it takes the whole
# namespace with it.
import os
import signal
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import listener_stand_in  # noqa: E402


def main():
    listener, port = listener_stand_in.start()
    print("port", port, flush=True)
    app = subprocess.Popen(sys.argv[1:])
    print("app started", flush=True)

    def report(name, process):
        print(name, "exited", process.wait(), flush=True)

    reporters = [threading.Thread(target=report, args=(name, process), daemon=True)
                 for name, process in (("listener", listener), ("app", app))]
    for reporter in reporters:
        reporter.start()

    everywhere = None
    for line in sys.stdin:
        command = line.strip()
        if command == "term-app" and app.poll() is None:
            app.send_signal(signal.SIGTERM)
        elif command == "listen-all" and everywhere is None:
            everywhere = socket.socket()
            everywhere.bind(("0.0.0.0", 0))
            everywhere.listen()
            print("listening-all", everywhere.getsockname()[1], flush=True)
        elif command == "close-all" and everywhere is not None:
            everywhere.close()
            everywhere = None
            print("closed-all", flush=True)

    for process in (app, listener):
        if process.poll() is None:
            process.terminate()
    for reporter in reporters:
        reporter.join(timeout=15)
    os._exit(0)


if __name__ == "__main__":
    main()
