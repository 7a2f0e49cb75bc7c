#!/bin/sh
# The sheets' keys on a real X server under each name a desktop session gives
# itself in XDG_CURRENT_DESKTOP (GNOME, XFCE, KDE, LXQt and none): Qt picks its
# platform theme by it, and themes differ in what Return presses. Every
# confirmation (a stop, a quit, a plain and a destructive run) and the notice
# must open on its default button and press the focused one on Return under
# each, with Escape cancelling.
#
#   sheet-keys-sessions.sh VIEWS_TESTS_BINARY
#
# Runs on the bare display of the test desktop (scripts/desktop-session,
# QV_DESKTOP_STATE); exits 77 (skipped) where it did not start.
set -u
views="$1"
state="${QV_DESKTOP_STATE:?}"
if [ -f "$state/skip" ] || [ ! -f "$state/bare-display" ]; then
  echo "SKIP: no test desktop: $(cat "$state/skip" 2>/dev/null)"
  exit 77
fi
display="$(cat "$state/bare-display")"
# The desktop's private session bus: with none, the toolkit's bus library
# keeps an allocation that the leak checker of the sanitizer build reports.
bus="$(cat "$state/dbus.address" 2>/dev/null || true)"
status=0
for session in GNOME XFCE KDE LXQt none; do
  name="$session"
  [ "$session" = none ] && name=""
  if env -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID -u QT_QPA_PLATFORMTHEME \
    DBUS_SESSION_BUS_ADDRESS="$bus" DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_CURRENT_DESKTOP="$name" "$views" \
    --gtest_filter='ConfirmSheet.KeyboardReturn*:NoticeSheet.ReturnPressesOK' >"$state/sheet-keys.out" 2>&1; then
    echo "XDG_CURRENT_DESKTOP=$session: every sheet keeps its keys"
  else
    echo "XDG_CURRENT_DESKTOP=$session: FAILED"
    grep -E "Failure|Which is|Expected|^[a-z].*, (Return|Enter|Escape)$|Sanitizer" "$state/sheet-keys.out"
    status=1
  fi
done
rm -f "$state/sheet-keys.out"
exit $status
