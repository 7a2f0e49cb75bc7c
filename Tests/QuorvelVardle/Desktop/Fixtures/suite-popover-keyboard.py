#!/usr/bin/python3
"""The suite's popover by keyboard, live, as assistive technology sees it.

    suite-popover-keyboard.py PROGRAM SUITE_MEMBER [--report FILE]

On the run's desktop with a tray, in a private session bus with its own
accessibility bus and a private home: the program with its main window open,
and SUITE_MEMBER (a second member of the suite, "lorrin") on the same suite
folder, so that the program hosts the suite's shared tray item. The item is
clicked, and then, driven with xdotool as a keyboard user would and read
through AT-SPI (focus events, names, states):
  - six Tabs give six focus events, each on a control of the popover, in
    page order (the apps' "Open" buttons, "Menu bar value 1" and 2, the
    floating bar's switch), none in the main window;
  - each control acts from the keyboard: Space on an "Open" asks that app to
    open (the member says so), Down on a picker chooses its next value, Space
    turns the switch on (the floating bar shows) and Return off;
  - Escape closes the popover, and the next focus event is in the main
    window again.
With --report FILE, each control reached and what it did goes to FILE.

Exits 0 when all holds, 1 when not, 77 (skipped) when the run has no desktop.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402

failures = atspi_tools.failures
fail = atspi_tools.fail
fatal = atspi_tools.fatal

pyatspi = None
GLib = None
focus_events = []


def pump(seconds):
    atspi_tools.pump(GLib, seconds)


def on_focus(event):
    if event.detail1 != 1:
        return
    role, name, source = atspi_tools.source_of(event)
    focus_events.append((time.monotonic(), role, name, source))


def wait_until(predicate, seconds, what):
    return atspi_tools.wait_until(predicate, seconds, what, fatal, pause=pump)


def key(*names, wait=0.6):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)
    pump(wait)


children = atspi_tools.children


def descendants(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for child in children(node):
        yield from descendants(child, depth + 1)


def window_holding(app, name):
    for child in children(app):
        if any(node.name == name for node in descendants(child)):
            return child
    return None


def tray_icons():
    """The program's small windows at the top: its icons in the tray."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "quorvel-vardle"],
                           capture_output=True, text=True).stdout.split()
    icons = []
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        if int(values.get("WIDTH", 999)) <= 48 and int(values.get("Y", 999)) < 30:
            icons.append(values)
    return icons


def floating_bar_shows():
    """The floating bar's window (its object name is its X name) is mapped."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "quorvel-vardle"],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name not in ("Quorvel Vardle", "Quorvel suite") and int(values.get("WIDTH", 0)) > 48:
            return True
    return False


def switch_on(popover):
    boxes = [node for node in descendants(popover) if node.getRoleName() == "check box"]
    return bool(boxes) and atspi_tools.has(boxes[0], pyatspi.STATE_CHECKED)


class MemberOutput:
    """The second member's printed lines, read as they come."""

    def __init__(self, member):
        self.lines = []
        thread = threading.Thread(target=self.read, args=(member,), daemon=True)
        thread.start()

    def read(self, member):
        for line in member.stdout:
            self.lines.append(line.strip())

    def opened(self, app):
        return any('"opened"' in line and '"app":"%s"' % app in line for line in self.lines)

    def hosts_with(self, app):
        return any('"active":true' in line and '"app":"%s"' % app in line for line in self.lines)


