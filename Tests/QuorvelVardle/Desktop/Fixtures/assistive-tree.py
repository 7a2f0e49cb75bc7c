#!/usr/bin/python3
"""What assistive technology is told about the program, live.

    unshare --net --pid --fork --mount-proc --kill-child \
        assistive-tree.py PROGRAM ENGINE_STUB [--dump FILE]

Runs in network, process and mount namespaces of its own: a private /run
hides every container engine of the machine, 20 listeners on 127.0.0.1 fill
the Ports tab, a program named "cursor-agent" (a copy of sleep) is the Agents
tab's session, and ENGINE_STUB (the stand-in container engine) answers at
DOCKER_HOST with 1,000 containers whose status texts keep changing. On the
run's desktop with a tray, a private session bus with its own accessibility
bus, the program starts with assistive technology on and its window open.

Read through AT-SPI (roles, names, states and focus events), and driven with
xdotool as a keyboard user would:
  - each tab: every list that shows has a name (by what it lists), the tab
    picker is a page-tab list whose current tab is selected, and every stop
    of the Tab order has a name;
  - Containers: Tab into the list, then Tab: the focus is on the row's
    "Stop…", inside the window; 12 s of refreshes send no focus event and
    leave it there;
  - the stop sheet of that row and the clean-up sheet: the window carries
    the sheet's title in its name or description, the focus starts on a
    named control, and Escape brings it back to the button that opened it
    (the clean-up sheet after a refresh has rebuilt the page beneath it);
  - the popover opened from the tray icon is exposed with its lines;
  - Settings (Ctrl+,): each stepper a spin button with its value, bounds
    and step; Up on the storage stepper moves its value by 5 and sends the
    value's change.

With --dump FILE, the tree of each tab, of the popover and of both sheets
(roles, names, the states that matter, the Tab order) goes to FILE as text.

Exits 0 when all holds, 1 when not, 77 (skipped) when the run has no desktop.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402

LISTENERS = 20
CONTAINERS = 1000
TABS = ["Ports", "Containers", "Agents", "History"]
QUIET_SECONDS = 12

failures = atspi_tools.failures
fail = atspi_tools.fatal  # a step builds on the one before it
fatal = atspi_tools.fatal


def outer(program, stub, dump):
    display = atspi_tools.desktop_display("display")
    # No engine of the machine's: the program finds only the stand-in.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "qv-run", "/run"], check=True)
    listeners = atspi_tools.open_listeners(LISTENERS)
    root = tempfile.mkdtemp(prefix="qv-assistive-")
    folders = atspi_tools.make_folders(root, ("engine", "bin"))
    started = []
    try:
        agent = os.path.join(folders["bin"], "cursor-agent")
        shutil.copy("/bin/sleep", agent)
        started.append(subprocess.Popen([agent, "600"]))
        engine_socket = os.path.join(folders["engine"], "docker.sock")
        engine = subprocess.Popen(["/usr/bin/python3", stub, engine_socket, "--containers", str(CONTAINERS),
                                   "--max-seconds", "900"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        started.append(engine)
        if engine.stdout.readline().strip() != "ready":
            fatal("the stand-in engine did not start")
        env = atspi_tools.program_environment(folders, display, {"DOCKER_HOST": "unix://" + engine_socket})
        arguments = [program, folders["tmp/suite"]]
        if dump:
            arguments.append(os.path.abspath(dump))
        code = atspi_tools.run_inner(__file__, arguments, env, folders["tmp"]).returncode
    finally:
        atspi_tools.stop_all(started)
        for listener in listeners:
            listener.close()
        subprocess.run(["rm", "-rf", root])
    sys.exit(code)


# ---- Reading the accessibility tree ----

pyatspi = None
GLib = None
focus_events = []
value_events = []
STATES = []


def pump(seconds):
    """Lets the accessibility bus's events in for a while."""
    atspi_tools.pump(GLib, seconds)


def on_focus(event):
    if event.detail1 != 1:
        return
    focus_events.append((time.monotonic(),) + atspi_tools.source_of(event))


def on_value(event):
    value_events.append((time.monotonic(), atspi_tools.source_of(event)[1]))


def wait_until(predicate, seconds, what):
    """The bus's events come in while it waits."""
    return atspi_tools.wait_until(predicate, seconds, what, fatal, pause=pump)


children = atspi_tools.children


def descendants(node, depth=0, showing_only=False):
    if node is None or depth > 40:
        return
    if showing_only and depth > 0 and not has(node, pyatspi.STATE_SHOWING):
        return
    yield node
    if node.getRoleName() == atspi_tools.LIST_ROLE and node.childCount > 50:
        return  # the items of a long list are looked at where needed
    for child in children(node):
        yield from descendants(child, depth + 1, showing_only)


