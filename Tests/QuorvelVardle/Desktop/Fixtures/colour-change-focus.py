#!/usr/bin/python3
"""A change of the desktop's colours on a real window manager, live.

    unshare --net --pid --fork --mount-proc --kill-child \
        colour-change-focus.py PROGRAM

Runs in a network and process namespace of its own (the program sees no
listener and no process but those started here), on the test run's screen
with the tray, under openbox, with a private session bus whose settings
portal (xdg-desktop-portal and its GTK backend) follows GNOME's
"color-scheme", switched with gsettings into a private dconf database.

1. The program opens with the stop confirmation of a listener started here
   (--confirm-stop-port). Another program's window (xmessage) takes the
   focus. The desktop's colours change twice (light, then dark again): the
   other window keeps the focus all along (_NET_ACTIVE_WINDOW), the stacking
   of the windows and the sheet's and main window's places stay; a Return
   typed then goes to the other program (it closes) and stops nothing (the
   listener lives, the sheet is still open).
2. The popover, open from the tray icon through a change, then closed with
   Escape; the main window, opened afterwards from the popover ("Open
   Vardle") and made active by the window manager, takes Tab (the focus
   moves, as assistive technology reads it) and typing (the text lands in
   the search field).

Exits 0 when all holds, 1 when not, 77 (skipped) when the run has no desktop.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402
import listener_stand_in  # noqa: E402

LIGHT_PAGE = (236, 236, 236)
DARK_PAGE = (45, 45, 47)


fail = atspi_tools.fatal  # every step needs the one before it
wait_until = atspi_tools.wait_until


def outer(program):
    display = atspi_tools.desktop_display("display")
    for tool in ("/usr/bin/openbox", "/usr/bin/xmessage", "/usr/libexec/xdg-desktop-portal",
                 "/usr/libexec/xdg-desktop-portal-gtk", "/usr/bin/gsettings"):
        if not os.access(tool, os.X_OK):
            atspi_tools.skip(tool + " is missing (scripts/setup installs it)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    root = tempfile.mkdtemp(prefix="qv-colours-")
    folders = atspi_tools.make_folders(root)
    env = atspi_tools.program_environment(folders, display)
    inner = atspi_tools.run_inner(__file__, [program, folders["tmp/suite"]], env, folders["tmp"])
    shutil.rmtree(root, ignore_errors=True)
    sys.exit(inner.returncode)


def run(*argv, timeout=30):
    """A tool's standard output, or None when it failed."""
    try:
        done = subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout if done.returncode == 0 else None


def root_windows(name):
    """The window ids of a root window property (_NET_ACTIVE_WINDOW, ...)."""
    text = run("xprop", "-root", name) or ""
    return [int(found, 16) for found in re.findall(r"0x[0-9a-fA-F]+", text.split("=", 1)[-1])]


def active_window():
    ids = root_windows("_NET_ACTIVE_WINDOW")
    return ids[0] if ids else None


def windows(*search):
    """The visible windows xdotool finds: (id, name, (x, y, width, height))."""
    found = []
    for window in (run("xdotool", "search", "--onlyvisible", *search) or "").split():
        shell = run("xdotool", "getwindowgeometry", "--shell", window) or ""
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        name = (run("xdotool", "getwindowname", window) or "").strip()
        try:
            frame = tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        found.append((int(window), name, frame))
    return found


def program_windows():
    return windows("--classname", "quorvel-vardle")


def main_window():
    found = [w for w in program_windows() if w[1] == "Quorvel Vardle" and w[2][2] >= 500]
    return found[0] if found else None


def popover():
    found = [w for w in program_windows() if w[1] == "Quorvel Vardle menu" and w[2][2] < 500 and w[2][1] > 0]
    return found[0] if found else None


def sheet(main):
    found = [w for w in program_windows()
             if main and w[0] != main[0] and w[2][2] >= 400 and w[2][1] > 30]
    return found[0] if found else None


def tray_icon():
    found = [w for w in program_windows() if w[2][2] <= 48 and w[2][1] < 30]
    return found[0] if found else None


