#!/usr/bin/python3
"""A bounce never confirms, a deliberate key always does: the stop confirmation
reached as a user reaches it, live, on openbox with tint2.

    unshare --net --pid --fork --mount-proc --kill-child \\
        sheet-bounces.py PROGRAM ENGINE_STUB [--sessions GNOME,XFCE] [--loads quiet,busy]
                         [--ways button,row,container] [--gaps 50,80,120,80x3] [--table FILE]
                         [--no-popover]

Runs in network, process and mount namespaces of its own: the program sees no
listener and no process but those started here, so its stop can reach
nothing else; the container engine is the stand-in engine (ENGINE_STUB) on a
socket of this run, and the docker command the program runs for a
container's stop is, inside this run's own mount namespace only, a stand-in
that writes a line for each stop and runs the real one for everything else.

Under each session name (XDG_CURRENT_DESKTOP; Qt picks its platform theme by
it, the GTK one for GNOME and XFCE where Debian's qt6-gtk-platformtheme is
installed), each load ("busy": one busy loop per processor, started and
ended here) and each way in:
- button: the keyboard on a Ports row's "Stop…" (Ctrl+F, Tab into the list,
  Tab onto the row's button);
- row: the keyboard on the Ports row itself (Ctrl+F, Tab);
- container: the keyboard on a Containers row (Shift+Tab from the tab picker
  reaches the last list);
the Returns of a gap ("50": two 50 ms apart, "80x3": three 80 ms apart) are
typed, the confirmations that open are counted (distinct sheets) and what
was sent (SIGTERMs to the listener, container stops) until a deliberate
Return 0.5 s after the first sheet showed; then what that Return sent.

Then the popover (a click on the program's tray icon; each key goes once
the popover has the keyboard, read through the accessibility bus): Escape
closes it; opened again, an Escape as soon as it has the keyboard closes it
too; opened again, Shift+Tab to "Quit" and Return quits the program.

As a test (no option but PROGRAM and ENGINE_STUB) it fails unless every
bounce sends nothing and opens one confirmation, and every deliberate Return
sends exactly one stop, under GNOME and XFCE, quiet and busy, and the
popover's checks hold. Exits 77 (skipped) when a tool is missing, unless
QV_REQUIRE_LIVE=1.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
from desktop_run import Busy, DOCKER, end, exit_status, fail, key, POPOVER, Run, say, skip, wait_for, way_in  # noqa: E402


def bounce_round(run, session, way, gap, busy):
    """(stops sent by the bounce, sheets opened, stops sent by the deliberate Return) or None."""
    desktop = run.desktop
    app = way_in(run, session, way)
    if app is None:
        return None
    try:
        gap_ms, _, times = gap.partition("x")
        count = int(times or 2)
        before = len(run.sent())
        seen = []
        first = None
        with Busy(busy):
            key(desktop, *(["Return"] * count), delay=int(gap_ms))
            deadline = time.monotonic() + 8.0
            while time.monotonic() < deadline:
                for sheet in desktop.sheets():
                    if sheet[0] not in seen:
                        seen.append(sheet[0])
                        first = first or time.monotonic()
                if first and time.monotonic() >= first + 0.5:
                    break
                time.sleep(0.05)
            bounced = len(run.sent()) - before
            if first is None:
                return bounced, 0, 0
            key(desktop, "Return")
            wait_for(lambda: len(run.sent()) > before + bounced, 4)
            time.sleep(0.5)
        deliberate = len(run.sent()) - before - bounced
        return bounced, len(seen), deliberate
    finally:
        end(app)


def popover_checks(run, session):
    """Escape closes the popover, the second time as soon as it took the
    keyboard again; Return on Quit quits."""
    desktop = run.desktop
    app = run.start(session)
    try:
        icon = wait_for(desktop.tray_icon, 30)
        if not icon:
            fail("%s: the program has no tray icon" % session)
            return {}
        time.sleep(1.0)
        x, y, width, height = icon[2]

        def open_popover():
            """The popover opened by a click on the icon, once it has the
            keyboard (its own active window, the keyboard on one of its
            controls); None when it does not show or take the keyboard."""
            desktop.run("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
            return wait_for(desktop.popover, 10) and run.wait_focus(app, window=POPOVER, seconds=20)

        results = {}
        if not open_popover():
            fail("%s: no popover with the keyboard" % session)
            return results
        key(desktop, "Escape")
        first = time.monotonic()
        results["first Escape"] = bool(wait_for(lambda: desktop.popover() is None, 3))
        # (A click on the icon within 250 ms of the popover's closing is the
        # click that closed it, and does not open it again.)
        time.sleep(0.3)
        if not open_popover():
            fail("%s: the popover did not open again with the keyboard" % session)
            return results
        key(desktop, "Escape")
        second = time.monotonic() - first
        results["second Escape, as the popover took the keyboard again (%.1f s after the first)" % second] = bool(
            wait_for(lambda: desktop.popover() is None, 3))
        if desktop.popover() is not None:
            # Closed another way, so that Quit is tried all the same.
            time.sleep(3.0)
            key(desktop, "Escape")
            wait_for(lambda: desktop.popover() is None, 3)
        time.sleep(0.3)
        if not open_popover():
            fail("%s: the popover did not open a third time with the keyboard" % session)
            return results
        key(desktop, "shift+Tab")
        if not run.wait_focus(app, lambda role, name: name == "Quit", POPOVER, 10):
            fail("%s: Shift+Tab in the popover did not reach Quit (the keyboard on %r)" % (
                session, (run.focus(app) or ("nothing",))[:2]))
        key(desktop, "Return")
        results["Return on Quit"] = wait_for(lambda: app.poll() is not None, 10)
        return results
    finally:
        end(app)


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 2 or arguments[0].startswith("-"):
        print(__doc__)
        return 2
    program = os.path.abspath(arguments.pop(0))
    stub = os.path.abspath(arguments.pop(0))
    options = {"--sessions": "GNOME,XFCE", "--loads": "quiet,busy", "--ways": "button,row,container",
               "--gaps": "50,80,120,80x3", "--table": ""}
    popover = True
    while arguments:
        option = arguments.pop(0)
        if option == "--no-popover":
            popover = False
        elif option in options and arguments:
            options[option] = arguments.pop(0)
        else:
            print(__doc__)
            return 2
    tools = ["Xvfb", "xdotool", "xprop", "dbus-daemon", "openbox", "tint2"]
    for tool in tools + (["/usr/libexec/at-spi-bus-launcher"] if popover else []):
        if shutil.which(tool) is None:
            skip(tool + " is missing (scripts/setup installs it)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-bounce-")
    ways = options["--ways"].split(",")
    if "container" in ways and not (os.path.exists(DOCKER) and os.getpid() == 1):
        say("no container way in: it needs %s and a process namespace of its own" % DOCKER)
        ways.remove("container")
    rows = []
    popovers = {}
    run = None
    try:
        # (The accessibility bus tells when the popover has the keyboard.)
        run = Run(program, stub if "container" in ways else None, root, accessible=popover)
        for session in options["--sessions"].split(","):
            for load in options["--loads"].split(","):
                for way in ways:
                    for gap in options["--gaps"].split(","):
                        result = bounce_round(run, session, way, gap, load == "busy")
                        rows.append((session, load, way, gap, result))
                        if result is None:
                            fail("%s, %s, %s, %s: no main window" % (session, load, way, gap))
                            continue
                        bounced, sheets, deliberate = result
                        say("%s, %s, %s, Returns %s ms apart: %d sent, %d confirmation%s; deliberate Return "
                            "0.5 s after: %d sent" % (session, load, way, gap, bounced, sheets,
                                                      "" if sheets == 1 else "s", deliberate))
                        if (bounced, sheets, deliberate) != (0, 1, 1):
                            fail("%s, %s, %s, %s: %d sent by the bounce, %d confirmations, %d sent by the "
                                 "deliberate Return" % (session, load, way, gap, bounced, sheets, deliberate))
            if popover:
                popovers[session] = popover_checks(run, session)
                for what, held in popovers[session].items():
                    say("%s popover: %s: %s" % (session, what, "yes" if held else "no"))
                    if not held:
                        fail("%s popover: %s failed" % (session, what))
    except RuntimeError as error:
        fail(str(error))
    finally:
        if run:
            run.close()
        shutil.rmtree(root, ignore_errors=True)
    if options["--table"]:
        with open(options["--table"], "w") as table:
            table.write("| session | load | way in | Returns | sent by the bounce | confirmations |"
                        " sent by the deliberate Return |\n|---|---|---|---|---|---|---|\n")
            for session, load, way, gap, result in rows:
                cells = ("%d | %d | %d" % result) if result else "no main window | | "
                table.write("| %s | %s | %s | %s | %s |\n" % (session, load, way, gap, cells))
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
