#!/usr/bin/python3
"""The Ports list for a keyboard and a screen reader, live.

    unshare --net --pid --fork --mount-proc --kill-child \
        ports-list-keyboard.py PROGRAM

Runs in a network and process namespace of its own (so the program sees
only the listeners opened here, and no process but those started here): opens
300 listeners on 127.0.0.1, then, on the test run's bare screen (no tray, so
the main window opens on Ports) and a private session bus with its own
accessibility bus, starts the program with assistive technology on. Tab moves
the keyboard into the list, 40 presses of Down (xdotool) walk it; read through
AT-SPI, the focused row must be the 41st item of the list, on screen, and the
tab still Ports; the list's items are the rows, named by their texts.

Exits 0 when all holds, 1 when not, 77 (skipped) when the run has no desktop.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402

LISTENERS = 300
DOWNS = 40


fail = atspi_tools.fatal


def wait_until(predicate, seconds, what):
    return atspi_tools.wait_until(predicate, seconds, what, fail)


def outer(program):
    display = atspi_tools.desktop_display("bare-display")
    listeners = atspi_tools.open_listeners(LISTENERS)
    ports = sorted(listener.getsockname()[1] for listener in listeners)
    root = tempfile.mkdtemp(prefix="qv-keyboard-")
    folders = atspi_tools.make_folders(root)
    env = atspi_tools.program_environment(folders, display)
    inner = atspi_tools.run_inner(__file__, [program, folders["tmp/suite"], ",".join(map(str, ports))], env,
                                  folders["tmp"])
    for listener in listeners:
        listener.close()
    subprocess.run(["rm", "-rf", root])
    sys.exit(inner.returncode)


def descendants(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        yield from descendants(node.getChildAtIndex(i), depth + 1)


def inner(program, suite, ports):
    started = [atspi_tools.start_accessibility_bus()]
    try:
        time.sleep(0.5)
        app = subprocess.Popen([program, "--suite-folder", suite])
        started.append(app)
        check(app, ports)
    finally:
        atspi_tools.stop_all(started)
    print("PASS", flush=True)


def check(app, ports):
    import pyatspi

    accessible = atspi_tools.wait_for_application(pyatspi, app.pid)

    def rows_list():
        for node in descendants(accessible):
            if node.getRoleName() == atspi_tools.LIST_ROLE and node.childCount == len(ports):
                return node
        return None

    rows = wait_until(rows_list, 60, "the Ports list with %d rows" % len(ports))
    window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Quorvel Vardle$"], capture_output=True,
                            text=True, timeout=60).stdout.split()
    if not window:
        fail("no main window on the bare screen")
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True, timeout=30)
    time.sleep(0.3)

    # Tab until the list has the keyboard: one stop, a few presses from the window's start at most.
    for _ in range(8):
        if rows.getState().contains(pyatspi.STATE_FOCUSED):
            break
        subprocess.run(["xdotool", "key", "Tab"], check=True)
        time.sleep(0.3)
    else:
        fail("Tab never reached the list")
    subprocess.run(["xdotool", "key", "--delay", "40"] + ["Down"] * DOWNS, check=True)

    def focused_rows():
        found = [i for i in range(rows.childCount) if rows.getChildAtIndex(i).getState().contains(pyatspi.STATE_FOCUSED)]
        return found if found == [DOWNS] else None

    wait_until(focused_rows, 10, "the focus on row %d" % (DOWNS + 1))
    row = rows.getChildAtIndex(DOWNS)
    if row.getRoleName() != atspi_tools.ROW_ROLE:
        fail("the focused row is a %s, not a row of the list" % row.getRoleName())
    if not row.name.startswith("%d, " % ports[DOWNS]):
        fail("the focused row is %r, not the one of port %d" % (row.name, ports[DOWNS]))
    states = row.getState()
    if not (states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)):
        fail("the focused row is not on screen")
    box = row.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    view = rows.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.y < view.y or box.y + box.height > view.y + view.height:
        fail("the focused row (%d..%d) lies outside the list (%d..%d)" %
             (box.y, box.y + box.height, view.y, view.y + view.height))
    # The tab is still Ports: the picker's selected page tab.
    picker = [node for node in descendants(accessible) if node.name in ("Ports", "History", "Agents", "Containers")
              and node.getState().contains(pyatspi.STATE_SELECTED)]
    if [node.name for node in picker] != ["Ports"]:
        fail("the checked tab is %r, not Ports" % [node.name for node in picker])
    # Every row is an item named by its texts, in the order of the ports.
    for i in (0, 1, DOWNS, len(ports) - 1):
        item = rows.getChildAtIndex(i)
        if item.getRoleName() != atspi_tools.ROW_ROLE or not item.name.startswith("%d, " % ports[i]):
            fail("item %d is a %s named %r" % (i, item.getRoleName(), item.name))
        if "This computer only" not in item.name:
            fail("item %d does not tell its reach: %r" % (i, item.name))
    if app.poll() is not None:
        fail("the program ended early")
    print("focused: item %d of %d, %r, at y %d..%d in the list's %d..%d" %
          (DOWNS, rows.childCount, row.name, box.y, box.y + box.height, view.y, view.y + view.height), flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3], [int(port) for port in sys.argv[4].split(",")])
    elif len(sys.argv) == 2:
        outer(sys.argv[1])
    else:
        print(__doc__)
        sys.exit(2)