def pixel(x, y):
    """The screen's colour at (x, y) as (r, g, b), or None."""
    text = run("import", "-silent", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "+repage", "txt:-") or ""
    match = re.search(r"#([0-9A-Fa-f]{6})", text)
    if not match:
        return None
    value = int(match.group(1), 16)
    return (value >> 16, (value >> 8) & 255, value & 255)


def near(colour, wanted, tolerance=6):
    return colour is not None and all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def page_is(window, wanted):
    return window is not None and near(pixel(window[2][0] + 6, window[2][1] + 6), wanted)


def gsettings(value):
    subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", value], check=True, timeout=60)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True, timeout=30)
    time.sleep(0.4)


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    if count > 50:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from descendants(child, depth + 1)


def focused(pyatspi, app):
    for node in descendants(app):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def describe(node):
    try:
        return "%s %r" % (node.getRoleName(), node.name or "")
    except Exception:
        return "(gone)"


def inner(program, suite):
    started = []
    try:
        started.append(atspi_tools.start_accessibility_bus())
        subprocess.run(["dbus-update-activation-environment", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                        "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"], check=True)
        gsettings("prefer-dark")
        answer = run("gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                     "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.Settings.Read",
                     "org.freedesktop.appearance", "color-scheme", timeout=60)
        if not answer or "uint32 1" not in answer:
            fail("the settings portal answers %r, not dark" % answer)
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(wm)
        wait_until(lambda: root_windows("_NET_SUPPORTING_WM_CHECK"), 30, "openbox")
        try:
            listener, port = listener_stand_in.start()
        except RuntimeError as error:
            fail(str(error))
        started.append(listener)
        app = subprocess.Popen([program, "--suite-folder", suite, "--open", "ports", "--confirm-stop-port", str(port)])
        started.append(app)
        check_focus_kept(app, listener, started)
        check_keys_after_popover(program, suite, app)
        if app.poll() is not None:
            fail("the program ended early")
    finally:
        atspi_tools.stop_all(started)
    print("PASS", flush=True)


def check_focus_kept(app, listener, started):
    main = wait_until(main_window, 60, "the main window")
    wait_until(lambda: sheet(main_window()), 60, "the stop confirmation")
    wait_until(lambda: page_is(main_window(), DARK_PAGE), 60, "the dark main window")
    time.sleep(1.5)
    main = main_window()
    before = sheet(main)
    other = subprocess.Popen(["xmessage", "-name", "otherapp", "-default", "okay", "Another program"])
    started.append(other)
    mine = wait_until(lambda: windows("--classname", "otherapp"), 30, "the other program's window")[0]
    subprocess.run(["xdotool", "windowmove", "--sync", str(mine[0]), "1000", "650"], timeout=30)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(mine[0])], timeout=30)
    wait_until(lambda: active_window() == mine[0], 15, "the other program's window active")
    time.sleep(0.5)
    stacking = root_windows("_NET_CLIENT_LIST_STACKING")
    print("before: main %s, sheet %s, other %s, active 0x%x" % (main[2], before[2], mine[2], active_window()),
          flush=True)

    # Two changes; the focus is sampled all along.
    stolen = []
    for scheme, page in (("default", LIGHT_PAGE), ("prefer-dark", DARK_PAGE)):
        gsettings(scheme)

        def turned():
            active = active_window()
            if active != mine[0]:
                stolen.append(active)
            return page_is(main_window(), page)

        wait_until(turned, 60, "the main window in the colours of %s" % scheme)
        time.sleep(1.5)
        if active_window() != mine[0]:
            stolen.append(active_window())
    if stolen:
        fail("a change of colours moved the focus to %s" % ", ".join("0x%x" % (w or 0) for w in stolen))
    main_after = main_window()
    after = sheet(main_after)
    if main_after is None or after is None:
        fail("the main window or its sheet is gone after the changes")
    print("after: main %s, sheet %s, active 0x%x" % (main_after[2], after[2], active_window()), flush=True)
    if (main_after[0], after[0]) != (main[0], before[0]):
        fail("the windows were made anew")
    if main_after[2] != main[2] or after[2] != before[2]:
        fail("a window moved: main %s -> %s, sheet %s -> %s" % (main[2], main_after[2], before[2], after[2]))
    if root_windows("_NET_CLIENT_LIST_STACKING") != stacking:
        fail("the stacking changed: %s -> %s" % (stacking, root_windows("_NET_CLIENT_LIST_STACKING")))

    # A Return typed now goes to the other program, which closes; nothing is stopped.
    key("Return")
    try:
        other.wait(10)
    except subprocess.TimeoutExpired:
        fail("the other program did not get the Return")
    time.sleep(2.0)
    if listener.poll() is not None:
        fail("the listener was stopped")
    if sheet(main_window()) is None:
        fail("the stop confirmation closed")
    # Cancelled by the user: Escape in the sheet.
    subprocess.run(["xdotool", "windowactivate", "--sync", str(after[0])], timeout=30)
    time.sleep(0.5)
    key("Escape")
    wait_until(lambda: sheet(main_window()) is None, 15, "the sheet cancelled")
    if listener.poll() is not None:
        fail("the listener was stopped")
    if app.poll() is not None:
        fail("the program ended")