has = atspi_tools.has


def describe(node):
    try:
        role, name = node.getRoleName(), node.name or ""
    except Exception:
        return "(gone)"
    text = role + (' "%s"' % name if name else " (no name)")
    try:
        description = node.description
    except Exception:
        description = ""
    if description:
        text += ' description "%s"' % description
    states = [word for state, word in STATES if has(node, state)]
    if states:
        text += " [" + ", ".join(states) + "]"
    return text


def tree_text(node, depth=0, lines=None):
    """The tree under node, as it shows: one line per object, indented; the
    objects that do not show are counted, not listed; of a long list, the
    first items and a count."""
    if lines is None:
        lines = []
    lines.append("  " * depth + describe(node))
    kids = children(node)
    hidden = [kid for kid in kids if not has(kid, pyatspi.STATE_SHOWING)]
    shown = [kid for kid in kids if kid not in hidden] if len(kids) <= 50 else None
    if shown is None:
        showing = sum(1 for kid in kids if has(kid, pyatspi.STATE_SHOWING))
        for kid in kids[:2]:
            tree_text(kid, depth + 1, lines)
        lines.append("  " * (depth + 1) + "... %d items in all, %d of them showing" % (len(kids), showing))
        return lines
    for kid in shown:
        tree_text(kid, depth + 1, lines)
    if hidden:
        lines.append("  " * (depth + 1) + "(%d more not showing)" % len(hidden))
    return lines


def extents(node):
    return atspi_tools.extents(pyatspi, node)


def inside(inner_box, outer_box):
    x, y, w, h = inner_box
    ox, oy, ow, oh = outer_box
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def key(*names, wait=0.4):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=True)
    pump(wait)


def click(node):
    x, y, w, h = extents(node)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True)
    pump(0.5)


def last_focus(since):
    events = [event for event in focus_events if event[0] >= since]
    return events[-1] if events else None


# ---- The run ----

