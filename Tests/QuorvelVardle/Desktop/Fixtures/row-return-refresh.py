#!/usr/bin/python3
"""Returns on a row's "Stop…" as refreshes replace the rows, live.

    unshare --net --pid --fork --mount-proc --kill-child \\
        row-return-refresh.py PROGRAM ENGINE_STUB [--returns N] [--keys Return,space]
                              [--loads quiet,busy] [--screen-reader yes|no]

Runs in network, process and mount namespaces of its own, on openbox with
tint2, the container engine being the stand-in engine (ENGINE_STUB) on a
socket of this run with its --ports-turn: each read of the container list
gives the first container's two port bindings in the other order, as an
engine that keeps them unordered does, so that every refresh makes that row
anew, and a container comes at the head of the list or goes, so that the row
moves. The docker command the program runs for a container's stop is, in this
mount namespace only, a stand-in that writes a line for each stop.

The program opens on Containers; the keyboard goes to the list (Shift+Tab
from the tab picker) and on to the first row's "Stop…" (Tab). Then, N times
(default 24) for each key and load: as a refresh reads the containers (the
stand-in engine writes the moment of each read), a wait of 0 to 0.9 s (a
tenth more each time, spread over fewer than ten keys; the refresh landing
within it), the key (through the X
server to the window that has the keyboard; Space held down from then
until 1 s after the read, so that the refresh lands between its press and
release); the confirmation must show
within 5 s and take the keyboard, and Escape must close it with the keyboard
back on the row's "Stop…". With --screen-reader yes (the default) a screen
reader's key listener is on the accessibility bus, so the toolkit's bridge
holds each key back until the listener has seen it, as under a screen
reader. "busy": one busy loop per processor, started and ended here.

Fails unless every key opens the first container's confirmation and nothing
is ever sent, or when the row's "Stop…" (its accessible object, after each
Escape) was never made anew between keys: then the refreshes replaced
nothing under the keys. Says, for each key and load, how many of the keys
opened it and how often the row was made anew.
Exits 77 (skipped) when a tool is missing, unless QV_REQUIRE_LIVE=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
from desktop_run import Busy, DOCKER, end, exit_status, fail, key, need_desktop_tools, READER, read_options, Run, \
    say, skip, wait_for  # noqa: E402
import atspi_tools  # noqa: E402

SESSION = "GNOME"
# The first container of the stand-in engine: the one with ports.
FIRST = "shop-db-1"


def reads(path):
    """The moments the stand-in engine answered a read of the container list."""
    try:
        with open(path) as log:
            return [float(line) for line in log if line.strip()]
    except OSError:
        return []


def on_stop(run, app):
    """Whether the keyboard is on the first row's "Stop…"."""
    return run.wait_focus(app, lambda role, name: role == "push button" and name == "Stop\u2026", seconds=5)


def object_of(focus):
    """The accessible object of a focus (see Run.focus), as the bus names it."""
    node = focus[2] if focus else None
    return getattr(node, "path", None) or repr(node)


def confirmation_of(run, app):
    """The container whose stop the confirmation shown asks about (its
    title, "Stop container NAME?", read through AT-SPI), or None."""
    found = atspi_tools.find_application(run.pyatspi, app.pid)
    for frame in atspi_tools.children(found):
        for node in atspi_tools.descendants(frame):
            try:
                name = node.name or ""
            except Exception:  # gone meanwhile
                continue
            if name.startswith("Stop container ") and name.endswith("?"):
                return name[len("Stop container "):-1]
    return None


def next_read(path, seconds=15):
    """The moment of the next read of the container list, once it came."""
    count = len(reads(path))
    return wait_for(lambda: reads(path)[count] if len(reads(path)) > count else None, seconds, "refresh")


