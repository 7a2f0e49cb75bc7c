#!/usr/bin/python3
"""Text typed at full speed (xdotool type --delay 0, as auto-type and
dictation type) into the Ports search (Ctrl+F), read back through AT-SPI (and
Backspace and Left held there a second each: they repeat), and
into the save panel's file name (Export, JSON…), read back as the file saved,
and digits typed into each Settings stepper after Ctrl+A, read back as the
stepper's value and label through AT-SPI.

    unshare --net --pid --fork --mount-proc --kill-child \\
        /usr/bin/python3 Benchmarks/typed-text.py PROGRAM [openbox|xfwm4|lxqt]

Runs in namespaces of its own, on an Xvfb of its own with the window manager
and panel of Tests/QuorvelVardle/Desktop/Fixtures/desktop_run.py, with
XDG_CURRENT_DESKTOP=GNOME; the file is saved in a home folder of its own.
"""
import glob
import os
import subprocess
import sys
import tempfile
import time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Tests", "QuorvelVardle", "Desktop",
                        "Fixtures")
sys.path.insert(0, FIXTURES)
sys.dont_write_bytecode = True
import atspi_tools  # noqa: E402
from desktop_run import Desktop, end, wait_for  # noqa: E402
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
root = tempfile.mkdtemp(prefix="qv-text-")
TEXT = "a  bb  ccc  1122 x y z"
NAME = "out  two"
d = Desktop(sys.argv[2] if len(sys.argv) > 2 else "openbox", os.path.join(root, "o"))
bus = None
try:
    os.environ.update(d.env)
    os.environ["XDG_CURRENT_DESKTOP"] = "GNOME"
    bus = atspi_tools.start_accessibility_bus()
    time.sleep(1)
    import pyatspi
    env = dict(d.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    app = d.start([sys.argv[1], "--open", "ports"], env=env)
    main = wait_for(d.main_window, 60, "main")
    d.run("xdotool", "windowactivate", "--sync", str(main[0]))
    time.sleep(2)
    proc = atspi_tools.wait_until(lambda: atspi_tools.find_application(pyatspi, app.pid), 30, "app")
    def find(node, pred, depth=0):
        if depth > 25 or node is None: return None
        try:
            if pred(node): return node
            for i in range(node.childCount):
                f = find(node.getChildAtIndex(i), pred, depth + 1)
                if f: return f
        except Exception:
            return None
    for round_ in range(3):
        d.run("xdotool", "key", "ctrl+f")
        time.sleep(0.5)
        d.run("xdotool", "key", "ctrl+a", "BackSpace")
        time.sleep(0.3)
        d.run("xdotool", "type", "--delay", "0", TEXT)
        time.sleep(1.0)
        field = find(proc, lambda n: n.getRoleName() in ("text", "entry") and atspi_tools.has(n, pyatspi.STATE_FOCUSED))
        got = field.queryText().getText(0, -1) if field else None
        print("search field, try %d: %r (%s)" % (round_ + 1, got, "exact" if got == TEXT else "DIFFERS"), flush=True)
    # Held keys that move or type repeat: Backspace, then Left, each held a second.
    if field:
        for held in ("BackSpace", "Left"):
            before = (field.queryText().caretOffset, len(field.queryText().getText(0, -1)))
            d.run("xdotool", "keydown", held)
            time.sleep(1.0)
            d.run("xdotool", "keyup", held)
            time.sleep(0.5)
            after = (field.queryText().caretOffset, len(field.queryText().getText(0, -1)))
            print("search field, %s held 1 s: caret %d -> %d, length %d -> %d (%s)" % (
                held, before[0], after[0], before[1], after[1],
                "repeats" if before[0] - after[0] > 1 or before[1] - after[1] > 1 else "DOES NOT REPEAT"), flush=True)
    # The save panel: Export, JSON…
    export = find(proc, lambda n: n.name == "Export" and n.getRoleName() in ("push button", "button"))
    for round_ in range(3):
        x, y, w, h = atspi_tools.extents(pyatspi, export)
        d.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        time.sleep(1.0)
        d.run("xdotool", "key", "Down", "Down", "Return")
        time.sleep(2.0)
        d.run("xdotool", "key", "ctrl+a", "BackSpace")
        name = NAME + str(round_)
        d.run("xdotool", "type", "--delay", "0", name + ".json")
        time.sleep(0.5)
        d.run("xdotool", "key", "Return")
        time.sleep(2.0)
        saved = [os.path.basename(p) for p in glob.glob(os.path.join(d.home, "*.json"))]
        print("save panel name, try %d: typed %r, saved %r" % (round_ + 1, name + ".json", saved), flush=True)
        for p in glob.glob(os.path.join(d.home, "*.json")):
            os.remove(p)
    # Settings (Ctrl+,): each stepper reached with Tab, its text selected
    # with Ctrl+A, then digits typed: "1234" and the widest value it allows.
    d.run("xdotool", "key", "ctrl+comma")
    settings = atspi_tools.wait_until(lambda: find(proc, lambda n: n.name == "Settings" and n.getRoleName() in (
        "frame", "window", "dialog") and atspi_tools.has(n, pyatspi.STATE_ACTIVE)), 20, "Settings")
    time.sleep(1.0)
    for label, widest in (("Container storage threshold", "500"), ("Flag a session over", "64")):
        stepper = None
        for _ in range(12):
            d.run("xdotool", "key", "Tab")
            time.sleep(0.4)
            stepper = find(settings, lambda n: atspi_tools.has(n, pyatspi.STATE_FOCUSED) and n.name.startswith(label))
            if stepper:
                break
        if stepper is None:
            print("Settings: Tab never reached %r" % label, flush=True)
            continue
        for digits in ("1234", widest):
            before = (stepper.queryValue().currentValue, stepper.name)
            d.run("xdotool", "key", "ctrl+a")
            time.sleep(0.3)
            d.run("xdotool", "type", "--delay", "0", digits)
            time.sleep(1.0)
            after = (stepper.queryValue().currentValue, stepper.name)
            focused = find(proc, lambda n: atspi_tools.has(n, pyatspi.STATE_FOCUSED) and n.getRoleName() != "frame")
            print("Settings %s (%s): typed %r: value %g -> %g, label %r -> %r; focus on %s %r" % (
                stepper.getRoleName(), label, digits, before[0], after[0], before[1], after[1],
                focused.getRoleName() if focused else None, focused.name if focused else None), flush=True)
    d.run("xdotool", "key", "Escape")
finally:
    d.close()
    if bus: end(bus)
