#!/usr/bin/env bash
# The private X server of the display tests: "start RUNFILE" starts Xvfb on a free
# display number (no TCP) and writes "DISPLAY PID" into RUNFILE; "stop RUNFILE" ends
# it again (the ctest cleanup fixture, run also after failures).
set -euo pipefail
cmd=$1 run=$2
case "$cmd" in
  start)
    dir=$(mktemp -d)
    # -displayfd: the server picks a free display number and writes it when it is ready.
    Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$dir/number" >"$dir/log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      [ -s "$dir/number" ] && break
      kill -0 "$pid" 2>/dev/null || { cat "$dir/log" >&2; exit 1; }
      sleep 0.1
    done
    [ -s "$dir/number" ] || { echo "Xvfb did not start" >&2; kill "$pid"; exit 1; }
    echo ":$(tr -d '\n' <"$dir/number") $pid" >"$run"
    rm -rf "$dir"
    ;;
  stop)
    [ -f "$run" ] || exit 0
    read -r _ pid <"$run" || true
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    rm -f "$run"
    ;;
  *) echo "usage: xvfb.sh start|stop RUNFILE" >&2; exit 2 ;;
esac