def round_of(run, log, stop_key, count, busy):
    """(keys that opened the first container's confirmation, keys typed,
    times the row's "Stop…" was made anew between keys)."""
    desktop = run.desktop
    app = run.start(SESSION, "--open", "containers")
    opened = 0
    made_anew = 0
    try:
        main = wait_for(desktop.main_window, 60, "main window")
        desktop.give_keyboard(main[0], "main window")
        # The first refresh has listed the containers.
        next_read(log, 30)
        next_read(log)
        key(desktop, "shift+Tab")
        run.wait_focus(app, lambda role, name: role != "page tab", seconds=10)
        key(desktop, "Tab")
        stop = on_stop(run, app)
        if not stop:
            last = run.focus(app)
            raise RuntimeError("the keyboard is not on a row's Stop (on %r)" % (last[:2] if last else None,))
        with Busy(busy):
            for attempt in range(count):
                landed = next_read(log)
                # 0 to 0.9 s, spread over the keys of a short run.
                delay = round(0.9 * (attempt % 10) / max(min(count, 10) - 1, 1), 1)
                time.sleep(max(0.0, landed + delay - time.monotonic()))
                if stop_key == "space":
                    # Held across the refresh: down as it lands, up once the
                    # rows are made anew.
                    desktop.run("xdotool", "keydown", "space")
                    time.sleep(max(0.0, landed + 1.0 - time.monotonic()))
                    desktop.run("xdotool", "keyup", "space")
                else:
                    key(desktop, stop_key)
                sheet = wait_for(desktop.sheets, 5)
                if not sheet:
                    say("  %s %d, %.1f s after a read: no confirmation" % (stop_key, attempt + 1, delay))
                    continue
                container = wait_for(lambda: confirmation_of(run, app), 5)
                if container != FIRST:
                    fail("%s %d (%.1f s after a read): the confirmation of %s" % (
                        stop_key, attempt + 1, delay, container or "no container"))
                else:
                    opened += 1
                desktop.give_keyboard(sheet[0][0], "confirmation")
                key(desktop, "Escape")
                wait_for(lambda: not desktop.sheets(), 5, "confirmation closed by Escape")
                before, stop = stop, on_stop(run, app)
                if not stop:
                    # Counted, and Tab takes the keyboard from the list to
                    # the row's buttons again for the next key.
                    last = run.focus(app)
                    fail("%s %d: after Escape the keyboard is not on a row's Stop (on %r)" % (
                        stop_key, attempt + 1, last[:2] if last else None))
                    key(desktop, "Tab")
                    stop = on_stop(run, app)
                    if not stop:
                        raise RuntimeError("Tab does not take the keyboard to a row's Stop")
                    continue
                made_anew += object_of(stop) != object_of(before)
        return opened, count, made_anew
    finally:
        end(app)


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 2 or arguments[0].startswith("-"):
        print(__doc__)
        return 2
    program = os.path.abspath(arguments.pop(0))
    stub = os.path.abspath(arguments.pop(0))
    options = {"--returns": "24", "--keys": "Return,space", "--loads": "quiet,busy", "--screen-reader": "yes"}
    if not read_options(arguments, options):
        print(__doc__)
        return 2
    need_desktop_tools()
    if not (os.path.exists(DOCKER) and os.getpid() == 1):
        skip("it needs %s and a process namespace of its own" % DOCKER)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-row-return-")
    log = os.path.join(root, "reads.log")
    run = None
    try:
        run = Run(program, stub, root, listener=False, accessible=True,
                  engine_options=("--ports-turn", "--reads", log))
        if options["--screen-reader"] == "yes":
            reader = run.desktop.start(["/usr/bin/python3", "-c", READER], stdout=subprocess.PIPE)
            if reader.stdout.readline().strip() != b"listening":
                raise RuntimeError("no screen reader's key listener")
        for stop_key in options["--keys"].split(","):
            for load in options["--loads"].split(","):
                opened, count, made_anew = round_of(run, log, stop_key, int(options["--returns"]), load == "busy")
                say("%s, %s: %d of %d opened the row's confirmation; its Stop made anew %d times" % (
                    stop_key, load, opened, count, made_anew))
                if made_anew == 0:
                    fail("%s, %s: the refreshes never made the row anew" % (stop_key, load))
                if opened != count:
                    fail("%s, %s: %d of %d keys on the row's Stop opened nothing" % (
                        stop_key, load, count - opened, count))
        if run.sent():
            fail("%d stops sent" % len(run.sent()))
    except RuntimeError as error:
        fail(str(error))
    finally:
        if run:
            run.close()
        shutil.rmtree(root, ignore_errors=True)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