class Run:
    def __init__(self, dump):
        self.dump = dump
        self.text = []

    def section(self, title, lines):
        self.text.append("== " + title)
        self.text.extend(lines)
        self.text.append("")

    def main_window(self):
        for child in children(self.app):
            if any(node.name == "Export" for node in descendants(child)):
                return child
        return None

    def picker_tabs(self):
        """The tab picker's four segments, whatever their role."""
        found = {}
        for node in descendants(self.window, showing_only=True):
            if node.name in TABS and node.getRoleName() in ("page tab", "check box", "push button", "radio button",
                                                            "toggle button"):
                found.setdefault(node.name, node)
            if len(found) == len(TABS):
                break
        return found

    def choose(self, tab):
        click(self.picker_tabs()[tab])
        wait_until(lambda: self.current_tab() == tab, 10, "the %s tab" % tab)
        pump(1.0)

    def current_tab(self):
        for name, node in self.picker_tabs().items():
            if has(node, pyatspi.STATE_SELECTED) or has(node, pyatspi.STATE_CHECKED):
                return name
        return None

    def shown_lists(self):
        return [node for node in descendants(self.window, showing_only=True) if node.getRoleName() == atspi_tools.LIST_ROLE]

    def tab_order(self, presses=14):
        """From the chosen segment of the picker, what each Tab press focuses,
        until the focus comes back to it."""
        self.choose(self.current_tab())
        start = focus_events[-1][1:3] if focus_events else None
        order = []
        for _ in range(presses):
            since = time.monotonic()
            key("Tab")
            event = last_focus(since)
            if event is None:
                order.append(("(no focus event)", ""))
                continue
            order.append(event[1:3])
            if event[1:3] == start:
                break
        return order

    def check_tab(self, tab):
        self.choose(tab)
        lists = self.shown_lists()
        wanted = {"Ports": "Ports", "Agents": "Agents", "History": "History"}.get(tab)
        for node in lists:
            if not node.name:
                fail("%s tab: a list that shows has no name" % tab)
            elif wanted and node.name != wanted:
                fail("%s tab: the list is named %r, not %r" % (tab, node.name, wanted))
            elif tab == "Containers" and not node.name.startswith("Containers of "):
                fail("Containers tab: the list is named %r" % node.name)
        if not lists:
            fail("%s tab: no list shows" % tab)
        picker = [node for node in descendants(self.window, showing_only=True) if node.getRoleName() == "page tab list"]
        if len(picker) != 1:
            fail("%s tab: %d page tab lists, not the tab picker alone" % (tab, len(picker)))
        else:
            tabs = children(picker[0])
            names = [(node.getRoleName(), node.name) for node in tabs]
            if names != [("page tab", name) for name in TABS]:
                fail("%s tab: the page tab list holds %r" % (tab, names))
            selected = [node.name for node in tabs if has(node, pyatspi.STATE_SELECTED)]
            if selected != [tab]:
                fail("%s tab: the selected page tabs are %r" % (tab, selected))
        order = self.tab_order()
        for role, name in order:
            if not name:
                fail("%s tab: a Tab stop without a name (%s)" % (tab, role))
        self.section(tab + " tab", tree_text(self.window) +
                     ["Tab order from the picker: " + " -> ".join(
                         "%s %s" % (role, '"%s"' % name if name else "(no name)") for role, name in order)])

    def containers_list(self):
        for node in self.shown_lists():
            if node.childCount >= CONTAINERS:
                return node
        return None

    def sheet_window(self):
        for child in children(self.app):
            if child.getRoleName() in ("dialog", "window", "frame") and has(child, pyatspi.STATE_SHOWING) and \
                    any(node.name == "Cancel" for node in descendants(child)):
                return child
        return None

    def check_sheet(self, what, openers, since):
        sheet = wait_until(self.sheet_window, 10, "the %s sheet" % what)
        pump(1.0)
        title = [node.name for node in descendants(sheet)
                 if node.getRoleName() == "label" and (node.name or "").endswith("?")]
        carried = (sheet.name or "") + " " + (sheet.description or "")
        if not title:
            fail("%s sheet: no title label" % what)
        elif title[0] not in carried:
            fail("%s sheet: the window (%r, %r) does not carry its title %r" %
                 (what, sheet.name, sheet.description, title[0]))
        landed = last_focus(since)
        focused = [node for node in descendants(sheet) if has(node, pyatspi.STATE_FOCUSED)]
        if not focused or not focused[0].name or focused[0].getRoleName() not in ("push button",):
            fail("%s sheet: the focus starts on %s" % (what, describe(focused[0]) if focused else "nothing"))
        self.section("%s sheet" % what, tree_text(sheet) + [
            "first focus event: %s" % ("%s %r" % landed[1:3] if landed else "none"),
            "focused when open: %s" % (describe(focused[0]) if focused else "nothing")])
        if what == "clean-up":
            # A refresh rebuilds the page beneath the sheet.
            pump(6.0)
        since = time.monotonic()
        key("Escape", wait=1.5)
        wait_until(lambda: self.sheet_window() is None, 10, "the %s sheet to close" % what)
        back = last_focus(since)
        self.text.append("after Escape, the focus: %s" % ("%s %r" % back[1:3] if back else "no focus event"))
        self.text.append("")
        if back is None or not any(back[1] == role and back[2].startswith(prefix) for role, prefix in openers):
            fail("%s sheet: Escape puts the focus on %s, not on %s" %
                 (what, "%s %r" % back[1:3] if back else "nothing", " or ".join("%s %r" % pair for pair in openers)))

    def check_containers(self):
        self.choose("Containers")
        rows = wait_until(self.containers_list, 60, "the Containers list with %d rows" % CONTAINERS)
        # Tab from the picker into the list, then once more.
        for _ in range(10):
            if has(rows, pyatspi.STATE_FOCUSED) or any(event[1] == atspi_tools.ROW_ROLE for event in focus_events[-1:]):
                break
            key("Tab")
        else:
            fail("Containers: Tab never reached the list")
            return
        key("Tab", wait=1.0)
        window_box = extents(self.window)
        event = focus_events[-1] if focus_events else None
        if event is None or event[1] != "push button" or event[2] != "Stop\u2026":
            fail("Containers: Tab after the list focuses %s, not the row's \"Stop\u2026\"" %
                 ("%s %r" % event[1:3] if event else "nothing"))
            self.text.append("Containers: Tab into the list, Tab: %s" % ("%s %r" % event[1:3] if event else "nothing"))
            # The sheets are still looked at: a click on a row's "Stop…" in view opens its sheet.
            shown = [item for item in children(rows) if has(item, pyatspi.STATE_SHOWING)]
            stops = [kid for item in shown for kid in children(item) if kid.name == "Stop\u2026"]
            if not stops:
                fail("Containers: no row in view has \"Stop\u2026\"")
                return
            # A click leaves the keyboard on the list, with the row current.
            openers = [("push button", "Stop\u2026"), (atspi_tools.LIST_ROLE, "Containers of ")]
            since = time.monotonic()
            click(stops[0])
            self.text.append("(the stop sheet opened by a click on a row's \"Stop\u2026\")")
            self.text.append("")
        else:
            stop = event[3]
            box = extents(stop)
            if not inside(box, window_box):
                fail("Containers: the focused \"Stop\u2026\" at %r lies outside the window %r" % (box, window_box))
            ancestor = stop.parent
            for _ in range(8):
                if ancestor is None or ancestor.getRoleName() == atspi_tools.LIST_ROLE:
                    break
                ancestor = ancestor.parent
            if ancestor is None or ancestor.getRoleName() != atspi_tools.LIST_ROLE or \
                    not (ancestor.name or "").startswith("Containers of "):
                fail("Containers: the focused \"Stop\u2026\" is not in the container list (%s)" %
                     (describe(ancestor) if ancestor else "no parent"))
            since = time.monotonic()
            pump(QUIET_SECONDS)
            quiet = [event[1:3] for event in focus_events if event[0] >= since]
            if quiet:
                fail("Containers: %d focus events in %d s of refreshes without a key: %r" %
                     (len(quiet), QUIET_SECONDS, quiet))
            if not has(stop, pyatspi.STATE_FOCUSED):
                fail("Containers: after %d s of refreshes the focus is no longer on \"Stop\u2026\"" % QUIET_SECONDS)
            self.text.append("Containers: Tab into the list, Tab: %s at %r in the window %r; %d focus events in %d s "
                             "of refreshes" % (describe(stop), box, window_box, len(quiet), QUIET_SECONDS))
            self.text.append("")
            # The row's stop sheet, and back.
            openers = [("push button", "Stop\u2026")]
            since = time.monotonic()
            key("space", wait=1.0)
        self.check_sheet("stop", openers, since)

        # On to the clean-up button after the list, its sheet, and back.
        for _ in range(6):
            event = focus_events[-1] if focus_events else None
            if event and event[1] == "push button" and event[2].startswith("Remove "):
                break
            key("Tab")
        else:
            fail("Containers: Tab never reached \"Remove … stopped containers…\"")
            return
        since = time.monotonic()
        key("space", wait=1.0)
        self.check_sheet("clean-up", [("push button", "Remove ")], since)

    def popover_window(self):
        for child in children(self.app):
            if child is not None and any(node.name == "Open Vardle" for node in descendants(child)):
                return child
        return None

    def check_popover(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "quorvel-vardle"],
                               capture_output=True, text=True).stdout.split()
        icon = None
        for window in found:
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                   text=True).stdout
            values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
            if int(values.get("WIDTH", 999)) <= 48 and int(values.get("Y", 999)) < 30:
                icon = values
        if icon is None:
            fail("popover: no tray icon")
            return
        x = int(icon["X"]) + int(icon["WIDTH"]) // 2
        y = int(icon["Y"]) + int(icon["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        pump(2.0)
        shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quorvel Vardle$"],
                               capture_output=True, text=True).stdout.split()
        popover = None
        deadline = time.monotonic() + 10
        while popover is None and time.monotonic() < deadline:
            popover = self.popover_window()
            if popover is None:
                pump(0.3)
        if popover is None:
            fail("popover: the application exposes no popover (its children: %s)" %
                 ", ".join(describe(child) for child in children(self.app)))
            self.section("popover", ["application's children: " + "; ".join(describe(child) for child in
                                                                             children(self.app)),
                                     "windows named \"Quorvel Vardle\" on screen: %d" % len(shown)])
        else:
            lines = [node.name for node in descendants(popover) if (node.name or "").split(",")[0] in
                     ("Ports", "Containers", "Agents")]
            if len(lines) < 3:
                fail("popover: its lines are not exposed (%r)" % lines)
            self.section("popover", tree_text(popover))
        key("Escape", wait=1.0)

    def check_settings(self):
        """The Settings window (Ctrl+,): each stepper a spin button with its
        value, bounds and step; Up moves the storage stepper's value by its
        step, and the value's change is sent."""
        self.choose("Ports")
        key("ctrl+comma", wait=1.5)
        settings = wait_until(lambda: next((child for child in children(self.app) if child.name == "Settings" and
                                            has(child, pyatspi.STATE_ACTIVE)), None), 20, "the Settings window")
        steppers = {}
        for _ in range(12):
            key("Tab", wait=0.5)
            event = focus_events[-1] if focus_events else None
            if event and event[2].startswith(("Container storage threshold", "Flag a session over")):
                steppers.setdefault(event[2].split(":")[0].split(" over")[0], event[3])
            if len(steppers) == 2:
                break
        wanted = {"Container storage threshold": (20, 1, 500, 5), "Flag a session": (4, 1, 64, 1)}
        lines = []
        for name, (current, minimum, maximum, step) in wanted.items():
            node = steppers.get(name)
            if node is None:
                fail("Settings: Tab never reached the %s stepper" % name)
                continue
            value = node.queryValue()
            found = (node.getRoleName(), value.currentValue, value.minimumValue, value.maximumValue,
                     value.minimumIncrement)
            lines.append("%s: %r" % (describe(node), found))
            if found != ("spin button", current, minimum, maximum, step):
                fail("Settings: the %s stepper is %r, not a spin button of %r" % (name, found,
                                                                                  (current, minimum, maximum, step)))
        storage = steppers.get("Container storage threshold")
        if storage is not None:
            key("shift+Tab", wait=0.8)
            event = focus_events[-1] if focus_events else None
            if event is None or not event[2].startswith("Container storage threshold"):
                fail("Settings: Shift+Tab from the memory stepper focuses %r" % (event[2] if event else None))
            del value_events[:]
            key("Up", wait=1.5)
            heard = [event for event in value_events if event[1].startswith("Container storage threshold")]
            if storage.queryValue().currentValue != 25 or not heard:
                fail("Settings: Up on the storage stepper gives %r and %d value events" %
                     (storage.queryValue().currentValue, len(heard)))
            lines.append("Up: value %r, %d value events, named %r" % (storage.queryValue().currentValue, len(heard),
                                                                      storage.name))
        self.section("Settings steppers", lines)
        key("Escape", wait=1.0)
        wait_until(lambda: not has(settings, pyatspi.STATE_SHOWING), 10, "Settings to close")

    @staticmethod
    def listen():
        """Listens to focus events; before the program starts, so that it
        learns of the listener when it joins the accessibility bus."""
        import pyatspi as atspi
        from gi.repository import GLib as glib
        global pyatspi, GLib, STATES
        pyatspi, GLib = atspi, glib
        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(on_value, "object:property-change:accessible-value",
                                               "object:value-changed")
        pump(0.5)
        STATES = [(pyatspi.STATE_FOCUSABLE, "focusable"), (pyatspi.STATE_FOCUSED, "focused"),
                  (pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_SELECTABLE, "selectable"),
                  (pyatspi.STATE_SELECTED, "selected"), (pyatspi.STATE_CHECKED, "checked"),
                  (pyatspi.STATE_MODAL, "modal")]

    def go(self, program, suite, pid):
        self.app = atspi_tools.wait_for_application(pyatspi, pid)
        self.window = wait_until(self.main_window, 60, "the main window")
        wait_until(lambda: len(self.picker_tabs()) == len(TABS), 30, "the tab picker")
        ids = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorvel Vardle$"],
                             capture_output=True, text=True, timeout=60).stdout.split()
        for window in ids:
            subprocess.run(["xdotool", "windowfocus", "--sync", window], timeout=30)
        pump(1.0)
        # The first refresh and the history have come in.
        self.choose("Ports")
        wait_until(lambda: any(node.childCount >= LISTENERS for node in self.shown_lists()), 60,
                   "the Ports list with its listeners")
        try:
            for tab in TABS:
                self.check_tab(tab)
            self.check_containers()
            self.check_popover()
            self.check_settings()
        finally:
            if self.dump:
                with open(self.dump, "w") as out:
                    out.write("\n".join(self.text) + "\n")
                    if failures:
                        out.write("\nWhat does not hold:\n" + "".join("- " + f + "\n" for f in failures))


def inner(program, suite, dump):
    started = [atspi_tools.start_accessibility_bus()]
    code = 0
    try:
        time.sleep(0.5)
        Run.listen()
        app = subprocess.Popen([program, "--suite-folder", suite, "--open", "ports"])
        started.append(app)
        try:
            Run(dump).go(program, suite, app.pid)
        except SystemExit as end:
            code = end.code
        if app.poll() is not None:
            fail("the program ended early")
    finally:
        atspi_tools.stop_all(started)
    if code or failures:
        print("%d things do not hold" % len(failures), flush=True)
        sys.exit(1)
    print("PASS", flush=True)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "--inner":
        inner(os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif len(sys.argv) in (3, 5) and (len(sys.argv) == 3 or sys.argv[3] == "--dump"):
        outer(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[4] if len(sys.argv) == 5 else None)
    else:
        print(__doc__)
        sys.exit(2)
