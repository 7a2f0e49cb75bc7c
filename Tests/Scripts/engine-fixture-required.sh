#!/usr/bin/env bash
# The engine fixture with its engine programs hidden: a developer's run skips
# the engine tests with the reason, a run that must prove its live parts
# (QV_REQUIRE_LIVE=1) fails at the fixture and names the engine and why.
#   engine-fixture-required.sh SOURCE_DIR
set -uo pipefail
script="$1/scripts/docker-engine"
state="$(mktemp -d /tmp/qvreq.XXXXXX)"
trap 'rm -rf "$state"' EXIT
hidden=(QV_DOCKERD=/nonexistent/dockerd QV_PODMAN=/nonexistent/podman)
failures=0

env -u QV_REQUIRE_LIVE "${hidden[@]}" "$script" start "$state" 2>"$state/relaxed.err"
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: without QV_REQUIRE_LIVE the start exited $status"; failures=1
fi
if ! grep -q "not installed" "$state/docker.skip" 2>/dev/null; then
  echo "FAIL: docker.skip does not give the reason"; failures=1
fi

env "${hidden[@]}" QV_REQUIRE_LIVE=1 "$script" start "$state" 2>"$state/required.err"
status=$?
cat "$state/required.err"
if [ "$status" -eq 0 ]; then
  echo "FAIL: with QV_REQUIRE_LIVE=1 the start exited 0"; failures=1
fi
for engine in docker docker-netns podman; do
  if ! grep -q "the $engine engine fixture did not start: .*not installed" "$state/required.err"; then
    echo "FAIL: the failure does not name the $engine engine and why"; failures=1
  fi
done

"$script" stop "$state" >/dev/null 2>&1
exit "$failures"
