#!/usr/bin/env bash
# Draws 100 080 primitives through the machine (draw.kasm) and directly through the
# toolkit (draw_direct), headless, and prints calls per second of each and the ratio
# machine / direct (best of RUNS runs).
# Usage: bench/draw/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
export QT_QPA_PLATFORM=offscreen
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/tools/kasm" "$here/draw.kasm" -o "$tmp/draw.kvi"
calls=100080
best() {  # smallest "... ms N" reported by "$@" over $runs runs
  local b=""
  for _ in $(seq "$runs"); do
    local t
    t=$("$@" 2>&1 | awk '/ ms /{print $3}')
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
m=$(best "$build/korvin" "$tmp/draw.kvi")
d=$(best "$build/bench_draw_direct")
printf 'machine  %6d ms  %10.0f calls/s\n' "$m" "$(echo "$calls * 1000 / $m" | bc -l)"
printf 'direct   %6d ms  %10.0f calls/s\n' "$d" "$(echo "$calls * 1000 / $d" | bc -l)"
printf 'ratio machine / direct  %.2f\n' "$(echo "$m / $d" | bc -l)"
