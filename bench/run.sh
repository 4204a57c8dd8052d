#!/usr/bin/env bash
# Runs every benchmark pair (NAME.kasm on the machine, NAME.lua on Lua 5.4 and, when it
# is installed, on LuaJIT's interpreter with its compiler off, `luajit -joff`): first
# once each to compare their answers (the last line each writes to standard error),
# then several times each, in turns, for the median CPU time (user + system) of each
# side, and the ratios machine / Lua and machine / LuaJIT interpreter.
# A counterpart that needs Lua 5.4 (integer division, string.pack) has a LuaJIT version
# beside it, NAME.luajit.lua, with the same answer. The start-up benchmark (startup) is
# timed over many more runs.
# Usage: bench/run.sh [BUILD_DIR] [RUNS]
# Exits with status 1 when the machine's answer differs from Lua's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
runs="${2:-5}"
startup_runs=$((runs * 10))
kasm="$build/tools/kasm"
korvin="$build/korvin"
lua="$(command -v lua5.4 || command -v lua)"
luajit="$(command -v luajit || true)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

cpu() {  # CPU time in seconds (user + system) of one run of "$@"
  local TIMEFORMAT='%3U %3S' t
  t=$({ time "$@" >/dev/null 2>/dev/null; } 2>&1)
  echo "$t" | awk '{ printf "%.3f\n", $1 + $2 }'
}

med() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Times the sides of one benchmark in turns (machine, Lua, LuaJIT, then again), so that
# a change of load on a shared machine falls on all of them alike; leaves the median
# CPU time of each in k, l and j (j empty without LuaJIT).
timed_in_turns() {
  local n=$1 name=$2 jsrc=$3 kt="" lt="" jt=""
  for _ in $(seq "$n"); do
    kt+="$(cpu "$korvin" "$tmp/$name.kvi")"$'\n'
    lt+="$(cpu "$lua" "$here/$name.lua")"$'\n'
    [ -z "$jsrc" ] || jt+="$(cpu "$luajit" -joff "$jsrc")"$'\n'
  done
  k=$(printf '%s' "$kt" | med)
  l=$(printf '%s' "$lt" | med)
  j=""
  [ -z "$jsrc" ] || j=$(printf '%s' "$jt" | med)
}

ratio() { if [ "$(echo "$2 > 0" | bc -l)" = 1 ]; then echo "$1 / $2" | bc -l; else echo 0; fi; }

answer() { { "$@" 2>&1 >/dev/null || true; } | tail -n 1; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
if [ -n "$luajit" ]; then
  printf '%-18s %8s %8s %8s %8s %8s  %s\n' benchmark korvin lua luajit /lua /luajit answer
else
  printf '%-18s %8s %8s %8s  %s\n' benchmark korvin lua /lua answer
fi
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
  jsrc=""
  if [ -n "$luajit" ]; then
    jsrc="$here/$name.lua"
    [ -f "$here/$name.luajit.lua" ] && jsrc="$here/$name.luajit.lua"
    ja=$(answer "$luajit" -joff "$jsrc")
    if [ "$ja" != "$la" ]; then
      printf '%-18s MISMATCH: LuaJIT "%s", Lua "%s"\n' "$name" "$ja" "$la"
      status=1
      continue
    fi
  fi
  timed_in_turns "$n" "$name" "$jsrc"
  if [ -n "$luajit" ]; then
    printf '%-18s %8.3f %8.3f %8.3f %8.2f %8.2f  %s\n' "$name" "$k" "$l" "$j" "$(ratio "$k" "$l")" \
      "$(ratio "$k" "$j")" "$ka"
  else
    printf '%-18s %8.3f %8.3f %8.2f  %s\n' "$name" "$k" "$l" "$(ratio "$k" "$l")" "$ka"
  fi
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
