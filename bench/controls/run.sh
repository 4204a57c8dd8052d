#!/usr/bin/env bash
# A list box given 100 000 items through the object call, until it is shown and
# painted: filled while shown and filled before SHOW. Prints the best of RUNS runs.
# Usage: bench/controls/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$build/tools/kasm" "$here/list.kasm" -o "$tmp/list.kvi"
for _ in $(seq "$runs"); do
  QT_QPA_PLATFORM=offscreen "$build/korvin" "$tmp/list.kvi" 2>&1 >/dev/null
done | sort -t: -k1,1 -k2,2n | awk -F': ' '!seen[$1]++ { printf "list box, 100000 items, %s: %d ms\n", $1, $2 }'
