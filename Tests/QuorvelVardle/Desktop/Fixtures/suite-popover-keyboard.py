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
    window again;
  - each picker is a combo box named "Menu bar value 1" (2), labelled by
    "Value 1" (2), its choice as its text; chosen ten times by Alt+Down, Down
    or Up and Return (Space every third time), the list closes, the popover
    stays, the choice shows and is stored in the suite's settings;
  - opened five times, the popover starts each time on its first control,
    whatever control it was closed on; while it shows it is the program's
    only active window (the main window is not ACTIVE, and no window:activate
    comes for it); closed, it tells nothing for two refreshes.
Before the second member starts, the program's own tray popover, "Quorvel
Vardle menu", is opened five times the same way: its first line has the
keyboard each time, it is the only active window, and closed it tells
nothing.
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
tray_icons = atspi_tools.tray_icons

pyatspi = None
GLib = None
focus_events = []
# Every object and window event: (time, type, role, name, source).
all_events = []


def pump(seconds):
    atspi_tools.pump(GLib, seconds)


def on_focus(event):
    if event.detail1 != 1:
        return
    role, name, source = atspi_tools.source_of(event)
    focus_events.append((time.monotonic(), role, name, source))


def on_event(event):
    all_events.append(atspi_tools.event_record(event))


def frame_of(node):
    """The frame (top-level window) that holds node, or None."""
    for _ in range(40):
        if node is None:
            return None
        try:
            if node.getRoleName() in ("frame", "window", "dialog"):
                return node
            node = node.parent
        except Exception:
            return None
    return None


def frame_name(node):
    frame = frame_of(node)
    try:
        return frame.name if frame is not None else None
    except Exception:
        return None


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


def floating_bar_shows():
    """The floating bar's window (its object name is its X name) is mapped."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "quorvel-vardle"],
                           capture_output=True, text=True).stdout.split()
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                               text=True).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout.strip()
        if name not in ("Quorvel Vardle", "Quorvel Vardle menu", "Quorvel suite") and int(values.get("WIDTH", 0)) > 48:
            return True
    return False


def switch_on(popover):
    boxes = [node for node in descendants(popover) if node.getRoleName() == "check box"]
    return bool(boxes) and atspi_tools.has(boxes[0], pyatspi.STATE_CHECKED)


def click(icon):
    x = int(icon["X"]) + int(icon["WIDTH"]) // 2
    y = int(icon["Y"]) + int(icon["HEIGHT"]) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def openings(app, main, title, lines, times=5):
    """Opens the popover called `title` from the only tray icon `times`
    times, each time closed with Escape from another control: the control
    each opening starts on, the main window's and the popover's ACTIVE
    states while it shows, and no window:activate for the main window."""
    first_controls = []
    for opening in range(times):
        since = time.monotonic()
        icons = tray_icons()
        if len(icons) != 1:
            fail("%s: %d tray icons" % (title, len(icons)))
            return None
        click(icons[0])
        popover = atspi_tools.wait_until(lambda: next((child for child in children(app) if child.name == title), None),
                                         20, "the popover %r" % title, fail, pause=pump)
        if popover is None:
            return None
        pump(1.5)
        landed = [(e[1], e[2]) for e in focus_events if e[0] >= since and e[3] is not None and
                  frame_name(e[3]) == title]
        # (A line's name carries its counts: the control is its role and title.)
        first_controls.append((landed[0][0], landed[0][1].split(",")[0]) if landed else None)
        main_active = atspi_tools.has(main, pyatspi.STATE_ACTIVE)
        popover_active = atspi_tools.has(popover, pyatspi.STATE_ACTIVE)
        activated = [e for e in all_events if e[0] >= since and e[1] == "window:activate" and e[4] is not None and
                     e[4] != popover]
        lines.append("%s, opening %d: keyboard on %s; main window ACTIVE: %s, popover ACTIVE: %s; window:activate "
                     "for other windows: %d" % (title, opening + 1, landed[0] if landed else "nothing",
                                                main_active, popover_active, len(activated)))
        if main_active or not popover_active:
            fail("%s, opening %d: the main window ACTIVE %s, the popover ACTIVE %s" % (
                title, opening + 1, main_active, popover_active))
        if activated:
            fail("%s, opening %d: window:activate for %r" % (title, opening + 1, [e[3] for e in activated]))
        # Closed from another control each time.
        for _ in range(opening):
            key("Tab", wait=0.3)
        since = time.monotonic()
        key("Escape", wait=1.5)
        back = [e for e in focus_events if e[0] >= since and e[3] is not None]
        if not atspi_tools.wait_until(lambda: atspi_tools.has(main, pyatspi.STATE_ACTIVE), 5, "", give_up=lambda _: None,
                                      pause=pump):
            fail("%s, closing %d: the main window is not ACTIVE again" % (title, opening + 1))
        if back and frame_of(back[0][3]) != main:
            fail("%s, closing %d: the keyboard went to %r, not the main window" % (title, opening + 1, back[0][1:3]))
    if len(set(first_controls)) != 1 or first_controls[0] is None:
        fail("%s: the openings started on %r, not each on the first control" % (title, first_controls))
    return first_controls[0]


def stored_values(suite):
    """The menu bar values stored in the suite's settings, or None."""
    try:
        import json
        with open(os.path.join(suite, "settings.json")) as settings:
            return json.load(settings).get("menuBarValues")
    except Exception:
        return None


