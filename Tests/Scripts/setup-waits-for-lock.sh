#!/usr/bin/env bash
# scripts/setup while another install holds the package manager's locks
# (dpkg's two and the package lists'): it says once that it waits, goes on
# waiting while they are held, and succeeds once they are let go.
#   setup-waits-for-lock.sh SOURCE_DIR
# Nothing is installed or fetched. A copy of setup runs in a folder of its own
# (its stamp is its own) with a dpkg-query in front of the real one that calls
# pkg-config, which is installed, missing: the install setup then asks apt for
# is a no-op that still takes dpkg's locks. apt's configuration (APT_CONFIG)
# names no package sources and keeps the lists and caches in the test's
# folder, so the update fetches nothing and the machine's lists stay as they
# are. dpkg's locks are the machine's own: held (with fcntl, as apt takes
# them) only until setup has said it waits and a few seconds more, and let go
# on every exit. Needs root and python3; exits 77 (skipped) saying why where
# it cannot act. Its waits are bounded: 60 s for each thing it waits to see,
# 300 s for setup as a whole.
set -uo pipefail
source_dir="$1"
if [ "$EUID" -ne 0 ]; then echo "skipped: setup asks apt, which needs root"; exit 77; fi
command -v python3 >/dev/null || { echo "skipped: python3 is needed to hold the locks"; exit 77; }

work="$(mktemp -d /tmp/qvsetup.XXXXXX)"
release=""
finish() {
  # Letting go of the holder's input ends it, and its locks with it.
  if [ -n "$release" ]; then exec {release}>&-; fi
  wait
  rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Waits (at most 60 s) until FILE holds TEXT.
await() { # FILE TEXT
  local tries=0
  until grep -qF -- "$2" "$1" 2>/dev/null; do
    ((tries++ < 600)) || return 1
    sleep 0.1
  done
}

mkdir -p "$work/checkout/scripts" "$work/bin" "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.d"
cp "$source_dir/scripts/setup" "$work/checkout/scripts/setup"
cat >"$work/bin/dpkg-query" <<'QUERY'
#!/bin/sh
/usr/bin/dpkg-query "$@" | sed 's/\(^\| \)pkg-config=installed /\1pkg-config=missing /'
QUERY
chmod +x "$work/bin/dpkg-query"
dpkg-query -W -f='${db:Status-Status}' pkg-config 2>/dev/null | grep -qx installed ||
  { echo "skipped: pkg-config is not installed, and the test installs nothing"; exit 77; }
cat >"$work/apt.conf" <<CONF
Dir::Etc::sourcelist "/dev/null";
Dir::Etc::sourceparts "$work/sources.d";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
CONF

# The other install: holds the locks until its input ends.
mkfifo "$work/release"
cat >"$work/hold.py" <<'HOLD'
import fcntl, sys
held = []
for path in sys.argv[1:]:
    f = open(path, "a")
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        print("busy", path, flush=True)
        sys.exit(0)
    held.append(f)
print("held", flush=True)
sys.stdin.read()
HOLD
python3 "$work/hold.py" /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock "$work/lists/lock" \
  <"$work/release" >"$work/holder" &
exec {release}>"$work/release"
await "$work/holder" "held" || {
  echo "skipped: the package manager is in use ($(cat "$work/holder"))"
  exit 77
}

PATH="$work/bin:$PATH" APT_CONFIG="$work/apt.conf" \
  timeout 300 "$work/checkout/scripts/setup" run >"$work/setup.out" 2>"$work/setup.err" {release}>&- &
setup=$!
waiting="setup: waiting for the package manager (another install holds its lock) …"
await "$work/setup.err" "$waiting" || fail "setup did not say that it waits: $(cat "$work/setup.err")"
# The locks stay held a few seconds more: setup goes on waiting.
sleep 3
# (Ended but not yet waited for, it would be a zombie.)
state=$(sed 's/.*) \([A-Z]\).*/\1/' "/proc/$setup/stat" 2>/dev/null)
[ -n "$state" ] && [ "$state" != Z ] || fail "setup did not wait while the locks were held"
exec {release}>&-
release=""
wait "$setup"
status=$?

[ "$status" -eq 0 ] || fail "setup ended with status $status: $(cat "$work/setup.err")"
expected="setup: installing pkg-config
$waiting"
[ "$(cat "$work/setup.err")" = "$expected" ] || fail "setup's standard error: $(cat "$work/setup.err")"
[ -f "$work/checkout/.cache/setup/run" ] || fail "no stamp after setup succeeded"

if ((failures)); then exit 1; fi
echo "setup waited for the package manager's locks and then succeeded"
