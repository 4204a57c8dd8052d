#!/usr/bin/env bash
# Runs every benchmark pair (NAME.kasm on the machine, NAME.lua on Lua 5.4): first once
# each to compare their answers (the last line each writes to standard error), then
# several times each for the best wall time of each side and the ratio machine / Lua.
# The start-up benchmark (startup) is timed over many more runs.
# Usage: bench/run.sh [BUILD_DIR] [RUNS]
# Exits with status 1 when the machine's answer differs from Lua's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-3}"
startup_runs=$((runs * 10))
kasm="$build/tools/kasm"
korvin="$build/korvin"
lua="$(command -v lua5.4 || command -v lua)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

best() {  # best wall time in seconds of "$@" over $n runs
  local n=$1 b=""
  shift
  for _ in $(seq "$n"); do
    local s e t
    s=$(date +%s.%N); "$@" 2>/dev/null >/dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

answer() { { "$@" 2>&1 >/dev/null || true; } | tail -n 1; }

status=0
printf '%-18s %10s %10s %8s  %s\n' benchmark korvin lua ratio answer
for src in "$here"/*.kasm; do
  name="$(basename "$src" .kasm)"
  [ -f "$here/$name.lua" ] || continue
  "$kasm" "$src" -o "$tmp/$name.kvi"
  ka=$(answer "$korvin" "$tmp/$name.kvi")
  la=$(answer "$lua" "$here/$name.lua")
  if [ "$ka" != "$la" ]; then
    printf '%-18s MISMATCH: machine "%s", Lua "%s"\n' "$name" "$ka" "$la"
    status=1
    continue
  fi
  n=$runs
  [ "$name" = startup ] && n=$startup_runs
  k=$(best "$n" "$korvin" "$tmp/$name.kvi")
  l=$(best "$n" "$lua" "$here/$name.lua")
  printf '%-18s %10.3f %10.3f %8.2f  %s\n' "$name" "$k" "$l" "$(echo "$k / $l" | bc -l)" "$ka"
done
exit $status
