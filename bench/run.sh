#!/usr/bin/env bash
# Runs every benchmark pair (NAME.kasm on the machine, NAME.lua on Lua 5.4) several
# times and prints the best time of each side and the ratio machine / Lua.
# Usage: bench/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-3}"
kasm="$build/tools/kasm"
korvin="$build/korvin"
lua="$(command -v lua5.4 || command -v lua)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

best() {  # best wall time in seconds of "$@" over $runs runs
  local b=""
  for _ in $(seq "$runs"); do
    local s e t
    s=$(date +%s.%N); "$@" 2>/dev/null >/dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

printf '%-18s %10s %10s %8s\n' benchmark korvin lua ratio
for src in "$here"/*.kasm; do
  name="$(basename "$src" .kasm)"
  [ -f "$here/$name.lua" ] || continue
  "$kasm" "$src" -o "$tmp/$name.kvi"
  k=$(best "$korvin" "$tmp/$name.kvi")
  l=$(best "$lua" "$here/$name.lua")
  printf '%-18s %10.3f %10.3f %8.2f\n' "$name" "$k" "$l" "$(echo "$k / $l" | bc -l)"
done