def pickers_by_keyboard(app, suite, lines, tries=10):
    """The pickers' names and labels, then `tries` choices by keyboard:
    Alt+Down opens the list, Down (or Up, every other time) moves, Return
    (Space every third time) chooses; the list closes, the popover stays,
    the picker shows the choice and the suite's settings store it."""
    icons = tray_icons()
    click(icons[0])
    popover = atspi_tools.wait_until(lambda: next((child for child in children(app) if child.name == "Quorvel suite"),
                                                  None), 20, "the suite popover", fail, pause=pump)
    if popover is None:
        return
    pump(1.5)
    combos = [node for node in descendants(popover) if node.getRoleName() == "combo box"]
    for index, combo in enumerate(combos):
        labels = []
        try:
            for relation in combo.getRelationSet():
                if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        except Exception:
            pass
        lines.append("picker %d: combo box %r, labelled by %r, its text %r" % (index + 1, combo.name, labels,
                                                                              atspi_tools.picker_value(combo)))
        if combo.name != "Menu bar value %d" % (index + 1) or labels != ["Value %d" % (index + 1)]:
            fail("picker %d is named %r, labelled by %r" % (index + 1, combo.name, labels))
    chosen = 0
    for attempt in range(tries):
        slot = attempt % 2
        for _ in range(12):
            last = focus_events[-1] if focus_events else None
            if last is not None and last[3] is not None and last[1] == "combo box" and \
                    last[2] == "Menu bar value %d" % (slot + 1):
                break
            key("Tab", wait=0.4)
        combo = next((node for node in descendants(popover) if node.getRoleName() == "combo box" and
                      node.name == "Menu bar value %d" % (slot + 1)), None)
        if combo is None:
            fail("try %d: no picker %d" % (attempt + 1, slot + 1))
            continue
        before = atspi_tools.picker_value(combo)
        stored_before = stored_values(suite)
        move = "Down" if (attempt // 2) % 2 == 0 else "Up"
        choose = "space" if attempt % 3 == 2 else "Return"
        since = time.monotonic()
        key("alt+Down", wait=1.0)
        opened = atspi_tools.has(combo, pyatspi.STATE_EXPANDED)
        key(move, wait=0.6)
        key(choose, wait=1.5)
        walked = " -> ".join("%s %r" % (e[1], e[2]) for e in focus_events if e[0] >= since)
        after = atspi_tools.picker_value(combo)
        closed = not atspi_tools.has(combo, pyatspi.STATE_EXPANDED)
        shown = atspi_tools.has(popover, pyatspi.STATE_SHOWING)
        saved = atspi_tools.wait_until(lambda: stored_values(suite) not in (None, stored_before), 5, "",
                                       give_up=lambda _: None, pause=pump)
        stored_text = json_text(stored_values(suite))
        ok = opened and closed and shown and after != before and after is not None and bool(saved)
        chosen += 1 if ok else 0
        lines.append("try %d, picker %d: Alt+Down (list %s), %s, %s: %r -> %r; list %s, popover %s; stored %s%s; "
                     "focus: %s" % (
            attempt + 1, slot + 1, "open" if opened else "not open", move, choose, before, after,
            "closed" if closed else "still open", "open" if shown else "closed", stored_text,
            "" if saved else " (unchanged)", walked))
        if not shown:
            fail("try %d: the popover closed" % (attempt + 1))
            icons = tray_icons()
            click(icons[0])
            pump(2.0)
    lines.append("Pickers chosen by keyboard: %d of %d" % (chosen, tries))
    if chosen != tries:
        fail("the pickers were chosen by keyboard %d of %d times" % (chosen, tries))
    key("Escape", wait=1.5)


def json_text(value):
    import json
    return json.dumps(value, separators=(",", ":")) if value is not None else "nothing"


def silent_while_hidden(title, seconds, lines):
    """Events whose source lies in the hidden popover `title` during
    `seconds` (two refreshes or more): none."""
    since = time.monotonic()
    pump(seconds)
    told = [e for e in all_events if e[0] >= since and e[4] is not None and frame_name(e[4]) == title]
    lines.append("%s, hidden %.0f s: %d events from it%s" % (title, seconds, len(told),
                                                             (": %r" % [e[1:4] for e in told[:6]]) if told else ""))
    if told:
        fail("%s told %d events while hidden: %r" % (title, len(told), [e[1:4] for e in told[:6]]))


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
        pyatspi.Registry.registerEventListener(on_event, "object:", "window:")
        app_process = subprocess.Popen([program, "--suite-folder", suite, "--open", "ports"])
        started.append(app_process)
        # The program alone: its own icon and popover.
        app = atspi_tools.wait_for_application(pyatspi, app_process.pid)
        main = wait_until(lambda: window_holding(app, "Export"), 60, "the main window")
        wait_until(lambda: len(tray_icons()) == 1, 60, "the program's icon in the tray")
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel Vardle$", "windowfocus", "--sync"],
                       capture_output=True)
        pump(2.0)
        first = openings(app, main, "Quorvel Vardle menu", lines)
        lines.append("The program's popover starts on: %r" % (first,))
        if first is not None and first != ("push button", "Ports"):
            fail("the program's popover starts on %r, not its Ports line" % (first,))
        silent_while_hidden("Quorvel Vardle menu", 12, lines)
        # Taken before the member starts: the suite's icon may take the
        # program's place as soon as it does.
        own_icon = wait_until(lambda: tray_icons()[:1], 30, "the program's icon in the tray")[0]["WINDOW"]
        member = subprocess.Popen([member_program, "--app", "lorrin", "--folder", suite, "--ttl", "5"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(member)
        output = MemberOutput(member)
        wait_until(lambda: output.hosts_with("lorrin"), 60, "the suite to become active")
        # The program's own icon gives way to the suite's one.
        wait_until(lambda: [icon["WINDOW"] for icon in tray_icons()] not in ([], [own_icon]) and len(tray_icons()) == 1,
                   60, "the suite's icon alone in the tray")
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
            combos = [node for node in descendants(popover) if node.getRoleName() == "combo box"]
            index = 0 if picker == "Value 1" else 1
            before = atspi_tools.picker_value(combos[index]) if len(combos) > index else "?"
            key("Down", wait=1.5)
            after = atspi_tools.picker_value(combos[index]) if len(combos) > index else "?"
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

        first = openings(app, main, "Quorvel suite", lines)
        lines.append("The suite popover starts on: %r" % (first,))
        if first is not None and not (first[0] == "push button" and first[1].startswith("Open ")):
            fail("the suite popover starts on %r, not the first app's Open" % (first,))
        pickers_by_keyboard(app, suite, lines)
        silent_while_hidden("Quorvel suite", 12, lines)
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
