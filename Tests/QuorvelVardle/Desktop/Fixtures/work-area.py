#!/usr/bin/python3
# The windows within the work area, live: on Xvfb screens of 1024x600,
# 800x600 and 800x480 with a window manager (openbox) and a panel that
# reserves the bottom edge (tint2), the program opens its main window and its
# settings window; each window's frame (its inside and the frame the window
# manager reports in _NET_FRAME_EXTENTS) lies inside _NET_WORKAREA, and the
# main window is 980 by 680 where that fits, else as wide or as high as the
# work area allows. Then, on the 1024x600 screen, the work area shrinks under
# the open main window to 800 wide, as when the screen shrinks to 800x600: a
# second panel takes 224 px along the right edge and the window manager sets
# the smaller _NET_WORKAREA (Xvfb cannot shrink its screen below its one
# mode). Without being asked for again, the window is fitted into it.
#
#   work-area.py PROGRAM
#
# Every process here is one it started (its own Xvfb, window manager, panel,
# session bus and program), each ended by its pid. Exits 77 (skipped) when a
# tool is missing, unless QV_REQUIRE_LIVE=1.
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # nothing written beside the sources
import atspi_tools  # noqa: E402
from desktop_run import end  # noqa: E402

TOOLS = ["Xvfb", "openbox", "tint2", "xprop", "xwininfo", "xdotool", "dbus-run-session"]
# Each screen, and the room a panel along its right edge takes while the
# main window is open.
SCREENS = [(1024, 600, 224), (800, 600, None), (800, 480, None)]
# A panel along the right edge that reserves its width (a strut).
SIDE_PANEL = """panel_items = C
panel_position = center right vertical
panel_size = 100%% %d
panel_margin = 0 0
strut_policy = follow_size
panel_layer = top
wm_menu = 0
autohide = 0
time1_format = %%H:%%M
"""


def skip(why):
    print("skipped:", why)
    sys.exit(1 if os.environ.get("QV_REQUIRE_LIVE") == "1" else 77)


def cardinals(output):
    return [int(part) for part in output.split("=", 1)[1].replace(",", " ").split()]


def wait_for(what, probe, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    raise RuntimeError("no " + what)


def run(*command, env):
    return subprocess.run(command, env=env, capture_output=True, text=True).stdout


def work_area(env):
    text = run("xprop", "-root", "_NET_WORKAREA", env=env)
    return cardinals(text)[:4] if "=" in text else None


def measure(window, env):
    """The window's inside (x, y, w, h) and its frame with the window manager's extents."""
    info = run("xwininfo", "-id", window, env=env)
    fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    x = int(fields["Absolute upper-left X"])
    y = int(fields["Absolute upper-left Y"])
    w = int(fields["Width"])
    h = int(fields["Height"])
    extents = run("xprop", "-id", window, "_NET_FRAME_EXTENTS", env=env)
    left, right, top, bottom = cardinals(extents) if "=" in extents else (0, 0, 0, 0)
    return (x, y, w, h), (x - left, y - top, w + left + right, h + top + bottom), (left, right, top, bottom)


def check_fit(what, window, area, env, main):
    """Failures of a window whose frame does not lie in the work area (or, the main window, of a wrong size)."""
    failures = []
    ax, ay, aw, ah = area
    (x, y, w, h), frame, (left, right, top, bottom) = measure(window, env)
    inside = frame[0] >= ax and frame[1] >= ay and frame[0] + frame[2] <= ax + aw and frame[1] + frame[3] <= ay + ah
    print("%s, work area %s: frame %dx%d+%d+%d" % (what, area, frame[2], frame[3], frame[0], frame[1]))
    if not inside:
        failures.append("%s: the frame %s reaches past the work area %s" % (what, frame, area))
    if main:
        wanted = (min(980, aw - left - right), min(680, ah - top - bottom))
        if (w, h) != wanted:
            failures.append("%s: the main window is %dx%d, not %dx%d" % (what, w, h, *wanted))
    return failures


def check_screen(program, width, height, shrink, home):
    failures = []
    started = []
    display, xvfb = atspi_tools.start_xvfb("%dx%d" % (width, height), nolock=True)
    if xvfb is None:
        raise RuntimeError("Xvfb did not start")
    started.append(xvfb)
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=os.path.join(home, "tmp"), QT_QPA_PLATFORM="xcb")
    try:
        started.append(subprocess.Popen(["openbox"], env=env, stderr=subprocess.DEVNULL))
        wait_for("window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                 run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=env))
        started.append(subprocess.Popen(["tint2"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        area = wait_for("work area left by the panel", lambda: (lambda values: values if values and
                        values[3] < height else None)(work_area(env)))
        for opened, title in (("ports", "Quorvel Vardle"), ("settings", "Settings")):
            app = subprocess.Popen(["dbus-run-session", "--", program, "--open", opened], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = wait_for(title, lambda: run("xdotool", "search", "--onlyvisible", "--name",
                                                     "^%s$" % title, env=env).split())[0]
                # The window manager frames the window, and the window is
                # fitted again once the frame is known.
                time.sleep(2.5)
                failures += check_fit("%dx%d, %s" % (width, height, title), window, area, env, opened == "ports")
                if opened == "ports" and shrink:
                    config = os.path.join(home, "side.tint2rc")
                    with open(config, "w") as side:
                        side.write(SIDE_PANEL % shrink)
                    started.append(subprocess.Popen(["tint2", "-c", config], env=env, stdout=subprocess.DEVNULL,
                                                    stderr=subprocess.DEVNULL))
                    smaller = wait_for("work area left by the side panel", lambda: (lambda values: values if values
                                       and values[0] + values[2] <= width - shrink else None)(work_area(env)))
                    time.sleep(2.5)
                    failures += check_fit("%dx%d with %d px taken on the right, %s" % (width, height, shrink, title),
                                          window, smaller, env, True)
                    area = smaller
            finally:
                end(app)
    finally:
        for process in reversed(started):
            end(process)
    return failures


def main():
    if len(sys.argv) != 2:
        print("usage: work-area.py PROGRAM", file=sys.stderr)
        return 2
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        skip("missing " + ", ".join(missing))
    if os.getpid() != 1:
        print("work-area.py runs in a process and mount namespace of its own (unshare --pid --fork --mount-proc)",
              file=sys.stderr)
        return 2
    failures = []
    # (A document portal the session bus starts may leave its mount in the
    # runtime folder until the namespace ends.)
    with tempfile.TemporaryDirectory(prefix="qv-work-area-", ignore_cleanup_errors=True) as home:
        for width, height, shrink in SCREENS:
            screen_home = os.path.join(home, "%dx%d" % (width, height))
            for folder in ("runtime", "config", "data", "cache", "tmp"):
                os.makedirs(os.path.join(screen_home, folder), mode=0o700)
            failures += check_screen(sys.argv[1], width, height, shrink, screen_home)
            subprocess.run(["fusermount3", "-u", "-q", os.path.join(screen_home, "runtime", "doc")],
                           stderr=subprocess.DEVNULL)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
