#!/usr/bin/env bash
# Event throughput: a program takes 100000 keys typed by an input script (2000 lines
# of 50 characters) through the event poll. Prints the best time of RUNS runs and the
# events per second.
# Usage: bench/events/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/tools/kasm" "$here/events.kasm" -o "$tmp/events.kvi"
line="$(printf 'abcdefghij%.0s' 1 2 3 4 5)"
for _ in $(seq 2000); do echo "type $line"; done > "$tmp/input"
best=""
for _ in $(seq "$runs"); do
  s=$(date +%s.%N)
  KORVIN_INPUT="$tmp/input" QT_QPA_PLATFORM=offscreen "$build/korvin" "$tmp/events.kvi" >/dev/null
  e=$(date +%s.%N)
  t=$(echo "$e - $s" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
printf 'events: 100000 keys in %.3f s, %.0f events/s\n' "$best" "$(echo "100000 / $best" | bc -l)"