def check_keys_after_popover(program, suite, app):
    import pyatspi

    # The main window hidden; the popover opened from the tray icon.
    main = main_window()
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main[0])], timeout=30)
    key("ctrl+w")
    wait_until(lambda: main_window() is None, 15, "the main window closed")
    icon = wait_until(tray_icon, 60, "the tray icon")
    x, y, width, height = icon[2]
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True)
    shown = wait_until(popover, 15, "the popover")
    wait_until(lambda: page_is(popover(), DARK_PAGE), 15, "the dark popover")
    gsettings("default")
    wait_until(lambda: page_is(popover(), LIGHT_PAGE), 60, "the popover in the light colours")
    time.sleep(1.0)
    if popover() is None or popover()[0] != shown[0]:
        fail("the popover did not stay open through the change")
    key("Escape")
    wait_until(lambda: popover() is None, 15, "the popover closed with Escape")

    # The user asks for the main window: the popover again, its "Open Vardle".
    accessible = atspi_tools.wait_for_application(pyatspi, app.pid)
    time.sleep(0.5)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1"], check=True)
    wait_until(popover, 15, "the popover opened again")

    def open_button():
        for node in descendants(accessible):
            try:
                if (node.getRoleName() == "push button" and node.name == "Open Vardle"
                        and node.getState().contains(pyatspi.STATE_SHOWING)):
                    return node
            except Exception:
                continue
        return None

    button = wait_until(open_button, 15, "the popover's Open Vardle")
    box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click",
                    "1"], check=True)
    main = wait_until(main_window, 30, "the main window opened again")
    wait_until(lambda: active_window() == main[0], 15, "the main window active")
    time.sleep(1.0)
    start = wait_until(lambda: focused(pyatspi, accessible), 15, "a focused object")
    first = describe(start)
    key("Tab")
    moved = wait_until(lambda: (lambda node: node if node and describe(node) != first else None)(
        focused(pyatspi, accessible)), 10, "Tab moving the focus from %s" % first)
    print("Tab: %s -> %s" % (first, describe(moved)), flush=True)
    key("ctrl+f")
    subprocess.run(["xdotool", "type", "--delay", "60", "zz9"], check=True, timeout=30)
    time.sleep(0.5)

    def typed():
        node = focused(pyatspi, accessible)
        try:
            text = node.queryText().getText(0, -1) if node else ""
        except Exception:
            text = ""
        return node if text == "zz9" else None

    field = wait_until(typed, 10, "the typed text in the search field")
    print("typed into %s" % describe(field), flush=True)
    if app.poll() is not None:
        fail("the program ended")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inner":
        inner(os.path.abspath(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 2:
        outer(os.path.abspath(sys.argv[1]))
    else:
        print(__doc__)
        sys.exit(2)