def inner(program, member_program, suite, report):
    global pyatspi, GLib
    started = [atspi_tools.start_accessibility_bus()]
    lines = []
    try:
        time.sleep(0.5)
        import pyatspi as reader
        from gi.repository import GLib as glib
        pyatspi, GLib = reader, glib
        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        app_process = subprocess.Popen([program, "--suite-folder", suite, "--open", "ports"])
        started.append(app_process)
        member = subprocess.Popen([member_program, "--app", "lorrin", "--folder", suite, "--ttl", "5"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(member)
        output = MemberOutput(member)
        app = atspi_tools.wait_for_application(pyatspi, app_process.pid)
        main = wait_until(lambda: window_holding(app, "Export"), 60, "the main window")
        wait_until(lambda: output.hosts_with("lorrin"), 60, "the suite to become active")
        # The program's own icon gives way to the suite's one.
        wait_until(lambda: len(tray_icons()) == 1, 60, "one icon in the tray")
        pump(3.0)
        icon = tray_icons()[0]
        # The main window has the keyboard before the popover opens.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel Vardle$", "windowfocus", "--sync"],
                       capture_output=True)
        pump(1.0)
        x = int(icon["X"]) + int(icon["WIDTH"]) // 2
        y = int(icon["Y"]) + int(icon["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        popover = atspi_tools.wait_until(lambda: window_holding(app, "Show in menu bar"), 20, "the suite popover",
                                         fail, pause=pump)
        if popover is None:
            windows = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
            fatal("no suite popover; the program's windows: %s; icons %r; X windows:\n%s" % (
                [(child.getRoleName(), child.name, [(n.getRoleName(), n.name) for n in descendants(child)][:40])
                 for child in children(app)], tray_icons(),
                "\n".join(line for line in windows.splitlines() if "quorvel" in line.lower())))
        pump(1.0)

        since = time.monotonic()
        for _ in range(6):
            key("Tab")
        tabbed = [event for event in focus_events if event[0] >= since]
        names = [event[2] for event in tabbed]
        lines.append("Six Tabs, focus events on: " + " -> ".join("%s \"%s\"" % (e[1], e[2]) for e in tabbed))
        if len(tabbed) != 6:
            fail("six Tabs gave %d focus events: %r" % (len(tabbed), names))
        # The controls as they stand on the page (a picker is named by its
        # choice, and labelled by its title).
        stops = [(node.getRoleName(), node.name) for node in descendants(popover)
                 if node.getRoleName() in ("push button", "combo box", "check box")]
        lines.append("The popover's controls in page order: " + " -> ".join("%s \"%s\"" % stop for stop in stops))
        inside = [(e[1], e[2]) for e in tabbed]
        outside = [stop for stop in inside if stop not in stops]
        if outside:
            fail("focus events outside the popover's controls: %r" % outside)
        # From the control the popover opened on, round the page.
        opened_on = [(e[1], e[2]) for e in focus_events if e[0] < since][-1:]
        lines.append("Opened with the keyboard on: %s" % opened_on)
        start = stops.index(opened_on[0]) + 1 if opened_on and opened_on[0] in stops else 0
        if opened_on and opened_on[0] != stops[0]:
            fail("the popover opened with the keyboard on %r, not its first control" % (opened_on,))
        expected = [stops[(start + k) % len(stops)] for k in range(len(inside))] if stops else []
        if inside != expected:
            fail("not in page order: %r, the page: %r" % (inside, stops))

        def focus_on(role, name=""):
            """Tabs until the keyboard is on a control of `role` named from
            `name` on (at most ten)."""
            for _ in range(10):
                last = focus_events[-1] if focus_events else None
                if last is not None and last[1] == role and last[2].startswith(name):
                    return True
                key("Tab")
            return False

        # Each control, reached and acted.
        if focus_on("push button", "Open Quorvel Lorrin"):
            key("space", wait=2.0)
            acted = atspi_tools.wait_until(lambda: output.opened("lorrin"), 10, "Lorrin's open request", fail,
                                           pause=pump)
            lines.append("\"Open Quorvel Lorrin\": reached; Space: the member got its open request (%s)" %
                         ("yes" if acted else "no"))
        else:
            fail("Tab never reached \"Open Quorvel Lorrin\"")
        for picker in ("Value 1", "Value 2"):
            if not focus_on("combo box"):
                fail("Tab never reached the picker %s" % picker)
                continue
            before = focus_events[-1][2]
            key("Down", wait=1.5)
            combos = [node for node in descendants(popover) if node.getRoleName() == "combo box"]
            index = 0 if picker == "Value 1" else 1
            after = combos[index].name if len(combos) > index else "?"
            lines.append("picker \"%s\" (\"%s\"): reached; Down chose \"%s\"" % (picker, before, after))
            if after == before:
                fail("the picker %s kept %r" % (picker, before))
            key("Tab")
        if focus_on("check box", "Show floating bar"):
            key("space", wait=2.0)
            shows = switch_on(popover) and floating_bar_shows()
            lines.append("\"Show floating bar, shortcut Ctrl+Alt+M\": reached; Space: floating bar %s" %
                         ("shows" if shows else "does not show"))
            if not shows:
                fail("Space on the switch did not show the floating bar")
            key("Return", wait=2.0)
            hidden = not switch_on(popover) and not floating_bar_shows()
            lines.append("  Return: floating bar %s" % ("gone" if hidden else "still there"))
            if not hidden:
                fail("Return on the switch did not hide the floating bar")
        else:
            fail("Tab never reached the floating bar's switch")

        since = time.monotonic()
        key("Escape", wait=2.0)
        gone = window_holding(app, "Show in menu bar") is None
        back = [event for event in focus_events if event[0] >= since]
        in_main = [event for event in back if event[3] is not None and
                   any(event[3] == node for node in descendants(main))]
        lines.append("Escape: popover %s; next focus event: %s" % (
            "closed" if gone else "still open",
            ("%s \"%s\" in the main window" % (in_main[0][1], in_main[0][2])) if in_main else repr(
                [(e[1], e[2]) for e in back])))
        if not gone:
            fail("Escape did not close the popover")
        if not in_main:
            fail("after Escape the keyboard is not back in the main window")
        member.stdin.close()
    finally:
        atspi_tools.stop_all(started)
        text = "\n".join(lines) + "\n" + "".join("FAIL: " + f + "\n" for f in failures)
        print(text, flush=True)
        if report:
            with open(report, "w") as out:
                out.write(text)
    if failures:
        sys.exit(1)
    print("PASS", flush=True)


def outer(program, member_program, report):
    display = atspi_tools.desktop_display("display")
    root = tempfile.mkdtemp(prefix="qv-suite-popover-")
    folders = atspi_tools.make_folders(root)
    try:
        env = atspi_tools.program_environment(folders, display)
        arguments = [program, member_program, folders["tmp/suite"]] + ([os.path.abspath(report)] if report else [])
        code = atspi_tools.run_inner(__file__, arguments, env, folders["tmp"]).returncode
    finally:
        subprocess.run(["rm", "-rf", root])
    sys.exit(code)


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    elif len(sys.argv) in (3, 5) and (len(sys.argv) == 3 or sys.argv[3] == "--report"):
        outer(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[4] if len(sys.argv) == 5 else None)
    else:
        print(__doc__)
        sys.exit(2)
